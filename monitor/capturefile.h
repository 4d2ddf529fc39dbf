// The file that holds a job captured from a monitored port until it is sent: an unnamed
// temporary file (O_TMPFILE), so nothing is left behind when the job ends or the program
// dies. Octets are gathered in a buffer of kCaptureWriteBuffer and written in large writes,
// so storing a packet costs no system call; a job without data makes no file, and a sealed
// (complete) job keeps no buffer. The file's blocks are reserved ahead of those writes: a
// write into reserved blocks costs the file system much less than one that must first find
// room (a 100 MiB job is captured in about three quarters of the time); a sealed job gives back
// what lies beyond its end. The file is sent from the kernel's page cache with sendfile.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/fd.h"

constexpr size_t kCaptureWriteBuffer = 256 * 1024;
// The most the file's blocks are reserved ahead of its end: as far as the job has come, at
// least one write buffer.
constexpr uint64_t kCaptureReserveStep = 16 * 1024 * 1024;

// The folders a captured job may be kept in, in the order they are tried: $TMPDIR when set,
// the spooler directory, /tmp. The first that takes an unnamed file is used.
std::vector<std::string> CaptureFolders();

class CaptureFile {
public:
    // The file is closed when this goes, which ends it: it has no name.
    CaptureFile() = default;

    // Appends `data` after what the file holds. Returns false, storing nothing, once the
    // file could not be made or written (Error() tells why).
    bool Append(std::span<const uint8_t> data);
    // The octets held, buffered ones included.
    uint64_t Size() const { return size_; }
    // The last octet held; none while empty.
    std::optional<uint8_t> Last() const;
    // Rewrites the last octet held with `octet`; the file must not be empty. Returns false
    // when the write failed.
    bool ReplaceLast(uint8_t octet);
    // Writes the buffered octets to the file. Returns false when that failed.
    bool Flush();
    // Writes the buffered octets out and releases the buffer and the blocks reserved beyond the
    // end, for a job that is complete and may wait long to be sent. Returns false when the
    // write failed.
    bool Seal();
    // True once making or writing the file failed; Error() is its errno.
    bool Failed() const { return error_ != 0; }
    int Error() const { return error_; }

    // Sends up to `count` octets from `offset` on on socket `s` (flushed first). Returns the
    // octets sent, 0 when nothing is left from `offset`, -1 on failure (errno set).
    long SendTo(int s, uint64_t offset, size_t count);
    // The octets written out to the file, which no later store changes while the job is
    // captured (a CR that a split CR LF turns into LF is always still in the buffer).
    uint64_t Written() const { return size_ - buffered_; }
    // Sends up to `count` octets of the file from `offset` on socket `s`, without flushing:
    // another thread may send octets below Written() while the capture goes on. Returns the
    // octets sent, -1 on failure (errno set).
    long SendWritten(int s, uint64_t offset, size_t count) const;
    // Everything held, as one string.
    std::string Contents();
    // The descriptor of the file, -1 while none was made.
    int Descriptor() const { return fd_.Get(); }

private:
    bool Open();
    // Before the write of a full buffer: reserves the file's blocks ahead of its end, unless
    // the file system refused that once.
    void Reserve();
    // Gives back the blocks reserved beyond the end.
    void ReleaseReserve();

    UniqueFd fd_;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t buffered_ = 0;
    uint64_t size_ = 0;  // written and buffered
    int error_ = 0;
    uint64_t reserved_ = 0;  // the file's blocks are reserved up to here
    bool reserveRefused_ = false;
};
