# The deep queue: jobs received with none and with 100,000 waiting, the fill's rate, the listening
# process's memory, a restart with the queue deep, and the queue printed once in order.
add_executable(bench_deepqueue bench_deepqueue.cpp)
target_link_libraries(bench_deepqueue PRIVATE bench_support test_support)
add_dependencies(bench_deepqueue vant)
