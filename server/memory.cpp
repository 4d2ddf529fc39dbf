// The server's allocations.
#include "server/memory.h"

#include <cerrno>
#include <cstdlib>

#include "platform/memory.h"
#include "server/console.h"

void* MyMalloc(size_t size)
{
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        errno = ENOMEM;
        vant_perror("vant: malloc: Unable to allocate needed memory!\n");
        std::exit(9);
    }
    return block;
}

void MyFree(void* block)
{
    std::free(block);
}

uint64_t MaxJobBytes()
{
    static const uint64_t limit = UsableMemory() / kJobMemoryDivisor / kBlockCost * kBlockBytes;
    return limit;
}
