# The benchmark of many kest clients on one host at once, beside LPRng's lpr and lpd.
add_executable(bench_clients bench_clients.cpp)
target_link_libraries(bench_clients PRIVATE bench_support test_support)
add_dependencies(bench_clients vant kest)
