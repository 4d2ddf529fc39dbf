// The server's memory.
#include "server/outofmemory.h"

#include <cerrno>
#include <new>

#include "server/messages.h"

int RunWithinMemory(const std::function<int()>& body)
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        vant_error("vant: malloc: Unable to allocate needed memory!\n", ENOMEM);
        return kOutOfMemoryStatus;
    }
}
