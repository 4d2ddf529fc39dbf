# The benchmark of vant's workers: many lpr clients at once beside LPRng's lpd, and a small
# job while a large one is received.
add_executable(bench_workers bench_workers.cpp)
target_link_libraries(bench_workers PRIVATE bench_support test_support)
add_dependencies(bench_workers vant kest)
