// Writing console messages without waiting. A pipe or FIFO (and a terminal) is opened once
// more through /proc/self/fd, which gives this program a description of its own that can be
// made non-blocking without touching the one it shares with whoever started it; a socket is
// sent to with MSG_DONTWAIT; a regular file never holds a write up and is written as it is.
#include "platform/consoleline.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string_view>

#include "platform/process.h"

namespace {

// Where one console descriptor is written.
struct Place {
    int fd = -1;
    bool socket = false;
};

struct Lines {
    const char* ident = nullptr;
    std::atomic<unsigned long long>* dropped = nullptr;  // shared with the workers
    Place places[3];  // by descriptor: 1 standard output, 2 standard error
};

Lines& State()
{
    static Lines lines;
    return lines;
}

Place OpenWithoutWaiting(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return Place {fd, false};
    if (S_ISSOCK(info.st_mode))
        return Place {fd, true};
    if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
        std::string path = "/proc/self/fd/" + std::to_string(fd);
        int own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (own >= 0)
            return Place {own, false};
    }
    return Place {fd, false};
}

// Writes `text` at once. Returns true when all of it was taken.
bool WriteNow(const Place& place, std::string_view text)
{
    ssize_t done;
    do
        done = place.socket ? ::send(place.fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                            : ::write(place.fd, text.data(), text.size());
    while (done < 0 && errno == EINTR);
    return done == static_cast<ssize_t>(text.size());
}

}  // namespace

std::string DroppedLinesReport(const char* ident, unsigned long long count)
{
    return std::string(ident) + ": " + std::to_string(count) + " console message" + (count == 1 ? "" : "s") +
           " could not be written and " + (count == 1 ? "was" : "were") + " dropped\n";
}

void ConsoleLinesWithoutWaiting(const char* ident)
{
    Lines& lines = State();
    if (lines.dropped != nullptr)
        return;
    lines.ident = ident;
    lines.dropped = &MakeShared<std::atomic<unsigned long long>>();
    for (int fd : {STDOUT_FILENO, STDERR_FILENO})
        lines.places[fd] = OpenWithoutWaiting(fd);
}

bool WriteConsoleLine(int fd, const std::string& text)
{
    Lines& lines = State();
    if (lines.dropped == nullptr || (fd != STDOUT_FILENO && fd != STDERR_FILENO))
        return false;
    const Place& place = lines.places[fd];
    if (!WriteNow(place, text)) {
        lines.dropped->fetch_add(1);
        return true;
    }
    if (unsigned long long count = lines.dropped->exchange(0); count > 0) {
        if (!WriteNow(place, DroppedLinesReport(lines.ident, count)))
            lines.dropped->fetch_add(count);
    }
    return true;
}
