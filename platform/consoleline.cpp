// The console's place (terminal or system log), and writing its messages without waiting. A
// pipe or FIFO (and a terminal) is opened once more through /proc/self/fd, which gives this
// program a description of its own that can be made non-blocking without touching the one it
// shares with whoever started it; a socket is sent to with MSG_DONTWAIT; a regular file never
// holds a write up and is written as it is.
#include "platform/consoleline.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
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

void KeepConsoleDescriptors()
{
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

bool ConsoleIsSocket(int s)
{
    struct stat out {};
    struct stat sock {};
    if (::fstat(STDOUT_FILENO, &out) != 0 || ::fstat(s, &sock) != 0)
        return false;
    return S_ISSOCK(out.st_mode) && S_ISSOCK(sock.st_mode) && out.st_dev == sock.st_dev &&
           out.st_ino == sock.st_ino;
}

namespace {

// Where the console's messages go, and the lock that keeps them whole.
struct ConsolePlace {
    std::mutex lock;
    const char* logIdent = nullptr;  // set: the system log under this name
};

ConsolePlace& Console()
{
    static ConsolePlace place;
    return place;
}

}  // namespace

void ConsoleToSystemLog(const char* ident)
{
    std::lock_guard<std::mutex> hold(Console().lock);
    Console().logIdent = ident;
}

void ConsoleWrite(const std::string& message, LogPriority priority, bool error)
{
    std::lock_guard<std::mutex> hold(Console().lock);
    if (Console().logIdent != nullptr) {
        SystemLog(Console().logIdent, priority, message.c_str());
        return;
    }
    const std::string text = ForStream(error ? STDERR_FILENO : STDOUT_FILENO, message, priority);
    if (WriteConsoleLine(error ? STDERR_FILENO : STDOUT_FILENO, text))
        return;
    FILE* out = error ? stderr : stdout;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

void SystemLog(const char* ident, LogPriority priority, const char* text)
{
    static bool opened = false;
    if (!opened) {
        ::openlog(ident, LOG_PID, LOG_LPR);
        opened = true;
    }
    ::syslog(static_cast<int>(priority), "%s", text);
}
