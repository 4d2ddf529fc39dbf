# The vant benchmarks: kest -> vant -> device file for a large job beside a plain loopback copy,
# and vant's memory against the job's size.
add_executable(bench_vant bench_vant.cpp)
target_link_libraries(bench_vant PRIVATE bench_support test_support)
add_dependencies(bench_vant vant kest)

add_executable(bench_vant_memory bench_vant_memory.cpp)
target_link_libraries(bench_vant_memory PRIVATE bench_support test_support)
add_dependencies(bench_vant_memory vant kest)

# vant's jobs while its status page and metrics are asked by 16 clients, beside its jobs alone.
add_executable(bench_status bench_status.cpp)
target_link_libraries(bench_status PRIVATE bench_support test_support)
add_dependencies(bench_status vant)
