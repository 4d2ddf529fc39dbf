# Module loading and the stand-in print spooler: libpmspl.so (module "PMSPL") and spoolctl.
add_library(platform_module STATIC module.cpp)
target_link_libraries(platform_module PUBLIC ${CMAKE_DL_LIBS})
