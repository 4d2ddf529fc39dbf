# The spooler directory, shared by the devices and the stand-in spooler's data.
add_library(platform_spooldir STATIC spooldir.cpp)
target_link_libraries(platform_spooldir PUBLIC platform_kernel)

# Owned descriptors, whole writes and unnamed files, for the devices, spool and capture files.
add_library(platform_fd STATIC fd.cpp)
target_link_libraries(platform_fd PUBLIC platform_spooldir)

# Output devices and the spool files, for the print server.
add_library(platform_devices STATIC devices.cpp spoolfile.cpp textmode.cpp)
target_link_libraries(platform_devices PUBLIC platform_fd platform_spooldir)
target_link_libraries(platform_devices PUBLIC platform_kernel)
