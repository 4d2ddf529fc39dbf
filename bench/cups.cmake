# vant in front of a private cupsd beside CUPS's cups-lpd (scripts/bench-cups.sh unpacks it).
find_package(Cups REQUIRED)
add_executable(bench_cups bench_cups.cpp)
target_link_libraries(bench_cups PRIVATE bench_support test_support Cups::Cups)
add_dependencies(bench_cups vant pmspl)

# vant and cupsd killed at random while jobs arrive: every acknowledged job printed (build/bin/bench_cupskill).
add_executable(bench_cupskill bench_cupskill.cpp)
target_link_libraries(bench_cupskill PRIVATE bench_support test_support)
add_dependencies(bench_cupskill vant kest)
