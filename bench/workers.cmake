# The benchmark of vant's workers: many lpr clients at once beside LPRng's lpd, and a small
# job while a large one is received.
add_executable(bench_workers bench_workers.cpp)
target_link_libraries(bench_workers PRIVATE bench_support test_support)
add_dependencies(bench_workers vant kest)

# vant under random kills of the server and its children, 16 clients at once: every acknowledged
# job printed whole exactly once.
add_executable(bench_soak bench_soak.cpp)
target_link_libraries(bench_soak PRIVATE bench_support test_support)
add_dependencies(bench_soak vant kest)

# vant started again right after a kill -9 of its server: each start listens within a second.
add_executable(bench_restart bench_restart.cpp)
target_link_libraries(bench_restart PRIVATE bench_support test_support)
add_dependencies(bench_restart vant)
