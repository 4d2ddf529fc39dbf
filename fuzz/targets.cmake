# The fuzz targets: each name (its source is targets/<name>.cpp, its seeds corpus/<name>, its
# dictionary dict/<name>.dict, its kept crash inputs regressions/<name>) and what it links.
set(KEST_FUZZ_TARGETS vant_exchange report_commands control_file reply banner_template profile spool_jobfile
    monitor_packets devmon_stream status_request)
set(KEST_FUZZ_LIBS_vant_exchange server_core)
set(KEST_FUZZ_LIBS_report_commands server_core spooler_store)
set(KEST_FUZZ_LIBS_control_file server_core)
set(KEST_FUZZ_LIBS_reply submit_core submit_file)
set(KEST_FUZZ_LIBS_banner_template server_core)
set(KEST_FUZZ_LIBS_profile platform_kernel spooler_store)
set(KEST_FUZZ_LIBS_spool_jobfile spooler_store)
set(KEST_FUZZ_LIBS_monitor_packets monitor_core)
set(KEST_FUZZ_LIBS_devmon_stream monitor_core platform_monitor)
set(KEST_FUZZ_LIBS_status_request server_status)
set(KEST_FUZZ_DIR ${CMAKE_SOURCE_DIR}/fuzz)

# Adds the target `executable` built from fuzz target `name` and `driver` sources.
function(kest_fuzz_executable executable name)
  add_executable(${executable} ${KEST_FUZZ_DIR}/targets/${name}.cpp ${ARGN})
  target_link_libraries(${executable} PRIVATE ${KEST_FUZZ_LIBS_${name}})
  target_compile_definitions(${executable} PRIVATE KEST_LIB_DIR="${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
  add_dependencies(${executable} pmspl)
endfunction()
