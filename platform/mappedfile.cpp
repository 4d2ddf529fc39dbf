// Files mapped into memory shared between processes.
#include "platform/mappedfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd.h"

namespace {

// The size of the file open on `fd`; -1 when it cannot be known.
off_t FileSize(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_size : -1;
}

// Takes the blocks of the first `size` octets of the file open on `fd` on its filesystem (growing
// it with zeros when shorter). Returns true, or false with errno set (ENOSPC: no room).
bool Allocate(int fd, off_t size)
{
    const int error = ::posix_fallocate(fd, 0, size);
    errno = error;
    return error == 0;
}

// Maps `size` octets of the file open on `fd`, shared. Returns the memory, or null (errno set).
void* MapWhole(int fd, size_t size, int protection)
{
    void* data = ::mmap(nullptr, size, protection, MAP_SHARED, fd, 0);
    return data == MAP_FAILED ? nullptr : data;
}

}  // namespace

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept
{
    if (this != &other) {
        if (data_ != nullptr)
            ::munmap(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

MappedFile::~MappedFile()
{
    if (data_ != nullptr)
        ::munmap(data_, size_);
}

MappedFile MappedFile::Shared(const std::string& path, size_t size, mode_t mode,
                              const std::function<bool(std::span<const std::byte>)>& isSetUp,
                              const std::function<void(std::span<std::byte>)>& setUp)
{
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd.IsOpen())
        return {};
    // The descriptor is this call's own, so its lock also keeps out the processes that share a
    // mapping of the file with this one.
    const off_t want = static_cast<off_t>(size);
    MappedFile map;
    // Every block of the file is taken on the disk before it is mapped: a page of a mapping that
    // the filesystem has no room for would end the process writing it (SIGBUS) once the disk is
    // full, where a write would only fail.
    if (FileSize(fd.Get()) == want && Allocate(fd.Get(), want)) {
        map = MappedFile(MapWhole(fd.Get(), size, PROT_READ | PROT_WRITE), size);
        if (map.IsOpen() && isSetUp(map.Bytes()))
            return map;
    }
    if (::flock(fd.Get(), LOCK_EX) != 0)
        return {};
    const off_t length = FileSize(fd.Get());
    if (length > want) {
        errno = EINVAL;
        return {};
    }
    if (length < 0 || !Allocate(fd.Get(), want))
        return {};
    if (!map.IsOpen())
        map = MappedFile(MapWhole(fd.Get(), size, PROT_READ | PROT_WRITE), size);
    if (!map.IsOpen())
        return {};
    // A file not set up is set up from the zeros the filesystem gives it once cut back to nothing,
    // so that no page of the mapping is touched but those `setUp` writes: the pages touched stay
    // in each process's resident memory.
    if (!isSetUp(map.Bytes())) {
        if (::ftruncate(fd.Get(), 0) != 0 || !Allocate(fd.Get(), want))
            return {};
        setUp(map.Bytes());
    }
    const bool setUpNow = isSetUp(map.Bytes());
    // Let go of explicitly: the mapping keeps the open file, and with it the lock, past the close.
    ::flock(fd.Get(), LOCK_UN);
    if (!setUpNow) {
        errno = EINVAL;
        return {};
    }
    return map;
}

MappedFile MappedFile::ForReading(const std::string& path, size_t size)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.IsOpen())
        return {};
    if (FileSize(fd.Get()) != static_cast<off_t>(size)) {
        errno = EINVAL;
        return {};
    }
    return MappedFile(MapWhole(fd.Get(), size, PROT_READ), size);
}

FileLock::FileLock(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW))
{
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

FileLock::~FileLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}
