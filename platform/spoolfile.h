// Spool files: the files of a received job on disk. A file is made unnamed (O_TMPFILE) in a
// folder, so nothing of it is left behind when the process ends before it is named; once its
// job is complete it is given a name (linked) in the job queue folder, and read back from there
// when printing. The free space of the folder's filesystem bounds what a job may hold.
//
// Where the filesystem refuses unnamed files (some overlays do for unprivileged users), the
// file gets a temporary name beginning with kTemporaryPrefix instead (platform/fd), locked
// while it is in use and removed when it goes; RemoveStaleTemporaries clears what a killed
// process left.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "platform/fd.h"

// The beginning of the name of a spool file made where unnamed files are refused.
constexpr const char* kTemporaryPrefix = ".tmp-";

// What one receive from a socket straight into a spool file gave.
struct SocketIntake {
    enum class End {
        Taken,          // `octets` (at least 1) were received and appended
        Closed,         // the peer had closed: nothing more will come
        ReceiveFailed,  // the receive failed or timed out (errno set)
        WriteFailed,    // the file could not take what was received (errno set, ENOSPC when full)
    };
    End end = End::Closed;
    size_t octets = 0;
};

// Files at least this large are closed on a thread of their own (SpoolFile::CloseInBackground).
constexpr uint64_t kBackgroundCloseMin = 4 << 20;

// One open spool file. It is moved, never copied; its descriptor is closed when it goes (an
// unnamed file then disappears).
class SpoolFile {
public:
    SpoolFile() = default;

    // A new, empty, unnamed file in folder `dir` (made with its parents when missing). Returns
    // it; check IsOpen() (errno set when not). A small receive (under 64 KiB) into it is
    // copied through memory, a larger one spliced.
    static SpoolFile CreateUnnamed(const std::string& dir);
    // The named file `path`, opened for reading and writing in place. Returns it; check IsOpen().
    static SpoolFile OpenNamed(const std::string& path);

    bool IsOpen() const { return fd_.IsOpen(); }
    int Fd() const { return fd_.Get(); }
    // The octets the file holds.
    uint64_t Size() const { return size_; }

    // Appends `data` behind what the file holds. Returns true, or false with errno set (ENOSPC
    // when the filesystem is full); the file then holds what was written before the failure.
    bool Append(std::span<const char> data);

    // Receives at most `most` octets from the connected socket `socket` (as soon as some have
    // arrived) and appends them, through a pipe in the kernel where the socket allows it.
    // Returns what it gave; after a failed write the file is not to be appended to again.
    SocketIntake AppendFromSocket(int socket, size_t most);

    // Gives the file the name `path` (a new name; an unnamed file keeps its descriptor).
    // Returns true, or false with errno set.
    bool LinkAs(const std::string& path) const;

    // Reads `length` octets from `offset` on into `text`. Returns true, or false with errno set
    // (EIO when the file ends first).
    bool ReadAt(uint64_t offset, uint64_t length, std::string& text) const;

    // Writes `data` over the file's octets from `offset` on (within what it holds). Returns
    // true, or false with errno set.
    bool WriteAt(uint64_t offset, std::span<const char> data) const;

    // Takes the file's exclusive lock without waiting; it is held until the file is closed, and
    // tells other processes that this one owns the file. Returns true when it was taken.
    bool Lock() const;

    // Marks the file as being printed, or no longer (`printing` false), for PrintingMarked to see
    // from any process; the mark goes with the file's close. Returns true when it was set.
    bool MarkPrinting(bool printing) const;
    // Closes the file (an unnamed one then disappears, a temporary name is removed).
    void Close();
    // The same, off the caller's path for a large file: the close of a file whose last name is
    // gone frees its blocks and drops its cached pages, milliseconds of the kernel's work for a
    // file of hundreds of MiB, so a file of kBackgroundCloseMin octets or more is closed on a
    // thread of its own and the caller goes on at once (unless a few are being freed so already:
    // then here).
    void CloseInBackground();

private:
    SpoolFile(UniqueFd fd, uint64_t size, TemporaryName temporary = nullptr)
        : fd_(std::move(fd)), size_(size), temporary_(std::move(temporary))
    {
    }
    bool OpenPipe();
    SocketIntake SpliceFromSocket(int socket, size_t most);
    SocketIntake ReceiveAndWrite(int socket, size_t most);

    UniqueFd fd_;
    uint64_t size_ = 0;
    UniqueFd pipeRead_, pipeWrite_;  // the kernel's buffer between socket and file, made at first use
    bool spliceRefused_ = false;  // the socket cannot be spliced: receive and write instead
    TemporaryName temporary_;  // removed before the file is closed; none for an unnamed file
};

// True when an open spool file of the file at `path` is marked as being printed (MarkPrinting),
// in this process or another.
bool PrintingMarked(const std::string& path);

// Marks a spool file as being printed (SpoolFile::MarkPrinting) while it lives.
class PrintingMark {
public:
    explicit PrintingMark(const SpoolFile& file) : file_(file) { file_.MarkPrinting(true); }
    ~PrintingMark() { file_.MarkPrinting(false); }
    PrintingMark(const PrintingMark&) = delete;
    PrintingMark& operator=(const PrintingMark&) = delete;

private:
    const SpoolFile& file_;
};

// Removes the temporary spool files in folder `dir` that no open spool file holds (left by a
// process that was killed).
void RemoveStaleTemporaries(const std::string& dir);

// A file name that orders spool files by the time it was made: nanoseconds since the epoch in
// 20 digits, "-", the process id, "-", a count within the process.
std::string OrderedSpoolName();

// The room on a filesystem.
struct FilesystemSpace {
    uint64_t free = 0;  // octets an unprivileged writer may still put there
    uint64_t size = 0;  // octets it holds in all
};
// The room on the filesystem of folder `dir` (made with its parents when missing). Returns it;
// all 0 when the folder cannot be examined.
FilesystemSpace SpaceOf(const std::string& dir);
