# The glim benchmark: a long answer copied to standard output, beside a plain loopback copy,
# with glim's peak memory for a small and a large answer.
add_executable(bench_query bench_query.cpp)
target_link_libraries(bench_query PRIVATE bench_support test_support)
add_dependencies(bench_query glim)
