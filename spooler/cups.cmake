# The CUPS backend of the spooler library and the connection to cupsd it shares with vant's
# hand-over of jobs to CUPS queues (libcups, Debian's libcups2-dev).
find_package(Cups REQUIRED)
add_library(spooler_cups STATIC ${CMAKE_CURRENT_LIST_DIR}/cupsclient.cpp ${CMAKE_CURRENT_LIST_DIR}/cups.cpp)
target_link_libraries(spooler_cups PUBLIC Cups::Cups)
