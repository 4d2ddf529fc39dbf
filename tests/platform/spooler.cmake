# Tests of the stand-in spooler (libpmspl.so through the binding) and of spoolctl.
add_executable(spooler_test spooler_test.cpp)
target_link_libraries(spooler_test PRIVATE common_dosprint platform_spoolstore test_support GTest::gtest_main)
add_dependencies(spooler_test pmspl spoolctl)
gtest_discover_tests(spooler_test PROPERTIES TIMEOUT 120)
