# The device monitor, the console's video services, the beep, the information segments and
# threads: what kestwatch needs of the system beside the kernel.
add_library(platform_monitor STATIC devmon.cpp video.cpp infoseg.cpp thread.cpp)
target_link_libraries(platform_monitor PUBLIC platform_kernel platform_devices platform_spooldir)
