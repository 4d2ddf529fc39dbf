// The file that holds a job captured from a monitored port until it is sent: an unnamed
// temporary file (O_TMPFILE), so nothing is left behind when the job ends or the program
// dies. Octets are gathered in a buffer of kCaptureWriteBuffer and written in large writes,
// so storing a packet costs no system call; a job without data makes no file, and a sealed
// (complete) job keeps no buffer. The file is sent from the kernel's page cache with sendfile.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

constexpr size_t kCaptureWriteBuffer = 256 * 1024;

// The folders a captured job may be kept in, in the order they are tried: $TMPDIR when set,
// the spooler directory, /tmp. The first that takes an unnamed file is used.
std::vector<std::string> CaptureFolders();

class CaptureFile {
public:
    CaptureFile() = default;
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;
    // Closes the file, which ends it: it never had a name.
    ~CaptureFile();

    // Appends `data` after what the file holds. Returns false, storing nothing, once the
    // file could not be made or written (error() tells why).
    bool append(std::span<const uint8_t> data);
    // The octets held, buffered ones included.
    uint64_t size() const { return size_; }
    // The last octet held; none while empty.
    std::optional<uint8_t> last() const;
    // Rewrites the last octet held with `octet`; the file must not be empty. Returns false
    // when the write failed.
    bool replaceLast(uint8_t octet);
    // Writes the buffered octets to the file. Returns false when that failed.
    bool flush();
    // Writes the buffered octets out and releases the buffer, for a job that is complete and
    // may wait long to be sent. Returns false when the write failed.
    bool seal();
    // True once making or writing the file failed; error() is its errno.
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }

    // Sends up to `count` octets from `offset` on on socket `s` (flushed first). Returns the
    // octets sent, 0 when nothing is left from `offset`, -1 on failure (errno set).
    long sendTo(int s, uint64_t offset, size_t count);
    // Everything held, as one string.
    std::string contents();
    // The descriptor of the file, -1 while none was made.
    int descriptor() const { return fd_; }

private:
    bool open();

    int fd_ = -1;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t buffered_ = 0;
    uint64_t size_ = 0;  // written and buffered
    int error_ = 0;
};
