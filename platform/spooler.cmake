# Module loading and the stand-in print spooler: libpmspl.so (module "PMSPL") and spoolctl.
add_library(platform_module STATIC module.cpp)
target_link_libraries(platform_module PUBLIC ${CMAKE_DL_LIBS} platform_trusted)

# The spooler's data (profile queues, job files), shared by the library and spoolctl.
add_library(platform_spoolstore STATIC spoolstore.cpp)
target_link_libraries(platform_spoolstore PUBLIC platform_kernel platform_spooldir)

# libpmspl.so in build/lib. Only the 21 entry points are exported.
add_library(pmspl SHARED pmspl.cpp)
target_link_libraries(pmspl PRIVATE platform_spoolstore)
set_target_properties(pmspl PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_options(pmspl PRIVATE -Wl,--exclude-libs,ALL)

add_executable(spoolctl spoolctl.cpp)
target_link_libraries(spoolctl PRIVATE platform_spoolstore)
# Their install rules are in cmake/install.cmake with those of the other programs.
