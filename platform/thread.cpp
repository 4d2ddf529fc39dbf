// Threads over POSIX threads.
#include "platform/thread.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>

namespace {

// Carries a function and its argument to a new POSIX thread in a heap record, freed by that
// thread, or by the caller when creation fails.
struct Start {
    ThreadFunction function;
    void* parms;
};

void* Run(void* arg)
{
    // Copied and freed before the call, so the record is gone however the function ends.
    Start start = *static_cast<Start*>(arg);
    delete static_cast<Start*>(arg);
    start.function(start.parms);
    return nullptr;
}

std::atomic<USHORT> lastid {1};  // thread 1 is the main thread

}  // namespace

USHORT MakeThread(ThreadFunction ThreadName, USHORT StackSize, TID* ThreadID, ULONG Block, void* Parms)
{
    pthread_attr_t attr;
    if (ThreadName == nullptr || pthread_attr_init(&attr) != 0)
        return ERROR_NOT_ENOUGH_MEMORY;
    pthread_attr_setstacksize(&attr, std::max<unsigned long>(StackSize, kMinimumThreadStack));
    auto* start = new Start {ThreadName, Parms};
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, Run, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete start;
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    // Only callers that ask for an id use up a number: the first gets 2, the next 3.
    if (ThreadID != nullptr)
        *ThreadID = ++lastid;
    if (Block != 0)
        pthread_join(thread, nullptr);
    else
        pthread_detach(thread);
    return NO_ERROR;
}
