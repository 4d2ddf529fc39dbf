// Workers, shared memory and the server's signals, over fork, mmap, waitpid and a pipe that
// the signal handlers write to (so a wait in poll ends at once, whenever the signal comes).
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>
#include <utility>

namespace {

volatile sig_atomic_t stopRequested = 0;
volatile sig_atomic_t stopEndsWorker = 0;
int wakeRead = -1;   // the read end of the pipe the handlers write to
int wakeWrite = -1;
pid_t startingParent = -1;  // the process that started this one with StartChild

void ServerSignal(int signal)
{
    int saved = errno;
    if (signal != SIGCHLD)
        stopRequested = 1;
    if (wakeWrite >= 0) {
        char octet = 0;
        (void)!::write(wakeWrite, &octet, 1);  // a full pipe already wakes the waiter
    }
    errno = saved;
}

void WorkerSignal(int /*signal*/)
{
    if (stopEndsWorker)
        ::_exit(kWorkerStoppedStatus);
    stopRequested = 1;
}

void Handle(int signal, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

ChildEnd Describe(pid_t pid, int status)
{
    ChildEnd end;
    end.pid = pid;
    if (WIFEXITED(status)) {
        end.exited = true;
        end.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
        end.coreDumped = WCOREDUMP(status);
    }
    return end;
}

// The server's listening sockets, which its children close unless they listen.
std::vector<int>& ListeningSockets()
{
    static std::vector<int> sockets;
    return sockets;
}

// The descriptors of ServerOwnFd held now, which each child closes.
std::vector<int>& ServerOwnDescriptors()
{
    static std::vector<int> fds;
    return fds;
}

// Makes this process (a child) end at once when its parent ends.
void EndWithParent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != startingParent)  // it ended before the request was made
        ::_exit(kWorkerStoppedStatus);
}

}  // namespace

ServerOwnFd::ServerOwnFd(int fd) : fd_(fd)
{
    if (fd_ >= 0)
        ServerOwnDescriptors().push_back(fd_);
}

ServerOwnFd& ServerOwnFd::operator=(ServerOwnFd&& other) noexcept
{
    if (this != &other) {
        Reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void ServerOwnFd::Reset()
{
    if (fd_ < 0)
        return;
    std::erase(ServerOwnDescriptors(), fd_);
    ::close(fd_);
    fd_ = -1;
}

void SetListeningSockets(const std::vector<int>& sockets)
{
    ListeningSockets() = sockets;
}

void InitSharedLock(pthread_mutex_t& lock)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&lock, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

SharedLockHeld::SharedLockHeld(pthread_mutex_t& lock) : lock_(lock)
{
    if (pthread_mutex_lock(&lock_) == EOWNERDEAD)
        pthread_mutex_consistent(&lock_);
}

SharedLockHeld::~SharedLockHeld()
{
    pthread_mutex_unlock(&lock_);
}

void* MapShared(size_t size)
{
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    return memory;
}

void* MapSharedFile(size_t size, int& fd)
{
    fd = ::memfd_create("vant shared", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0)
        throw std::bad_alloc();
    void* memory = MapSharedFrom(fd, size);
    if (memory == nullptr)
        throw std::bad_alloc();
    return memory;
}

void* MapSharedFrom(int fd, size_t size)
{
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

pid_t StartChild(const ChildRole& role, const std::function<int()>& body)
{
    std::fflush(nullptr);  // nothing buffered before the start is written twice
    startingParent = ::getpid();
    pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    EndWithParent();
    if (!role.listens)
        for (int s : ListeningSockets())
            ::close(s);
    for (int fd : ServerOwnDescriptors())
        ::close(fd);
    ServerOwnDescriptors().clear();  // this process's copies are gone, and are no descriptors of its own
    CatchWorkerSignals();
    SetStopEndsWorker(role.stop == StopEnds::AtOnce);
    SetProcessName(role.name);
    int status = body();
    std::fflush(nullptr);
    ::_exit(status);
}

std::optional<ChildEnd> ReapChild()
{
    int status = 0;
    pid_t pid;
    do
        pid = ::waitpid(-1, &status, WNOHANG);
    while (pid < 0 && errno == EINTR);
    if (pid <= 0)
        return std::nullopt;
    return Describe(pid, status);
}

ChildEnd WaitChild(pid_t pid)
{
    int status = 0;
    pid_t got;
    do
        got = ::waitpid(pid, &status, 0);
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return ChildEnd {pid, true, 0, 0, false};  // already reaped elsewhere
    return Describe(got, status);
}

void EndChildrenBy(const std::vector<pid_t>& pids, std::chrono::steady_clock::time_point deadline)
{
    constexpr auto kLook = std::chrono::milliseconds(10);
    // Whether child `pid` has ended by `until`, looking every kLook.
    auto endedBy = [kLook](pid_t pid, std::chrono::steady_clock::time_point until) {
        for (;;) {
            int status = 0;
            pid_t got = ::waitpid(pid, &status, WNOHANG);
            if (got == pid || (got < 0 && errno != EINTR))
                return true;  // ended, or no child of ours (reaped already)
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(kLook);
        }
    };
    std::vector<pid_t> left;
    for (pid_t pid : pids)
        if (!endedBy(pid, deadline))
            left.push_back(pid);
    for (pid_t pid : left)
        ::kill(pid, SIGKILL);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kKilledChildWaitMs);
    for (pid_t pid : left)
        endedBy(pid, until);
}

int SignalChild(pid_t pid, int signal)
{
    return ::kill(pid, signal);
}

ChildChannel MakeChildChannel()
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return {};
    return {ends[0], ends[1]};
}

ChildChannel MakeMessageChannel()
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return {};
    return {ends[0], ends[1]};
}

bool SendMessage(int fd, const std::string& message)
{
    if (message.size() > kLongestMessage)
        return false;
    ssize_t sent;
    do
        sent = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(message.size());
}

MessageNews ReceiveMessage(int fd, std::string& message, bool wait)
{
    message.resize(kLongestMessage);
    const ssize_t got = ::recv(fd, message.data(), message.size(), wait ? 0 : MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        message.clear();
        return MessageNews::None;
    }
    if (got <= 0) {
        message.clear();
        return MessageNews::Closed;
    }
    message.resize(static_cast<size_t>(got));
    return MessageNews::Message;
}

std::string ProcessName()
{
    char name[16] {};
    ::prctl(PR_GET_NAME, name);
    return name;
}

void SetProcessName(const std::string& name)
{
    ::prctl(PR_SET_NAME, name.substr(0, 15).c_str());
}

void CatchServerSignals()
{
    if (wakeRead < 0) {
        int ends[2];
        if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
            wakeRead = ends[0];
            wakeWrite = ends[1];
        }
    }
    Handle(SIGTERM, ServerSignal);
    Handle(SIGINT, ServerSignal);
    Handle(SIGCHLD, ServerSignal);
}

bool StopRequested()
{
    return stopRequested != 0;
}

int WaitForReadable(const std::vector<int>& fds, int timeoutMs)
{
    std::vector<pollfd> waits;
    for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i] < 0)
            return static_cast<int>(i);  // no descriptor: its use reports the error
        waits.push_back(pollfd {fds[i], POLLIN, 0});
    }
    if (wakeRead >= 0)
        waits.push_back(pollfd {wakeRead, POLLIN, 0});
    int ready = ::poll(waits.data(), waits.size(), timeoutMs);
    if (wakeRead >= 0 && ready > 0 && waits.back().revents != 0) {
        char drain[64];
        while (::read(wakeRead, drain, sizeof drain) > 0) {
        }
    }
    if (ready <= 0)
        return -1;
    for (size_t i = 0; i < fds.size(); ++i)
        if (waits[i].revents != 0)
            return static_cast<int>(i);
    return -1;
}

void CatchWorkerSignals()
{
    if (wakeRead >= 0) {
        ::close(wakeRead);
        ::close(wakeWrite);
        wakeRead = wakeWrite = -1;
    }
    // A stop that reached this process before its handlers were set (or the server's own,
    // inherited) is kept: the worker stops at its first safe point, or at once.
    Handle(SIGTERM, WorkerSignal);
    Handle(SIGINT, WorkerSignal);
    ::signal(SIGCHLD, SIG_DFL);
}

void SetStopEndsWorker(bool endsAtOnce)
{
    stopEndsWorker = endsAtOnce ? 1 : 0;
    if (endsAtOnce && stopRequested)
        ::_exit(kWorkerStoppedStatus);
}
