// The captured job's unnamed temporary file.
#include "platform/devmonfile.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/devices.h"
#include "platform/spooldir.h"
#include "platform/trusted.h"

namespace {

// Collects octets in a memory buffer and spills them to a file that has no name, so the data
// vanishes once its descriptor closes. The first non-empty append makes the file, and later ones
// write to it only when the buffer is full. size_ counts written and buffered octets together, so
// sendTo and contents flush before they read the file.
constexpr const char* kLastFolder = "/tmp";

// An unnamed file in `folder`, or -1. Where the filesystem has no O_TMPFILE, a named file
// is made and its name removed at once.
int UnnamedFile(const std::string& folder)
{
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // A kernel that does not know O_TMPFILE sees a directory opened for writing and answers
    // EISDIR. Any other error goes back with errno intact, and open tries the next folder.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR))
        return fd;
    std::string pattern = folder + "/.kestwatch-XXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(pattern.c_str());
    return fd;
}

}  // namespace

std::vector<std::string> CaptureFolders()
{
    std::vector<std::string> folders;
    if (const char* tmpdir = FileVariable("TMPDIR"); tmpdir != nullptr && *tmpdir != '\0')
        folders.emplace_back(tmpdir);
    folders.push_back(SpoolDirectory());
    folders.emplace_back(kLastFolder);
    return folders;
}

CaptureFile::~CaptureFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool CaptureFile::open()
{
    int lastError = ENOENT;
    for (const std::string& folder : CaptureFolders()) {
        fd_ = UnnamedFile(folder);
        if (fd_ >= 0)
            break;
        lastError = errno;
    }
    if (fd_ < 0) {
        error_ = lastError;
        return false;
    }
    return true;
}

bool CaptureFile::append(std::span<const uint8_t> data)
{
    if (failed())
        return false;
    if (data.empty())
        return true;
    if (fd_ < 0 && !open())
        return false;
    if (!buffer_)
        buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kCaptureWriteBuffer);
    uint64_t held = size_;
    while (!data.empty()) {
        // The flush waits until more data needs room, so after a non-empty append the last octet
        // is still in memory, where last and replaceLast reach it without a system call.
        if (buffered_ == kCaptureWriteBuffer && !flush()) {
            size_ = held;  // what this call buffered is lost with the failed write
            return false;
        }
        size_t amount = std::min(data.size(), kCaptureWriteBuffer - buffered_);
        std::memcpy(buffer_.get() + buffered_, data.data(), amount);
        buffered_ += amount;
        size_ += amount;
        data = data.subspan(amount);
    }
    return true;
}

std::optional<uint8_t> CaptureFile::last() const
{
    if (size_ == 0)
        return std::nullopt;
    if (buffered_ > 0)
        return buffer_[buffered_ - 1];
    // With nothing buffered, the file holds all size_ octets: for a size of 10 the last is at
    // offset 9.
    uint8_t octet = 0;
    if (::pread(fd_, &octet, 1, static_cast<off_t>(size_ - 1)) != 1)
        return std::nullopt;
    return octet;
}

bool CaptureFile::replaceLast(uint8_t octet)
{
    if (size_ == 0 || failed())
        return false;
    if (buffered_ > 0) {
        buffer_[buffered_ - 1] = octet;
        return true;
    }
    // pwrite leaves the file position alone, so the next flush still continues at the end.
    if (::pwrite(fd_, &octet, 1, static_cast<off_t>(size_ - 1)) == 1)
        return true;
    error_ = errno != 0 ? errno : EIO;
    return false;
}

bool CaptureFile::flush()
{
    if (failed())
        return false;
    if (buffered_ == 0)
        return true;
    if (!WriteAll(fd_, buffer_.get(), buffered_)) {
        error_ = errno;
        return false;
    }
    // size_ stays as it is, since append already counted these octets.
    buffered_ = 0;
    return true;
}

bool CaptureFile::seal()
{
    bool written = flush();
    buffer_.reset();
    return written;
}

long CaptureFile::sendTo(int s, uint64_t offset, size_t count)
{
    // sendfile sees only what is in the file. It advances the local offset, not the file position,
    // and may send less than count, so the caller must go on from the returned amount.
    if (!flush()) {
        errno = error_;
        return -1;
    }
    if (offset >= size_ || count == 0)
        return 0;
    auto at = static_cast<off_t>(offset);
    for (;;) {
        ssize_t sent = ::sendfile(s, fd_, &at, count);
        if (sent >= 0 || errno != EINTR)
            return sent;
    }
}

std::string CaptureFile::contents()
{
    std::string all;
    if (!flush() || fd_ < 0)
        return all;
    all.resize(static_cast<size_t>(size_));
    size_t done = 0;
    while (done < all.size()) {
        ssize_t got = ::pread(fd_, all.data() + done, all.size() - done, static_cast<off_t>(done));
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    // A failed or early-ending read shortens the result to the octets actually read.
    all.resize(done);
    return all;
}
