# Child processes, shared memory (anonymous, or a file mapped by several processes) and the stop
# signals, for the print server's workers; the operator's console and its messages written
# without waiting.
add_library(platform_process STATIC process.cpp consoleline.cpp folderwatch.cpp mappedfile.cpp)
target_link_libraries(platform_process PUBLIC platform_kernel platform_fd)
target_link_libraries(platform_devices PUBLIC platform_process)

# The machine's memory as a program may plan with it (the print server's job memory pool).
add_library(platform_memory STATIC usablememory.cpp)

# Giving up privilege for good (the status page's server).
add_library(platform_privilege STATIC privilege.cpp)
