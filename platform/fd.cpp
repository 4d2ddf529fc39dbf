// Owned descriptors, whole writes and unnamed files over open(2), write(2) and O_TMPFILE.
#include "platform/fd.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/spooldir.h"

namespace {

// Closes owned descriptors once, pushes whole buffers through descriptors that may take only part
// at a time, and makes scratch files. The timed WriteAll passes WaitForRoom as the callback of the
// other form, which holds the only write loop. Failures leave their reason in errno, except that
// UniqueFd::Close returns it.
constexpr mode_t kUnnamedFileMode = 0600;

}  // namespace

void UniqueFd::Reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

int UniqueFd::Close()
{
    if (fd_ < 0)
        return EBADF;
    // Release sets fd_ to -1 before the close, so the destructor cannot close the same number
    // again, even when this close reports an error.
    return ::close(Release()) == 0 ? 0 : errno;
}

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

bool WriteAll(int fd, const void* bytes, size_t len, unsigned stallMs)
{
    return WriteAll(fd, bytes, len, [fd, stallMs](size_t) { return WaitForRoom(fd, stallMs); });
}

bool WriteAll(int fd, const void* bytes, size_t len, const std::function<bool(size_t written)>& waitForRoom)
{
    const char* data = static_cast<const char*>(bytes);
    const size_t all = len;
    while (len > 0) {
        ssize_t done = ::write(fd, data, len);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0 && errno == EAGAIN) {
            // With 10 octets asked for and 4 taken, len is 6 and the callback gets 10 - 6 = 4.
            if (!waitForRoom(all - len))
                return false;
            continue;
        }
        if (done <= 0) {
            // A write that returns 0 sets no errno, so one is supplied for the caller.
            if (done == 0)
                errno = EIO;
            return false;
        }
        data += done;
        len -= static_cast<size_t>(done);
    }
    return true;
}

void RemoveName::operator()(const std::string* path) const
{
    ::unlink(path->c_str());
    delete path;
}

UnnamedFile CreateUnnamedFile(const std::string& dir, const std::string& prefix, std::optional<mode_t> folderMode)
{
    UnnamedFile file;
    file.fd.Reset(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, kUnnamedFileMode));
    if (!file.fd.IsOpen() && errno == ENOENT && folderMode && MakeDirectories(dir, *folderMode))
        file.fd.Reset(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, kUnnamedFileMode));
    if (file.fd.IsOpen())
        return file;
    std::string pattern = dir + "/" + prefix + "XXXXXX";
    // mkostemp replaces the X's in place, so pattern holds the real name when it is copied below.
    file.fd.Reset(::mkostemp(pattern.data(), O_CLOEXEC));
    if (file.fd.IsOpen())
        file.temporary.reset(new std::string(pattern));
    return file;
}
