// Emptying kestwatch's job lists between fuzz inputs, so that each input starts with no jobs.
#pragma once
#include "monitor/jobs.h"

namespace fuzzsupport {

// Takes every job out of Pending and Printing and releases it. Returns nothing.
inline void ClearJobs()
{
    for (ListEntry** list : {&Pending, &Printing}) {
        while (*list != nullptr) {
            ListEntry* entry = *list;
            DelList(list, entry, nullptr);
            FreeKestMemoryChain(entry);
        }
    }
}

}  // namespace fuzzsupport
