// Spool files over O_TMPFILE and linkat.
#include "platform/spoolfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/spooldir.h"

namespace {

// Received jobs are readable by the server's user alone (their unnamed files are made 0600);
// a folder made for them by its group too.
constexpr mode_t kSpoolFolderMode = 0750;
// 1048576 octets; one splice from the socket takes no more than the pipe can hold.
constexpr int kPipeSize = 1 << 20;            // the pipe between socket and file, asked of the kernel
constexpr size_t kReceivePiece = 256 * 1024;  // octets per receive when the socket cannot be spliced
// Receives smaller than this are copied through memory: for them a pipe costs more than it saves.
constexpr size_t kSpliceMinimum = 64 * 1024;

constexpr uint64_t kFreeStep = 16 << 20;  // octets a file without a name is cut back by at a time
constexpr int kFreeingNice = 19;          // the freeing thread's niceness: the lowest claim on a processor
// At most this many files of a process are freed in the background at once; a further one is
// freed by its caller, so that on a machine too busy for the freeing threads the space of
// printed jobs still comes back as fast as jobs are printed.
constexpr int kMostBackgroundFrees = 4;
std::atomic<int> backgroundFrees {0};  // the files of this process being freed in the background

// Closes `fd`, a file of `size` octets; one that has no name any more is first cut back in steps,
// each a short hold of what the kernel shares between files (its page and block lists), so that
// the freeing never holds up another file's work for long.
void FreeInSteps(UniqueFd& fd, uint64_t size)
{
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kFreeingNice);  // this thread alone: the jobs come first
    struct stat file {};
    if (::fstat(fd.Get(), &file) == 0 && file.st_nlink == 0)
        while (size > 0 && ::ftruncate(fd.Get(), static_cast<off_t>(size -= std::min(size, kFreeStep))) == 0)
            std::this_thread::yield();
    fd.Reset();
    --backgroundFrees;
}

}  // namespace

void SpoolFile::Close()
{
    temporary_.reset();
    fd_.Reset();
    pipeRead_.Reset();
    pipeWrite_.Reset();
    size_ = 0;
}

void SpoolFile::CloseInBackground()
{
    if (size_ >= kBackgroundCloseMin && ++backgroundFrees > kMostBackgroundFrees) {
        --backgroundFrees;  // enough are being freed: this one is freed here
    } else if (size_ >= kBackgroundCloseMin) {
        temporary_.reset();
        try {
            std::thread([fd = std::move(fd_), size = size_]() mutable { FreeInSteps(fd, size); }).detach();
        } catch (const std::system_error&) {
            --backgroundFrees;  // no thread to be had: the close below frees the file here
        }
    }
    Close();
}

SpoolFile SpoolFile::CreateUnnamed(const std::string& dir)
{
    UnnamedFile made = CreateUnnamedFile(dir, kTemporaryPrefix, kSpoolFolderMode);
    if (!made.fd.IsOpen())
        return {};
    SpoolFile file(std::move(made.fd), 0, std::move(made.temporary));
    // The lock marks a named temporary as in use: RemoveStaleTemporaries deletes files with this
    // prefix once it can lock them. The kernel drops the lock when the descriptor's last copy
    // closes, even after a crash.
    if (file.temporary_)
        file.Lock();
    return file;
}

void RemoveStaleTemporaries(const std::string& dir)
{
    DIR* folder = ::opendir(dir.c_str());
    if (folder == nullptr)
        return;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name.rfind(kTemporaryPrefix, 0) != 0)
            continue;
        const std::string path = dir + "/" + name;
        SpoolFile stale = SpoolFile::OpenNamed(path);
        // Lock does not wait, so a temporary that another open file still holds is skipped. The
        // name is removed while `stale` keeps the lock.
        if (stale.IsOpen() && stale.Lock())
            ::unlink(path.c_str());
    }
    ::closedir(folder);
}

SpoolFile SpoolFile::OpenNamed(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.IsOpen())
        return {};
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return {};
    }
    return SpoolFile(std::move(fd), static_cast<uint64_t>(st.st_size));
}

// size_ is both the file's length and the next write offset. After a failure it still counts the
// octets already written, so a partial append stays in the file.
bool SpoolFile::Append(std::span<const char> data)
{
    if (!IsOpen()) {
        errno = EBADF;
        return false;
    }
    while (!data.empty()) {
        ssize_t done = ::pwrite(Fd(), data.data(), data.size(), static_cast<off_t>(size_));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            if (done == 0)
                errno = ENOSPC;
            return false;
        }
        // With 10000 octets and a first write of 4096, size_ grows by 4096 and 5904 octets remain
        // for the next round.
        size_ += static_cast<uint64_t>(done);
        data = data.subspan(static_cast<size_t>(done));
    }
    return true;
}

bool SpoolFile::OpenPipe()
{
    // The pipe is made at the first large receive and kept for later ones until Close.
    if (pipeRead_.IsOpen())
        return true;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return false;
    pipeRead_.Reset(ends[0]);
    pipeWrite_.Reset(ends[1]);
    ::fcntl(pipeWrite_.Get(), F_SETPIPE_SZ, kPipeSize);  // a smaller pipe only costs more calls
    return true;
}

// Moves one piece from socket to pipe, then from pipe to file, without copying it through this
// process's memory. The pipe must be drained before success is reported, since octets left in it
// would come ahead of the next piece.
SocketIntake SpoolFile::SpliceFromSocket(int socket, size_t most)
{
    SocketIntake intake;
    ssize_t got = ::splice(socket, nullptr, pipeWrite_.Get(), nullptr, most, SPLICE_F_MOVE);
    // EINVAL means this pair cannot be spliced. Nothing has left the socket yet, so receiving
    // through memory loses no octets, and the flag spares later calls the attempt.
    if (got < 0 && errno == EINVAL) {
        spliceRefused_ = true;
        return ReceiveAndWrite(socket, most);
    }
    if (got <= 0) {
        intake.end = got == 0 ? SocketIntake::End::Closed : SocketIntake::End::ReceiveFailed;
        return intake;
    }
    for (size_t left = static_cast<size_t>(got); left > 0;) {
        // Passing an explicit offset makes splice write at size_ and leaves the descriptor's own
        // position alone, as pwrite does in Append.
        loff_t at = static_cast<loff_t>(size_);
        ssize_t put = ::splice(pipeRead_.Get(), nullptr, Fd(), &at, left, SPLICE_F_MOVE);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            if (put == 0)
                errno = ENOSPC;
            intake.end = SocketIntake::End::WriteFailed;
            return intake;
        }
        size_ += static_cast<uint64_t>(put);
        // If 100000 octets came in and 65536 went out, 34464 are left for the next round.
        left -= static_cast<size_t>(put);
    }
    intake.end = SocketIntake::End::Taken;
    intake.octets = static_cast<size_t>(got);
    return intake;
}

// Makes a single recv, so it may take less than `most`: a request for 1 MiB gets a buffer of
// 262144 octets, and the caller must call again for the rest.
SocketIntake SpoolFile::ReceiveAndWrite(int socket, size_t most)
{
    SocketIntake intake;
    std::vector<char> buffer(std::min(most, kReceivePiece));
    ssize_t got = ::recv(socket, buffer.data(), buffer.size(), 0);
    if (got <= 0) {
        intake.end = got == 0 ? SocketIntake::End::Closed : SocketIntake::End::ReceiveFailed;
        return intake;
    }
    intake.end = Append(std::span<const char>(buffer.data(), static_cast<size_t>(got))) ? SocketIntake::End::Taken
                                                                                        : SocketIntake::End::WriteFailed;
    // This counts what left the socket, even when Append failed; size_ tells how much reached the
    // file.
    intake.octets = static_cast<size_t>(got);
    return intake;
}

SocketIntake SpoolFile::AppendFromSocket(int socket, size_t most)
{
    // A zero `most` is refused because a recv of no octets returns 0, which would be taken for a
    // closed connection.
    if (!IsOpen() || most == 0) {
        errno = EBADF;
        return SocketIntake {SocketIntake::End::WriteFailed, 0};
    }
    // A request for 65536 octets tries the pipe and one for 65535 does not; when no pipe can be
    // made, the copy through memory still works.
    if (most >= kSpliceMinimum && !spliceRefused_ && OpenPipe())
        return SpliceFromSocket(socket, most);
    return ReceiveAndWrite(socket, most);
}

bool SpoolFile::LinkAs(const std::string& path) const
{
    if (!IsOpen()) {
        errno = EBADF;
        return false;
    }
    // The descriptor's entry under /proc names the unnamed file for linkat without the
    // privilege that AT_EMPTY_PATH needs.
    const std::string self = "/proc/self/fd/" + std::to_string(Fd());
    // AT_SYMLINK_FOLLOW links the file behind the /proc entry instead of the entry itself. An
    // existing `path` is not replaced: the call fails with EEXIST.
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Succeeds only with the full length. Asking for 100 octets at offset 950 of a 1000-octet file
// leaves 50 in `text` and returns false with EIO, because pread reports the end as 0 without
// setting errno.
bool SpoolFile::ReadAt(uint64_t offset, uint64_t length, std::string& text) const
{
    text.resize(static_cast<size_t>(length));
    for (size_t done = 0; done < text.size();) {
        ssize_t got = ::pread(Fd(), text.data() + done, text.size() - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            text.resize(done);
            if (got == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

bool SpoolFile::WriteAt(uint64_t offset, std::span<const char> data) const
{
    if (offset + data.size() > size_) {
        errno = EINVAL;
        return false;
    }
    for (size_t done = 0; done < data.size();) {
        ssize_t put = ::pwrite(Fd(), data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

// The lock belongs to the open file description, so a forked child shares it, while a separate
// open of the same file competes for it, even within one process.
bool SpoolFile::Lock() const
{
    return IsOpen() && ::flock(Fd(), LOCK_EX | LOCK_NB) == 0;
}

namespace {

// The region of a spool file whose lock (one of the open file description, F_OFD_SETLK) marks
// it as being printed: its first octet. It is apart from the whole file's flock, which says
// which process owns the job.
struct flock PrintingRegion(short type)
{
    // Zeroing matters beyond the fields set below: the F_OFD_ commands require l_pid to be 0.
    struct flock region {};
    region.l_type = type;
    region.l_whence = SEEK_SET;
    region.l_start = 0;
    region.l_len = 1;
    return region;
}

}  // namespace

bool SpoolFile::MarkPrinting(bool printing) const
{
    // A write lock needs a descriptor that is open for writing.
    struct flock region = PrintingRegion(printing ? F_WRLCK : F_UNLCK);
    return IsOpen() && ::fcntl(Fd(), F_OFD_SETLK, &region) == 0;
}

bool PrintingMarked(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct flock region = PrintingRegion(F_RDLCK);
    // F_OFD_GETLK takes no lock: it asks whether a read lock could be placed and sets l_type to
    // F_UNLCK if so. Any other type means a write lock is held, as MarkPrinting sets it. A file
    // that cannot be opened counts as unmarked.
    return fd.IsOpen() && ::fcntl(fd.Get(), F_OFD_GETLK, &region) == 0 && region.l_type != F_UNLCK;
}

std::string OrderedSpoolName()
{
    static std::atomic<unsigned> count {0};
    auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
    char name[64];
    // Padding the time to 20 digits makes text order follow time order: 1500 ns, process 42 and
    // count 0 give "00000000000000001500-42-0". Process id and count keep names apart when the
    // clock reads the same.
    std::snprintf(name, sizeof name, "%020lld-%d-%u", static_cast<long long>(now.count()), static_cast<int>(::getpid()),
                  count++);
    return name;
}

FilesystemSpace SpaceOf(const std::string& dir)
{
    struct statvfs fs {};
    // A missing folder is created and asked about again; any other failure returns the default
    // value.
    if (::statvfs(dir.c_str(), &fs) != 0 &&
        (errno != ENOENT || !MakeDirectories(dir, kSpoolFolderMode) || ::statvfs(dir.c_str(), &fs) != 0))
        return {};
    // f_bavail leaves out blocks reserved for privileged users. The casts make the products
    // 64-bit: 1000 blocks of 4096 give 4096000 octets.
    return {static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize, static_cast<uint64_t>(fs.f_blocks) * fs.f_frsize};
}
