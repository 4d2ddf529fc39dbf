// The ring list's locking.
#include "common/list.h"

// LockList waits without a time limit until UnlockList clears the semaphore.
void LockList(HSEM sem)
{
    if (sem != nullptr)
        DosSemRequest(sem, SEM_INDEFINITE_WAIT);
}

void UnlockList(HSEM sem)
{
    if (sem != nullptr)
        DosSemClear(sem);
}
