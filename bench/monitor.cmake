# The kestwatch benchmark: a large job through the port, kestwatch and vant to a device file,
# with the screen on a terminal and detached, beside a plain copy through a FIFO.
add_executable(bench_kestwatch bench_kestwatch.cpp)
target_link_libraries(bench_kestwatch PRIVATE bench_support test_support)
target_include_directories(bench_kestwatch PRIVATE ${CMAKE_SOURCE_DIR}/tests/monitor)
add_dependencies(bench_kestwatch kestwatch vant)
