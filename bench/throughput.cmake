# The benchmark of many small jobs: 1,000 jobs of 1 KiB from 16 in-process clients at once, to
# vant beside LPRng's lpd.
add_executable(bench_throughput bench_throughput.cpp)
target_link_libraries(bench_throughput PRIVATE bench_support test_support)
add_dependencies(bench_throughput vant)

# One 200 MiB job forwarded by vant to LPRng's lpd, beside LPRng's own forwarding queue.
add_executable(bench_forward bench_forward.cpp)
target_link_libraries(bench_forward PRIVATE bench_support test_support)
add_dependencies(bench_forward vant kest)
