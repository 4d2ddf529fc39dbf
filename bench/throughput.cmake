# The benchmark of many small jobs: 1,000 jobs of 1 KiB from 16 in-process clients at once, to
# vant beside LPRng's lpd.
add_executable(bench_throughput bench_throughput.cpp)
target_link_libraries(bench_throughput PRIVATE bench_support test_support)
add_dependencies(bench_throughput vant)
