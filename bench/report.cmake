# The queue-report benchmark: vant listing a queue of many jobs from the stand-in spooler, with
# its peak memory for each size.
add_executable(bench_report bench_report.cpp)
target_link_libraries(bench_report PRIVATE bench_support spooler_store test_support)
add_dependencies(bench_report vant pmspl)
