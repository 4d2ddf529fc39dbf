// A file of fixed size mapped into memory and shared by every process that maps it: what one
// process writes there the others see at once, and it stays in the file when they end, killed or
// not (the kernel writes the pages back). Counters kept this way cost no system call to change.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <utility>

// One mapping of a whole file, unmapped when it goes. It is moved, never copied.
class MappedFile {
public:
    MappedFile() = default;
    MappedFile(MappedFile&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
    {
    }
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    bool IsOpen() const { return data_ != nullptr; }
    std::span<std::byte> Bytes() const { return {static_cast<std::byte*>(data_), size_}; }

    // Maps file `path` of `size` octets for reading and writing (made with `mode` when missing,
    // never through a link), each of its blocks taken on the disk first, so that no write to the
    // mapping can meet a full disk. A file that is shorter, or that `isSetUp` does not accept, is
    // made `size` zeros and handed to `setUp` under an exclusive lock on the file, which
    // every other process's set-up waits for; a file that `isSetUp` accepts is mapped without
    // the lock. Returns the mapping; one that is not IsOpen() (errno set) when the file cannot be
    // made, have its blocks (ENOSPC) or be mapped, is longer than `size`, or is still not
    // accepted after `setUp` (EINVAL).
    static MappedFile Shared(const std::string& path, size_t size, mode_t mode,
                             const std::function<bool(std::span<const std::byte>)>& isSetUp,
                             const std::function<void(std::span<std::byte>)>& setUp);
    // Maps file `path` for reading only, when it has exactly `size` octets. Returns the mapping;
    // one that is not IsOpen() (errno set) otherwise.
    static MappedFile ForReading(const std::string& path, size_t size);

private:
    MappedFile(void* data, size_t size) : data_(data), size_(size) {}
    void* data_ = nullptr;
    size_t size_ = 0;
};

// An exclusive lock on file `path` (flock), held while it lives, on a descriptor of its own: it
// also keeps out the processes that share a descriptor or a mapping of the file with this one.
class FileLock {
public:
    explicit FileLock(const std::string& path);
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();
    // True when the lock is held (false when the file cannot be opened).
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};
