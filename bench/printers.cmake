# Many printers at once: 1 KiB jobs over 32 and over 4,000 devices and socket:// printers, each
# beside the same jobs on one, with the memory of vant's process tree.
add_executable(bench_printers bench_printers.cpp)
target_link_libraries(bench_printers PRIVATE bench_support test_support)
add_dependencies(bench_printers vant)
