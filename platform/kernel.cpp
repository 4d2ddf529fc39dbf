// Kernel services: pauses and RAM semaphores.
#include "platform/kernel.h"

#include <chrono>
#include <thread>

// Pauses use the standard library's sleep, and semaphores are a flag guarded by a mutex. Request
// and wait share WaitFor, which sleeps on the condition variable until clear resets the flag.
USHORT DosSleep(ULONG ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return NO_ERROR;
}

namespace {

// Waits on `sem` (its lock held) until `ready` holds or the time-out passes. Returns 0 or 121.
template <typename Ready>
USHORT WaitFor(HSEM sem, std::unique_lock<std::mutex>& held, long timeout, Ready ready)
{
    if (timeout < 0) {
        sem->changed.wait(held, ready);
        return NO_ERROR;
    }
    return sem->changed.wait_for(held, std::chrono::milliseconds(timeout), ready) ? NO_ERROR
                                                                                  : ERROR_SEM_TIMEOUT;
}

}  // namespace

USHORT DosSemRequest(HSEM sem, long timeout)
{
    std::unique_lock held(sem->lock);
    // The flag is tested and then set under one hold of the lock, so two requesters cannot both
    // take it.
    USHORT rc = WaitFor(sem, held, timeout, [sem] { return !sem->owned; });
    if (rc == NO_ERROR)
        sem->owned = true;
    return rc;
}

USHORT DosSemClear(HSEM sem)
{
    {
        std::lock_guard held(sem->lock);
        sem->owned = false;
    }
    // Everyone is woken because a waiter in DosSemWait leaves the flag free, and a requester may
    // still be waiting for it.
    sem->changed.notify_all();
    return NO_ERROR;
}

USHORT DosSemSet(HSEM sem)
{
    std::lock_guard held(sem->lock);
    sem->owned = true;
    return NO_ERROR;
}

USHORT DosSemWait(HSEM sem, long timeout)
{
    std::unique_lock held(sem->lock);
    return WaitFor(sem, held, timeout, [sem] { return !sem->owned; });
}
