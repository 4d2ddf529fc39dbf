# Tests of vant's queue reports: in-process over a spooler of the test's own (report_test),
# and the vant program over the stand-in spooler in a private network (report_vant_test).
add_executable(report_test report_test.cpp ${CMAKE_SOURCE_DIR}/tests/common/fake_spooler.cpp)
target_link_libraries(report_test PRIVATE server_core test_support GTest::gtest_main)
gtest_discover_tests(report_test PROPERTIES TIMEOUT 60)

add_executable(report_vant_test report_vant_test.cpp)
target_link_libraries(report_vant_test PRIVATE server_core spooler_store test_support GTest::gtest_main)
add_dependencies(report_vant_test vant kest pmspl)
gtest_discover_tests(report_vant_test PROPERTIES TIMEOUT 120)
