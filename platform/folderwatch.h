// Watching a folder for files that come into it (inotify): a descriptor that becomes readable
// when a file is made, moved in or closed after writing there, so a loop that waits on it learns
// of new work at once instead of at its next look.
#pragma once
#include <string>

#include "platform/fd.h"

class FolderWatch {
public:
    // Watches `dir`; when it cannot be watched (no such folder, no inotify), Fd() is -1.
    explicit FolderWatch(const std::string& dir);

    // The descriptor to wait on, or -1 when nothing is watched.
    int Fd() const { return fd_.Get(); }
    // Takes the events that are waiting, without waiting. Returns true when there were any.
    bool Drain();

private:
    UniqueFd fd_;
};
