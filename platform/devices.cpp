// Output devices over files: the device table (profile first, then the defaults), appending
// opens, LF to CR LF translation in text mode, and the console's place (terminal or log).
#include "platform/devices.h"

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/consoleline.h"
#include "platform/profile.h"

namespace {

constexpr const char* kConsolePath = "-";
constexpr size_t kOutputBuffer = 64 * 1024;  // octets gathered before each write to the device
constexpr mode_t kDeviceFolderMode = 0755;    // folders made for a device file
constexpr size_t kKernelCopyPiece = 8 << 20;  // octets asked of one kernel copy call
constexpr size_t kFileReadPiece = 256 * 1024; // octets read per piece of a file written in text mode

std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// True when descriptor `fd` is a network (not a local) socket.
bool IsNetworkSocket(int fd)
{
    sockaddr_storage address {};
    socklen_t len = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len) != 0)
        return false;
    return address.ss_family == AF_INET || address.ss_family == AF_INET6;
}

// Waits until `fd` (which does not block) can take octets again, at most `stallMs`. Returns
// true, or false with errno set (ETIMEDOUT when it took nothing for that long).
bool WaitForRoom(int fd, unsigned stallMs)
{
    for (;;) {
        pollfd room {fd, POLLOUT, 0};
        int ready = ::poll(&room, 1, static_cast<int>(stallMs));
        if (ready > 0)
            return true;
        if (ready == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        if (errno != EINTR)
            return false;
    }
}

int OpenPath(const std::string& path)
{
    if (path == kConsolePath) {
        if (IsNetworkSocket(STDOUT_FILENO)) {
            errno = ENXIO;  // the console is the client's connection: no console to print on
            return -1;
        }
        return ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    }
    size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeDirectories(path.substr(0, slash), kDeviceFolderMode))
        return -1;
    // Not blocking: a FIFO without a reader fails at once instead of waiting, and a device that
    // takes no data holds a write only as long as the writer's stall limit.
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0644);
}

}  // namespace

bool WriteAll(int fd, const void* bytes, size_t len, unsigned stallMs)
{
    const char* data = static_cast<const char*>(bytes);
    while (len > 0) {
        ssize_t done = ::write(fd, data, len);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0 && errno == EAGAIN) {
            if (!WaitForRoom(fd, stallMs))
                return false;
            continue;
        }
        if (done <= 0) {
            if (done == 0)
                errno = EIO;
            return false;
        }
        data += done;
        len -= static_cast<size_t>(done);
    }
    return true;
}

std::optional<std::string> DevicePath(const std::string& name)
{
    if (name.empty())
        return std::nullopt;
    if (auto configured = ProfileValue("DEVICES", name))
        return configured->empty() ? std::nullopt : std::optional(ProfilePath(*configured));
    if (strcasecmp(name.c_str(), "PRN") == 0)
        return DevicePath("LPT1");
    if (strcasecmp(name.c_str(), "NUL") == 0)
        return std::string("/dev/null");
    if (strcasecmp(name.c_str(), "CON") == 0)
        return std::string(kConsolePath);
    if (IsNumberedPort(name))
        return SpoolDirectory() + "/" + Upper(name);
    return std::nullopt;
}

bool IsNumberedPort(const std::string& name)
{
    return name.size() == 4 && (strncasecmp(name.c_str(), "LPT", 3) == 0 || strncasecmp(name.c_str(), "COM", 3) == 0) &&
           name[3] >= '1' && name[3] <= '9';
}

bool IsDeviceName(const std::string& name)
{
    return strncasecmp(name.c_str(), "lpt", 3) == 0 || strncasecmp(name.c_str(), "com", 3) == 0 ||
           strcasecmp(name.c_str(), "prn") == 0 || strcasecmp(name.c_str(), "nul") == 0 ||
           strcasecmp(name.c_str(), "con") == 0;
}

DeviceWriter::DeviceWriter(const std::string& name, USHORT mode, unsigned stallMs) : mode_(mode), stallMs_(stallMs)
{
    if (mode != DEV_TEXT && mode != DEV_BINARY) {
        openError_ = EINVAL;
        return;
    }
    auto path = DevicePath(name);
    if (!path) {
        openError_ = ENODEV;
        return;
    }
    fd_ = OpenPath(*path);
    if (fd_ < 0)
        openError_ = errno;
}

DeviceWriter::DeviceWriter(DeviceWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), mode_(other.mode_), stallMs_(other.stallMs_), openError_(other.openError_),
      firstError_(other.firstError_), pending_(std::move(other.pending_))
{
}

DeviceWriter& DeviceWriter::operator=(DeviceWriter&& other) noexcept
{
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        mode_ = other.mode_;
        stallMs_ = other.stallMs_;
        openError_ = other.openError_;
        firstError_ = other.firstError_;
        pending_ = std::move(other.pending_);
    }
    return *this;
}

DeviceWriter::~DeviceWriter()
{
    Close();
}

bool DeviceWriter::Flush()
{
    if (WriteAll(fd_, pending_.data(), pending_.size(), stallMs_)) {
        pending_.clear();
        return true;
    }
    firstError_ = errno;
    pending_.clear();
    return false;
}

bool DeviceWriter::Write(const void* buf, size_t len)
{
    if (fd_ < 0 || firstError_ != 0) {
        errno = fd_ < 0 ? EBADF : firstError_;
        return false;
    }
    const char* data = static_cast<const char*>(buf);
    for (size_t done = 0; done < len;) {
        if (mode_ == DEV_BINARY) {
            size_t take = std::min(len - done, kOutputBuffer - std::min(kOutputBuffer, pending_.size()));
            pending_.append(data + done, take);
            done += take;
        } else {
            while (done < len && pending_.size() < kOutputBuffer) {
                size_t take = std::min(len - done, kOutputBuffer - pending_.size());
                const void* lf = std::memchr(data + done, '\n', take);
                size_t span = lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - (data + done)) : take;
                pending_.append(data + done, span);
                done += span;
                if (lf != nullptr) {
                    pending_.append("\r\n", 2);
                    ++done;
                }
            }
        }
        if (pending_.size() >= kOutputBuffer && !Flush())
            return false;
    }
    return true;
}

bool DeviceWriter::CopyInKernel(int in, uint64_t& offset, uint64_t& length)
{
    struct stat device {};
    int flags = ::fcntl(fd_, F_GETFL);
    if (::fstat(fd_, &device) != 0 || flags < 0)
        return true;
    // The kernel's copies refuse a descriptor that appends: the device is written at its end
    // without O_APPEND meanwhile (the server is its only writer) and appends again afterwards.
    const bool appends = (flags & O_APPEND) != 0;
    if (appends && (::fcntl(fd_, F_SETFL, flags & ~O_APPEND) != 0 || ::lseek(fd_, 0, SEEK_END) < 0))
        return true;
    bool byRange = S_ISREG(device.st_mode);
    while (length > 0) {
        size_t ask = static_cast<size_t>(std::min<uint64_t>(length, kKernelCopyPiece));
        off_t from = static_cast<off_t>(offset);
        ssize_t done = byRange ? ::copy_file_range(in, &from, fd_, nullptr, ask, 0) : ::sendfile(fd_, in, &from, ask);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0 && errno == EAGAIN) {
            if (WaitForRoom(fd_, stallMs_))
                continue;
            firstError_ = errno;  // ETIMEDOUT: the device took nothing for the writer's limit
            break;
        }
        if (done < 0 && byRange && (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS)) {
            byRange = false;  // no range copy between these files: sendfile
            continue;
        }
        if (done < 0 && !byRange && (errno == EINVAL || errno == ENOSYS))
            break;  // no kernel copy to this device: the caller reads and writes
        if (done <= 0) {
            firstError_ = done == 0 ? EIO : errno;  // 0: the file ended before its length
            break;
        }
        offset += static_cast<uint64_t>(done);
        length -= static_cast<uint64_t>(done);
    }
    if (appends)
        ::fcntl(fd_, F_SETFL, flags);
    errno = firstError_;
    return firstError_ == 0;
}

bool DeviceWriter::WriteFrom(int in, uint64_t offset, uint64_t length)
{
    if (fd_ < 0 || firstError_ != 0) {
        errno = fd_ < 0 ? EBADF : firstError_;
        return false;
    }
    if (mode_ == DEV_BINARY && (!Flush() || !CopyInKernel(in, offset, length)))
        return false;
    if (length == 0)
        return true;
    std::vector<char> piece(static_cast<size_t>(std::min<uint64_t>(length, kFileReadPiece)));
    while (length > 0) {
        size_t ask = static_cast<size_t>(std::min<uint64_t>(length, piece.size()));
        ssize_t got = ::pread(in, piece.data(), ask, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            firstError_ = EIO;
            errno = EIO;
            return false;
        }
        if (!Write(piece.data(), static_cast<size_t>(got)))
            return false;
        offset += static_cast<uint64_t>(got);
        length -= static_cast<uint64_t>(got);
    }
    return true;
}

int DeviceWriter::Close()
{
    if (fd_ < 0)
        return EBADF;
    if (firstError_ == 0)
        Flush();
    if (::close(std::exchange(fd_, -1)) != 0 && firstError_ == 0)
        firstError_ = errno;
    return firstError_;
}

bool DeviceWriter::HoldDevice(bool wait)
{
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    int done;
    do
        done = ::flock(fd_, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
    while (done != 0 && errno == EINTR);
    return done == 0;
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
