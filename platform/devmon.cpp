// The device monitor over a FIFO. The monitor keeps one descriptor of the FIFO open for
// reading from registration on: it carries the lock that keeps other monitors off the port,
// and it keeps the pipe alive between jobs, so that what a program writes while no job is
// being read waits in the pipe instead of being lost. Each job is read through a descriptor
// of its own, opened (without waiting) right after the last job ended; the job begins (the
// open packet) when that descriptor becomes readable, and ends at end of file, when every
// writer has closed (the close packet). A fresh descriptor is needed per job: Linux reports a
// FIFO's hang-up for ever once a writer has come and gone since the descriptor was opened.
//
// The job's descriptor is read in large reads into the port's buffer, and the data packets
// are carved out of that buffer in memory: a packet costs no system call.
#include "platform/devmon.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <deque>
#include <memory>
#include <span>

#include "platform/devices.h"
#include "platform/profile.h"

namespace {

constexpr size_t kPortReadSize = 1024 * 1024;  // one read of the port at most
constexpr int kPortPipeSize = 1024 * 1024;     // the FIFO's capacity asked for (best effort)
constexpr mode_t kPortFifoMode = 0620;          // a port's FIFO: the monitor reads, its group writes
constexpr mode_t kPortFolderMode = 0750;        // a folder made for it

// What the last read of a job's descriptor brought and the packets have not yet taken.
struct ReadBuffer {
    std::unique_ptr<BYTE[]> storage;
    std::span<const BYTE> unread;  // inside storage
};

struct MonitorPort {
    std::string path;
    int lockfd = -1;     // held from registration to close
    int sessionfd = -1;  // the current job's descriptor, -1 between jobs
    BYTE* bufI = nullptr;
    BYTE ident = 0;      // identity byte of the current (last) job
    bool used = false;
    ReadBuffer input;    // its storage made at registration
};

std::mutex tablelock;
std::deque<MonitorPort> monitors;  // handle h is monitors[h - 1]; entries never move

MonitorPort* ByHandle(HMONITOR handle)
{
    if (handle == 0 || handle > monitors.size() || !monitors[handle - 1].used)
        return nullptr;
    return &monitors[handle - 1];
}

MonitorPort* ByBuffer(const BYTE* bufI)
{
    for (MonitorPort& port : monitors)
        if (port.used && port.bufI == bufI && bufI != nullptr)
            return &port;
    return nullptr;
}

USHORT BufferSize(const BYTE* buf)
{
    return static_cast<USHORT>(buf[0] | (buf[1] << 8));
}

}  // namespace

std::string MonitorPortName(const char* devname)
{
    std::string name = devname != nullptr ? devname : "";
    if (name.size() >= 5 && (name[0] == '\\' || name[0] == '/') &&
        strncasecmp(name.c_str() + 1, "dev", 3) == 0 && (name[4] == '\\' || name[4] == '/'))
        name = name.substr(5);
    if (name.empty() || name.find_first_of("/\\") != std::string::npos)
        return "";
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name;
}

namespace {

void Close(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Stores a packet header in `buf`.
void Header(BYTE* buf, USHORT flags, BYTE ident)
{
    buf[0] = static_cast<BYTE>(flags & 0xFF);
    buf[1] = static_cast<BYTE>(flags >> 8);
    buf[2] = ident;
    buf[3] = 0;
}

// Waits until `fd` has bytes to read, or a writer has come and gone since it was opened.
// Returns false on error.
bool WaitReadable(int fd)
{
    pollfd watch {fd, POLLIN, 0};
    for (;;) {
        int rc = ::poll(&watch, 1, -1);
        if (rc > 0)
            return (watch.revents & POLLNVAL) == 0;
        if (rc < 0 && errno != EINTR)
            return false;
    }
}

// Opens the next job's descriptor and waits until its job begins: bytes in the pipe (also
// bytes a writer left before the descriptor was opened), or a writer that opened and closed.
// Returns the descriptor or -1.
int OpenSession(const MonitorPort& port)
{
    int fd = ::open(port.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && !WaitReadable(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads what the job's descriptor holds, waiting while it is empty and a writer is still
// there. Returns the count, 0 at end of file (no writer left), -1 on error.
long ReadSession(int fd, BYTE* buf, size_t len)
{
    for (;;) {
        ssize_t got = ::read(fd, buf, len);
        if (got >= 0)
            return got;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN || !WaitReadable(fd))
            return -1;
    }
}

// Why the last open or registration failed.
std::string& LastProblem()
{
    static std::string problem;
    return problem;
}

}  // namespace

std::string MonitorPortPath(const char* devname)
{
    std::string port = MonitorPortName(devname);
    if (port.empty())
        return "";
    if (auto configured = ProfileValue(kPortsSection, port))
        return configured->empty() ? "" : ProfilePath(*configured);
    return IsNumberedPort(port) ? SpoolDirectory() + "/" + kPortsFolder + "/" + port : "";
}

std::string DosMonProblem()
{
    return LastProblem();
}

// Makes the FIFO at `path`, and its directory when that is missing: the monitor's user reads
// it, the group (the users who print to the port) writes to it, no one else may open it, so no
// one else can read what is printed; the mode is set whatever the umask. Returns true when made.
bool MakeFifo(const std::string& path)
{
    bool made = ::mkfifo(path.c_str(), kPortFifoMode) == 0;
    size_t slash = path.rfind('/');
    if (!made && errno == ENOENT && slash != 0 && slash != std::string::npos &&
        MakeDirectories(path.substr(0, slash), kPortFolderMode))
        made = ::mkfifo(path.c_str(), kPortFifoMode) == 0;
    return made && ::chmod(path.c_str(), kPortFifoMode) == 0;
}

USHORT DosMonOpen(const char* devname, HMONITOR* handle)
{
    std::string path = MonitorPortPath(devname);
    if (path.empty()) {
        LastProblem() = "no such port (LPT1-LPT9, COM1-COM9, or a [PORTS] entry of kest.ini)";
        return ERROR_INVALID_NAME;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT || !MakeFifo(path)) {
            LastProblem() = "cannot make the FIFO " + path + ": " + std::strerror(errno);
            return ERROR_PATH_NOT_FOUND;
        }
    } else if (!S_ISFIFO(info.st_mode)) {
        LastProblem() = path + " is no FIFO";
        return ERROR_PATH_NOT_FOUND;
    }
    std::lock_guard held(tablelock);
    monitors.push_back(MonitorPort {path, -1, -1, nullptr, 0, true, {}});
    *handle = static_cast<HMONITOR>(monitors.size());
    return NO_ERROR;
}

USHORT DosMonReg(HMONITOR handle, BYTE* bufI, BYTE* bufO, USHORT /*posflag*/, USHORT /*index*/)
{
    std::lock_guard held(tablelock);
    MonitorPort* port = ByHandle(handle);
    if (port == nullptr || bufI == nullptr || bufO == nullptr || port->lockfd >= 0)
        return ERROR_INVALID_PARAMETER;
    if (BufferSize(bufI) < MON_MIN_BUFFER || BufferSize(bufO) < MON_MIN_BUFFER)
        return ERROR_MON_BUFFER_TOO_SMALL;
    int fd = ::open(port->path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        LastProblem() = "cannot open " + port->path + ": " + std::strerror(errno);
        return ERROR_PATH_NOT_FOUND;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        LastProblem() = "another monitor holds " + port->path;
        return ERROR_MONITOR_BUSY;
    }
    // A larger pipe lets a printing program write ahead further while a job is stored, and
    // lets one read bring more; the system's default capacity serves when it is refused.
    ::fcntl(fd, F_SETPIPE_SZ, kPortPipeSize);
    port->lockfd = fd;
    port->bufI = bufI;
    port->input.storage = std::make_unique_for_overwrite<BYTE[]>(kPortReadSize);
    port->input.unread = {};
    return NO_ERROR;
}

USHORT DosMonRead(BYTE* bufI, USHORT /*wait*/, BYTE* buf, USHORT* size)
{
    MonitorPort* port;
    {
        std::lock_guard held(tablelock);
        port = ByBuffer(bufI);
    }
    if (port == nullptr || buf == nullptr || size == nullptr || *size <= MON_HEADER_SIZE)
        return ERROR_INVALID_PARAMETER;

    if (port->sessionfd < 0) {
        port->sessionfd = OpenSession(*port);
        if (port->sessionfd < 0)
            return ERROR_READ_FAULT;
        Header(buf, MON_PACKET_OPEN, ++port->ident);
        *size = MON_HEADER_SIZE;
        return NO_ERROR;
    }
    ReadBuffer& input = port->input;
    if (input.unread.empty()) {
        long got = ReadSession(port->sessionfd, input.storage.get(), kPortReadSize);
        if (got < 0)
            return ERROR_READ_FAULT;
        if (got == 0) {
            Close(port->sessionfd);
            Header(buf, MON_PACKET_CLOSE, port->ident);
            *size = MON_HEADER_SIZE;
            return NO_ERROR;
        }
        input.unread = std::span<const BYTE>(input.storage.get(), static_cast<size_t>(got));
    }
    size_t room = std::min<size_t>(*size - MON_HEADER_SIZE, MON_MAX_DATA);
    std::span<const BYTE> piece = input.unread.first(std::min(room, input.unread.size()));
    std::memcpy(buf + MON_HEADER_SIZE, piece.data(), piece.size());
    input.unread = input.unread.subspan(piece.size());
    Header(buf, MON_PACKET_DATA, port->ident);
    *size = static_cast<USHORT>(MON_HEADER_SIZE + piece.size());
    return NO_ERROR;
}

USHORT DosMonClose(HMONITOR handle)
{
    std::lock_guard held(tablelock);
    MonitorPort* port = ByHandle(handle);
    if (port == nullptr)
        return ERROR_INVALID_PARAMETER;
    Close(port->sessionfd);
    Close(port->lockfd);
    port->bufI = nullptr;
    port->input = ReadBuffer {};
    port->used = false;
    return NO_ERROR;
}
