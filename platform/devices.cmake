# Output devices, the operator's console and the machine's memory, for the print server.
add_library(platform_devices STATIC devices.cpp memory.cpp)
target_link_libraries(platform_devices PUBLIC platform_kernel)
