// Descriptors the code owns, whole writes to a descriptor, and unnamed files: the pieces the
// output devices, the spool files and the capture files share.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

// A write to a descriptor that takes no octet for this long fails (ETIMEDOUT): a printer that
// stopped, or a FIFO whose reader never reads, cannot hold its writer for ever.
constexpr unsigned kDeviceStallMs = 60 * 1000;

// One open descriptor, closed when it goes. It is moved, never copied.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    bool IsOpen() const { return fd_ >= 0; }
    int Get() const { return fd_; }
    // Gives the descriptor up without closing it. Returns it (-1 when none was held).
    int Release() { return std::exchange(fd_, -1); }
    // Closes the descriptor held, if any, and holds `fd` instead.
    void Reset(int fd = -1);
    // Closes the descriptor. Returns 0, or the errno value of the close (EBADF when none was
    // held).
    int Close();

private:
    int fd_ = -1;
};

// Writes all of `len` octets at `data` to descriptor `fd`, again after an interruption; a
// descriptor that does not block is waited for at most `stallMs` each time it has no room.
// Returns true, or false with errno set (EIO when the descriptor took nothing, ETIMEDOUT when
// it had no room for that long).
bool WriteAll(int fd, const void* data, size_t len, unsigned stallMs = kDeviceStallMs);
// The same, calling `waitForRoom` with the octets written so far each time the descriptor has
// no room; it returns false (errno set) to give up.
bool WriteAll(int fd, const void* data, size_t len, const std::function<bool(size_t written)>& waitForRoom);

// Waits until `fd` (which does not block) can take octets again, at most `stallMs`. Returns
// true, or false with errno set (ETIMEDOUT when it took nothing for that long).
bool WaitForRoom(int fd, unsigned stallMs);

// Removes a temporary file's name from its folder when it goes.
struct RemoveName {
    void operator()(const std::string* path) const;
};
using TemporaryName = std::unique_ptr<const std::string, RemoveName>;

// A new, empty file for reading and writing (mode 0600), without a name unless the folder
// refused one.
struct UnnamedFile {
    UniqueFd fd;
    // Set when the folder's filesystem refused an unnamed file: the file was made under a
    // temporary name instead, which it keeps until this goes (or the caller lets it go).
    TemporaryName temporary;
};
// A new file in folder `dir`: unnamed (O_TMPFILE) where the filesystem allows it; where it
// refuses one (some overlays do for unprivileged users, some filesystems always), a file of a
// new name beginning with `prefix`. A missing folder is made with its parents, with
// `folderMode`, when that is given. Returns it; its fd is not open on failure (errno set).
UnnamedFile CreateUnnamedFile(const std::string& dir, const std::string& prefix,
                              std::optional<mode_t> folderMode = std::nullopt);
