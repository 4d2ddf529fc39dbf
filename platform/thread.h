// Threads: MakeThread starts a function on a thread of its own.
#pragma once
#include "platform/os2types.h"

using TID = USHORT;
using ThreadFunction = void (*)(void* parms);

// Least stack a thread gets, whatever its caller asks for.
constexpr unsigned long kMinimumThreadStack = 256 * 1024;

// Starts `ThreadName(Parms)` on a new thread with at least `StackSize` bytes of stack (never
// less than kMinimumThreadStack) and stores its id at `ThreadID`. With `Block` non-zero the
// call waits until the thread has ended. Returns 0, or ERROR_NOT_ENOUGH_MEMORY when the thread
// cannot be started.
USHORT MakeThread(ThreadFunction ThreadName, USHORT StackSize, TID* ThreadID, ULONG Block, void* Parms);
