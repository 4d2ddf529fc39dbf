// The server's memory.
#include "server/memory.h"

#include <cerrno>
#include <new>

#include "platform/memory.h"
#include "server/console.h"

uint64_t MaxJobBytes()
{
    // Dividing by the block cost before multiplying keeps the product small and rounds down to
    // whole blocks: 1088000 usable octets give 544000, then 500 blocks, so 512000.
    static const uint64_t limit = UsableMemory() / kJobMemoryDivisor / kBlockCost * kBlockBytes;
    return limit;
}

int RunWithinMemory(const std::function<int()>& body)
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        // vant_perror takes its error text from errno, which a bad_alloc need not have set.
        errno = ENOMEM;
        vant_perror("vant: malloc: Unable to allocate needed memory!\n");
        return kOutOfMemoryStatus;
    }
}
