// Kernel services: pauses and RAM semaphores, answered with the C++ standard library.
#pragma once
#include <condition_variable>
#include <mutex>

#include "platform/os2types.h"

// Pause the calling thread for `ms` milliseconds. Returns 0.
USHORT DosSleep(ULONG ms);

// A RAM semaphore: a flag that one holder owns at a time. Request waits until it is free and
// takes it; clear releases it (from any thread); set takes it without waiting; wait waits until
// it is free without taking it.
struct RamSemaphore {
    std::mutex lock;
    std::condition_variable changed;
    bool owned = false;
};
using HSEM = RamSemaphore*;

constexpr long SEM_INDEFINITE_WAIT = -1;

// Take `sem`, waiting at most `timeout` ms (-1: without limit). Returns 0, or 121 on time-out.
USHORT DosSemRequest(HSEM sem, long timeout);
// Release `sem`. Returns 0.
USHORT DosSemClear(HSEM sem);
// Mark `sem` owned without waiting. Returns 0.
USHORT DosSemSet(HSEM sem);
// Wait until `sem` is free, at most `timeout` ms (-1: without limit). Returns 0, or 121.
USHORT DosSemWait(HSEM sem, long timeout);
