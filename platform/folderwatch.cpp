// The folder watch over inotify.
#include "platform/folderwatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace {

// An inotify descriptor signals changes in a folder, and Drain empties its queue, reporting
// whether anything came but not which files, so the caller has to look through the folder itself.
constexpr size_t kEventBuffer = 4096;  // octets of events taken per read

}  // namespace

FolderWatch::FolderWatch(const std::string& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (fd_.IsOpen() && ::inotify_add_watch(fd_.Get(), dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0)
        fd_.Reset();
}

bool FolderWatch::Drain()
{
    if (!fd_.IsOpen())
        return false;
    alignas(inotify_event) char events[kEventBuffer];
    bool any = false;
    for (;;) {
        ssize_t got = ::read(fd_.Get(), events, sizeof events);
        if (got < 0 && errno == EINTR)
            continue;
        // IN_NONBLOCK makes an empty queue end the loop here.
        if (got <= 0)
            return any;
        any = true;
    }
}
