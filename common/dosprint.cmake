# The spooler binding, over the platform's module loading.
add_library(common_dosprint STATIC dosprint.cpp)
target_link_libraries(common_dosprint PUBLIC platform_module)
