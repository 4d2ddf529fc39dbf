# The spooler directory, shared by the devices and the stand-in spooler's data.
add_library(platform_spooldir STATIC spooldir.cpp)
target_link_libraries(platform_spooldir PUBLIC platform_kernel)

# Output devices, the operator's console and the spool files, for the print server.
add_library(platform_devices STATIC devices.cpp spoolfile.cpp)
target_link_libraries(platform_devices PUBLIC platform_spooldir)
target_link_libraries(platform_devices PUBLIC platform_kernel)
