// What the spooling tests share: a spool folder on a small tmpfs of the test's own (a private
// mount namespace), the spool files this process still holds open, and an exchange with the
// connection handler that the test drives step by step.
#pragma once
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "server/jobstore.h"
#include "server/printerstate.h"
#include "server_support.h"

namespace vanttest {

// Mounts a tmpfs of `size` (as tmpfs's size= option says it, "8m") on the folder `path`, in a
// mount namespace of this process's own. Returns "" on success, else why not (skip the test).
inline std::string MountPrivateTmpfs(const std::string& path, const std::string& size)
{
    if (::unshare(CLONE_NEWNS) != 0)
        return std::string("unshare: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mount --make-rprivate: ") + std::strerror(errno);
    ::mkdir(path.c_str(), 0755);
    if (::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
        return std::string("mount tmpfs: ") + std::strerror(errno);
    return "";
}

// The descriptors of this process that lead into the folder `dir` (an unnamed spool file's
// leads there too, as "dir/#123 (deleted)"), but for those of the job queue's index, which the
// process keeps open. Returns how many there are.
inline int OpenFilesUnder(const std::string& dir)
{
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code unreadable;
        std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
        if (!unreadable && target.rfind(dir + "/", 0) == 0 &&
            std::filesystem::path(target).filename().string().rfind("queue.index", 0) != 0)
            ++count;
    }
    return count;
}

// Queues a job of `owner` named `file` with data `data` for `device`, as a worker queues a job it
// received. Returns the job, which holds its file.
inline JobQueueEntry QueueJob(const std::string& owner, const std::string& file, const std::string& data,
                              const std::string& device = "LPT1")
{
    JobQueueEntry job = NewJob(ServerSettings {});
    CopyField(job.Queue, device);
    const std::string control = "Hpc1\nP" + owner + "\nN" + file + "\nldfA001pc1\n";
    job.ControlFile.Chain.Append(control);
    job.ControlFile.Size = control.size();
    job.DataFile.Spool = SpoolFile::CreateUnnamed(JobQueueDirectory());
    EXPECT_TRUE(job.DataFile.Spool.Append(data));
    job.DataFile.Size = job.DataFile.Received = data.size();
    EXPECT_TRUE(EnqueueJob(job));
    return job;
}

// Leaves a job of `owner` named `file` with data `data` for `device` in the job queue, failed, as a
// vant serving one connection (the socket unit's vant 3) leaves it when the device takes
// nothing. Returns its file in the queue.
inline std::string LeaveFailedJob(const std::string& owner, const std::string& file, const std::string& data,
                                  const std::string& device = "LPT1")
{
    JobQueueEntry job = QueueJob(owner, file, data, device);
    MarkJobFailed(job);
    NoteFailedJobReason(job.Queued.Path, "Error printing Data File: the device took no data for 60 s");
    return job.Queued.Path;
}

// The time column of vant's job `number` in the reports, as its queue file gives it ("" when
// it is not queued).
inline std::string QueuedTimeOf(unsigned number)
{
    for (const std::string& path : AllJobPaths())
        if (QueuedJobNumber(path) == number)
            return StateTime(std::chrono::system_clock::to_time_t(QueuedTime(path)));
    return "";
}

// The names in the folder `dir` (none when it does not exist). Returns how many there are.
inline int FilesIn(const std::string& dir)
{
    std::error_code error;
    int count = 0;
    for (auto it = std::filesystem::directory_iterator(dir, error); !error && it != std::filesystem::directory_iterator();
         it.increment(error))
        ++count;
    return count;
}

// A connection handler serving one end of a socket pair while the test sends from the other.
struct SteppedExchange {
    int client = -1;
    std::thread server;
    SteppedExchange()
    {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
            return;
        client = pair[0];
        server = std::thread([fd = pair[1]] { vant(fd, TestSettings); });
    }
    ~SteppedExchange()
    {
        Finish();
    }
    // Sends `data` in pieces of at most `piece` octets, one send each. Returns false when the
    // server stopped taking them.
    bool Send(const std::string& data, size_t piece = SIZE_MAX) const
    {
        for (size_t at = 0; at < data.size();) {
            ssize_t n = ::send(client, data.data() + at, std::min(piece, data.size() - at), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            at += static_cast<size_t>(n);
        }
        return true;
    }
    // Reads exactly `n` octets of replies (fewer when the server closes or the wait ends).
    std::string Replies(size_t n) const
    {
        std::string got;
        while (got.size() < n) {
            pollfd p {client, POLLIN, 0};
            char c;
            if (::poll(&p, 1, harness::kWaitMs) <= 0 || ::read(client, &c, 1) != 1)
                break;
            got += c;
        }
        return got;
    }
    // Ends the client's side, waits for the server and prints the queue as a vant serving one
    // connection does after it. Returns the replies that came after.
    std::string Finish()
    {
        if (client < 0)
            return "";
        ::shutdown(client, SHUT_WR);
        std::string rest = ReadToEnd(client);
        if (server.joinable())
            server.join();
        ::close(client);
        client = -1;
        PrintQueuedJobs(TestSettings);
        return rest;
    }
};

}  // namespace vanttest
