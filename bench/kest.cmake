# The kest benchmark: throughput beside a plain loopback copy, peak memory, small-job latency.
add_executable(bench_kest bench_kest.cpp)
target_link_libraries(bench_kest PRIVATE bench_support submit_core submit_file test_support)
add_dependencies(bench_kest kest)
