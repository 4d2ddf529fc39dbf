# The spooler binding, over the platform's module loading, and its typed client (spooler.cpp),
# which the print server and the monitor ask.
add_library(common_dosprint STATIC dosprint.cpp spooler.cpp)
target_link_libraries(common_dosprint PUBLIC platform_module)
