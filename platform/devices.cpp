// Output devices over files: appending opens, and text mode through platform/textmode.
#include "platform/devices.h"

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "platform/kernel.h"
#include "platform/process.h"
#include "platform/textmode.h"

namespace {

constexpr size_t kOutputBuffer = 64 * 1024;  // octets gathered before each write to the device
// Print output is its owner's: a device file is made readable by the server's user and group
// only (whatever the umask, which can only take bits away), its folders likewise.
constexpr mode_t kDeviceFileMode = 0640;
constexpr mode_t kDeviceFolderMode = 0750;    // folders made for a device file
constexpr size_t kKernelCopyPiece = 8 << 20;  // octets asked of one kernel copy call
constexpr size_t kFileReadPiece = 256 * 1024; // octets read per piece of a file the kernel does not copy

// True when descriptor `fd` is a network (not a local) socket.
bool IsNetworkSocket(int fd)
{
    sockaddr_storage address {};
    socklen_t len = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len) != 0)
        return false;
    return address.ss_family == AF_INET || address.ss_family == AF_INET6;
}

// True when `path` is one of the device files vant makes itself: LPT1..LPT9 or COM1..COM9 in the
// spooler directory.
bool IsOwnDeviceFile(const std::string& path)
{
    const std::string folder = SpoolDirectory() + "/";
    return path.size() == folder.size() + 4 && path.starts_with(folder) && IsNumberedPort(path.substr(folder.size()));
}

// True when `file` is what vant makes as its own device file: a regular file of this process's
// user with one name.
bool MadeByVant(const struct stat& file)
{
    return S_ISREG(file.st_mode) && file.st_uid == ::geteuid() && file.st_nlink == 1;
}

// Whether vant's own device file `path` may be opened, looked at without following a link.
// Returns 0 (also when it does not exist yet), EISDIR for a folder, else kForeignDeviceFile
// unless it is what vant made.
int OwnDeviceFileProblem(const std::string& path)
{
    struct stat file {};
    if (::lstat(path.c_str(), &file) != 0)
        return errno == ENOENT ? 0 : errno;
    if (S_ISDIR(file.st_mode))
        return EISDIR;
    return MadeByVant(file) ? 0 : kForeignDeviceFile;
}

// Opens vant's own device file `path` for appending, made when missing, never through a link,
// and only when what it opened is what vant made (a FIFO planted there is not even opened).
// Returns the descriptor, or -1 (errno set).
int OpenOwnDeviceFile(const std::string& path)
{
    if (!MakeDirectories(SpoolDirectory(), kDeviceFolderMode))
        return -1;
    if (int problem = OwnDeviceFileProblem(path); problem != 0) {
        errno = problem;
        return -1;
    }
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                       kDeviceFileMode));
    struct stat file {};
    if (!fd.IsOpen() && errno == ELOOP) {
        errno = kForeignDeviceFile;  // a link put there since the look
        return -1;
    }
    if (fd.IsOpen() && (::fstat(fd.Get(), &file) != 0 || !MadeByVant(file))) {
        errno = kForeignDeviceFile;  // replaced since the look
        return -1;
    }
    return fd.Release();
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
    if (IsOwnDeviceFile(path))
        return OpenOwnDeviceFile(path);
    // Not blocking: a FIFO without a reader fails at once instead of waiting, and a device that
    // takes no data holds a write only as long as the writer's stall limit.
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace

std::string DeviceErrorText(int error)
{
    if (error == kForeignDeviceFile)
        return "not a file vant made (a link, a FIFO, another user's file or one with a further name stands there)";
    return std::strerror(error);
}

bool IsNumberedPort(const std::string& name)
{
    return name.size() == 4 && (strncasecmp(name.c_str(), "LPT", 3) == 0 || strncasecmp(name.c_str(), "COM", 3) == 0) &&
           name[3] >= '1' && name[3] <= '9';
}

int DeviceReady(const std::string& path)
{
    if (path.empty())
        return ENODEV;
    if (path == kConsolePath)
        return IsNetworkSocket(STDOUT_FILENO) ? ENXIO : 0;
    if (IsOwnDeviceFile(path)) {
        if (int problem = OwnDeviceFileProblem(path); problem != 0)
            return problem;
    }
    struct stat device {};
    if (::stat(path.c_str(), &device) != 0)
        return errno == ENOENT ? 0 : errno;  // gone for now: a failed device until it is back
    if (S_ISDIR(device.st_mode))
        return EISDIR;  // as the open would say
    if (!S_ISREG(device.st_mode) && !S_ISFIFO(device.st_mode) && !S_ISCHR(device.st_mode))
        return ENODEV;
    return ::access(path.c_str(), W_OK) == 0 ? 0 : errno;
}

DeviceWriter::DeviceWriter(const std::string& path, USHORT mode, unsigned stallMs) : mode_(mode), stallMs_(stallMs)
{
    if (mode != DEV_TEXT && mode != DEV_BINARY) {
        openError_ = EINVAL;
        return;
    }
    if (path.empty()) {
        openError_ = ENODEV;
        return;
    }
    fd_.Reset(OpenPath(path));
    if (!fd_.IsOpen())
        openError_ = errno;
}

DeviceWriter::DeviceWriter(const std::string& path, USHORT mode, unsigned stallMs, DeviceWait& wait)
    : DeviceWriter(path, mode, stallMs)
{
    wait_ = &wait;
}

DeviceWriter::DeviceWriter(UniqueFd fd, USHORT mode, unsigned stallMs, DeviceWait* wait)
    : fd_(std::move(fd)), mode_(mode), stallMs_(stallMs), wait_(wait)
{
    if (mode != DEV_TEXT && mode != DEV_BINARY) {
        fd_.Reset(-1);
        openError_ = EINVAL;
        return;
    }
    if (!fd_.IsOpen()) {
        openError_ = EBADF;
        return;
    }
    const int flags = ::fcntl(fd_.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd_.Get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        openError_ = errno;
        fd_.Reset(-1);
    }
}

DeviceWriter::~DeviceWriter()
{
    Close();
}

bool DeviceWriter::WaitForDevice()
{
    using Clock = std::chrono::steady_clock;
    const auto stall = std::chrono::milliseconds(stallMs_);
    auto since = Clock::now();  // the last progress, or the last word about the stall
    for (;;) {
        if (Wait().cancelled && Wait().cancelled()) {
            errno = ECANCELED;
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(since + stall - Clock::now()).count();
        if (left <= 0) {
            if (!Wait().begun) {
                errno = ETIMEDOUT;  // the device took nothing of the job for the limit
                return false;
            }
            if (Wait().stalled)
                Wait().stalled(stallMs_);
            since = Clock::now();
            continue;
        }
        pollfd room {fd_.Get(), POLLOUT, 0};
        const int ready = ::poll(&room, 1, static_cast<int>(std::min<int64_t>(left, kDeviceCancelLookMs)));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

bool DeviceWriter::WriteAllOf(const char* data, size_t len)
{
    const bool written = WriteAll(fd_.Get(), data, len, [this](size_t progress) {
        Wait().begun = Wait().begun || progress > 0;
        return WaitForDevice();
    });
    Wait().begun = Wait().begun || (written && len > 0);
    return written;
}

bool DeviceWriter::Flush()
{
    if (WriteAllOf(pending_.data(), pending_.size())) {
        pending_.clear();
        return true;
    }
    firstError_ = errno;
    pending_.clear();
    return false;
}

bool DeviceWriter::Write(const void* buf, size_t len)
{
    if (!fd_.IsOpen() || firstError_ != 0)
        return false;
    // In text mode each octet may become two: what is gathered is written once there is no
    // room left for one octet more.
    const size_t most = mode_ == DEV_BINARY ? 1 : 2;
    std::span<const char> data(static_cast<const char*>(buf), len);
    while (!data.empty()) {
        const size_t take = std::min(data.size(), (kOutputBuffer - pending_.size()) / most);
        if (mode_ == DEV_BINARY) {
            pending_.append(data.data(), take);
        } else {
            const size_t at = pending_.size();
            pending_.resize(at + 2 * take);
            pending_.resize(at + ToCrLf(data.first(take), std::span(pending_).subspan(at)));
        }
        data = data.subspan(take);
        if (kOutputBuffer - pending_.size() < most && !Flush())
            return false;
    }
    return true;
}

bool DeviceWriter::CopyInKernel(int in, uint64_t& offset, uint64_t& length)
{
    struct stat device {};
    const int out = fd_.Get();
    int flags = ::fcntl(out, F_GETFL);
    if (::fstat(out, &device) != 0 || flags < 0)
        return true;
    // The kernel's copies refuse a descriptor that appends: the device is written at its end
    // without O_APPEND meanwhile (the server is its only writer) and appends again afterwards.
    const bool appends = (flags & O_APPEND) != 0;
    if (appends && (::fcntl(out, F_SETFL, flags & ~O_APPEND) != 0 || ::lseek(out, 0, SEEK_END) < 0))
        return true;
    bool byRange = S_ISREG(device.st_mode);
    while (length > 0) {
        size_t ask = static_cast<size_t>(std::min<uint64_t>(length, kKernelCopyPiece));
        off_t from = static_cast<off_t>(offset);
        ssize_t done = byRange ? ::copy_file_range(in, &from, out, nullptr, ask, 0) : ::sendfile(out, in, &from, ask);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0 && errno == EAGAIN) {
            if (WaitForDevice())
                continue;
            firstError_ = errno;  // ETIMEDOUT: the device took nothing for the limit; ECANCELED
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
        Wait().begun = true;
        offset += static_cast<uint64_t>(done);
        length -= static_cast<uint64_t>(done);
        if (length > 0 && Wait().cancelled && Wait().cancelled()) {
            firstError_ = ECANCELED;  // a slow device that keeps taking data ends at a stop too
            break;
        }
    }
    if (appends)
        ::fcntl(out, F_SETFL, flags);
    return firstError_ == 0;
}

bool DeviceWriter::WriteFrom(int in, uint64_t offset, uint64_t length)
{
    if (!fd_.IsOpen() || firstError_ != 0)
        return false;
    if (mode_ == DEV_BINARY && (!Flush() || !CopyInKernel(in, offset, length)))
        return false;
    if (length == 0)
        return true;
    if (!Flush())
        return false;
    if (mode_ == DEV_TEXT) {
        // Read and turned into CR LF text one piece ahead of the writes.
        TextReadAhead text(in, offset, length);
        while (auto piece = text.Next()) {
            if (piece->empty())
                return true;
            if (!WriteAllOf(piece->data(), piece->size())) {
                firstError_ = errno;
                return false;
            }
        }
        firstError_ = EIO;
        return false;
    }
    // What the kernel did not copy: read and written in pieces.
    std::vector<char> piece(static_cast<size_t>(std::min<uint64_t>(length, kFileReadPiece)));
    while (length > 0) {
        size_t ask = static_cast<size_t>(std::min<uint64_t>(length, piece.size()));
        ssize_t got = ::pread(in, piece.data(), ask, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            firstError_ = EIO;
            return false;
        }
        if (!WriteAllOf(piece.data(), static_cast<size_t>(got))) {
            firstError_ = errno;
            return false;
        }
        offset += static_cast<uint64_t>(got);
        length -= static_cast<uint64_t>(got);
    }
    return true;
}

int DeviceWriter::Close()
{
    if (!fd_.IsOpen())
        return EBADF;
    if (firstError_ == 0)
        Flush();
    if (int closed = fd_.Close(); closed != 0 && firstError_ == 0)
        firstError_ = closed;
    return firstError_;
}

DeviceHold::DeviceHold(const std::string& path, bool wait)
{
    if (path.empty())
        return;
    fd_.Reset(OpenPath(path));
    if (!fd_.IsOpen())
        return;
    // Not a blocking flock: a stop signal's handler restarts it, and a printer waiting there
    // for another process's device would never see its stop.
    int done;
    while ((done = ::flock(fd_.Get(), LOCK_EX | LOCK_NB)) != 0 && (errno == EINTR || errno == EWOULDBLOCK) && wait &&
           !StopRequested())
        DosSleep(kHoldPollMs);
    held_ = done == 0;
}

std::optional<uint64_t> DeviceHold::FileSize() const
{
    struct stat device {};
    if (!held_ || ::fstat(fd_.Get(), &device) != 0 || !S_ISREG(device.st_mode))
        return std::nullopt;
    return static_cast<uint64_t>(device.st_size);
}

bool DeviceHold::CutBack(uint64_t size) const
{
    return ::ftruncate(fd_.Get(), static_cast<off_t>(size)) == 0;
}
