// The captured job's unnamed temporary file.
#include "monitor/capturefile.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/spooldir.h"
#include "platform/trusted.h"

namespace {

constexpr const char* kLastFolder = "/tmp";
constexpr const char* kTemporaryPrefix = ".kestwatch-";  // a file's name while it is made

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

bool CaptureFile::Open()
{
    int lastError = ENOENT;
    for (const std::string& folder : CaptureFolders()) {
        // A file made under a name (where the folder takes no unnamed file) loses it at once.
        fd_ = std::move(CreateUnnamedFile(folder, kTemporaryPrefix).fd);
        if (fd_.IsOpen())
            break;
        lastError = errno;
    }
    if (!fd_.IsOpen()) {
        error_ = lastError;
        return false;
    }
    return true;
}

bool CaptureFile::Append(std::span<const uint8_t> data)
{
    if (Failed())
        return false;
    if (data.empty())
        return true;
    if (!fd_.IsOpen() && !Open())
        return false;
    if (!buffer_)
        buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kCaptureWriteBuffer);
    uint64_t held = size_;
    while (!data.empty()) {
        if (buffered_ == kCaptureWriteBuffer) {
            Reserve();
            if (!Flush()) {
                size_ = held;  // what this call buffered is lost with the failed write
                return false;
            }
        }
        size_t amount = std::min(data.size(), kCaptureWriteBuffer - buffered_);
        std::memcpy(buffer_.get() + buffered_, data.data(), amount);
        buffered_ += amount;
        size_ += amount;
        data = data.subspan(amount);
    }
    return true;
}

std::optional<uint8_t> CaptureFile::Last() const
{
    if (size_ == 0)
        return std::nullopt;
    if (buffered_ > 0)
        return buffer_[buffered_ - 1];
    uint8_t octet = 0;
    if (::pread(fd_.Get(), &octet, 1, static_cast<off_t>(size_ - 1)) != 1)
        return std::nullopt;
    return octet;
}

bool CaptureFile::ReplaceLast(uint8_t octet)
{
    if (size_ == 0 || Failed())
        return false;
    if (buffered_ > 0) {
        buffer_[buffered_ - 1] = octet;
        return true;
    }
    if (::pwrite(fd_.Get(), &octet, 1, static_cast<off_t>(size_ - 1)) == 1)
        return true;
    error_ = errno != 0 ? errno : EIO;
    return false;
}

bool CaptureFile::Flush()
{
    if (Failed())
        return false;
    if (buffered_ == 0)
        return true;
    if (!WriteAll(fd_.Get(), buffer_.get(), buffered_)) {
        error_ = errno;
        return false;
    }
    buffered_ = 0;
    return true;
}

void CaptureFile::Reserve()
{
    if (reserveRefused_ || size_ <= reserved_)
        return;
    // As far ahead as the job has come, within a step: a short job keeps little.
    uint64_t ahead = std::clamp<uint64_t>(size_, kCaptureWriteBuffer, kCaptureReserveStep);
    uint64_t to = size_ + ahead;
    // Beyond the file's end, so its size stays what was written. A file system that cannot,
    // or has no room for the step, is written without.
    if (::fallocate(fd_.Get(), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(reserved_),
                    static_cast<off_t>(to - reserved_)) != 0) {
        reserveRefused_ = true;
        return;
    }
    reserved_ = to;
}

void CaptureFile::ReleaseReserve()
{
    // A truncation to the size it has frees the blocks beyond the end (a hole punched there
    // would not: the file systems stop a punch at the end).
    if (reserved_ > size_) {
        (void)!::ftruncate(fd_.Get(), static_cast<off_t>(size_));
        reserved_ = size_;
    }
}

bool CaptureFile::Seal()
{
    bool written = Flush();
    buffer_.reset();
    ReleaseReserve();
    return written;
}

long CaptureFile::SendTo(int s, uint64_t offset, size_t count)
{
    if (!Flush()) {
        errno = error_;
        return -1;
    }
    if (offset >= size_ || count == 0)
        return 0;
    return SendWritten(s, offset, count);
}

long CaptureFile::SendWritten(int s, uint64_t offset, size_t count) const
{
    auto at = static_cast<off_t>(offset);
    for (;;) {
        ssize_t sent = ::sendfile(s, fd_.Get(), &at, count);
        if (sent >= 0 || errno != EINTR)
            return sent;
    }
}

std::string CaptureFile::Contents()
{
    std::string all;
    if (!Flush() || !fd_.IsOpen())
        return all;
    all.resize(static_cast<size_t>(size_));
    size_t done = 0;
    while (done < all.size()) {
        ssize_t got = ::pread(fd_.Get(), all.data() + done, all.size() - done, static_cast<off_t>(done));
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    all.resize(done);
    return all;
}
