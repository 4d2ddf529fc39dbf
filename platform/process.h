// Child processes of a server, memory shared with them, and the signals that stop a server: a
// server serves each connection in a child of its own (a worker), and the children share a few
// counters with it in memory mapped before they start.
#pragma once
#include <pthread.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

// Maps `size` octets, zeroed, shared by this process and every child it starts afterwards.
// They last as long as the processes. Returns the memory; throws std::bad_alloc when none can
// be mapped.
void* MapShared(size_t size);
// Maps `size` octets, zeroed, shared as MapShared's are and held by a descriptor, set in `fd`
// (close-on-exec), that another program this process runs can map again (MapSharedFrom).
// Returns the memory; throws std::bad_alloc when none can be mapped.
void* MapSharedFile(size_t size, int& fd);
// Maps the `size` octets MapSharedFile shared through `fd`. Returns them, or nullptr.
void* MapSharedFrom(int fd, size_t size);
// One T in shared memory (see MapShared), value-initialised; T must work across processes
// (lock-free atomics, plain values).
template <typename T>
T& MakeShared()
{
    return *new (MapShared(sizeof(T))) T();
}

// Makes `lock`, in memory MapShared gave, a lock the processes sharing it take together: robust,
// so that one left by a process that died holding it is taken over (SharedLockHeld).
void InitSharedLock(pthread_mutex_t& lock);
// Holds a lock InitSharedLock made while it lives; the users of what it guards keep that
// consistent at every step, so a lock taken over from a dead holder is made consistent at once.
class SharedLockHeld {
public:
    explicit SharedLockHeld(pthread_mutex_t& lock);
    ~SharedLockHeld();
    SharedLockHeld(const SharedLockHeld&) = delete;
    SharedLockHeld& operator=(const SharedLockHeld&) = delete;

private:
    pthread_mutex_t& lock_;
};

// How a child ended.
struct ChildEnd {
    pid_t pid = -1;
    bool exited = false;  // it exited: `status` holds its exit status
    int status = 0;
    int signal = 0;       // otherwise: the signal that ended it
    bool coreDumped = false;
};

// How a stop signal (SIGTERM, SIGINT) reaches a child.
enum class StopEnds {
    AtOnce,       // it ends the child at once with kWorkerStoppedStatus (nothing of its work is kept)
    AtSafePoint,  // it only makes StopRequested true, for the work to stop at its next safe point
};
// A kind of child a server starts: the name it shows, how a stop ends it, and whether it takes
// connections from the server's listening sockets itself (else it closes them at its start).
struct ChildRole {
    const char* name;
    StopEnds stop;
    bool listens = false;
};

// Names the server's listening sockets: a child whose role does not listen closes them at its
// start, so that only the server and its spares ever hold the server's port, and a server
// started after this one was killed can listen as soon as those have gone.
void SetListeningSockets(const std::vector<int>& sockets);

// A descriptor the server keeps for itself (its end of a child's channel): every child started
// while it is held (StartChild) closes it at its start, so that the other end sees its close
// when the server closes it, whichever children came after. Move-only; closes on going.
class ServerOwnFd {
public:
    ServerOwnFd() = default;
    explicit ServerOwnFd(int fd);
    ServerOwnFd(ServerOwnFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    ServerOwnFd& operator=(ServerOwnFd&& other) noexcept;
    ServerOwnFd(const ServerOwnFd&) = delete;
    ServerOwnFd& operator=(const ServerOwnFd&) = delete;
    ~ServerOwnFd() { Reset(); }
    int Get() const { return fd_; }
    // Closes the descriptor, if one is held.
    void Reset();

private:
    int fd_ = -1;
};

// Starts a child process in `role`: it ends at once when its parent ends (as when the
// parent was killed; a server stopped normally ends its children first), closes the listening
// sockets unless the role listens (SetListeningSockets) and the server's own descriptors
// (ServerOwnFd), catches the
// worker signals (CatchWorkerSignals) with the role's way of taking a stop, shows the role's
// name, then runs `body` and exits with its result; the child never returns into the caller.
// Returns the child's id, or -1 (errno set).
pid_t StartChild(const ChildRole& role, const std::function<int()>& body);
// The next child that has ended, without waiting. Returns it, or nullopt when none has.
std::optional<ChildEnd> ReapChild();
// Waits until child `pid` ends. Returns how it ended.
ChildEnd WaitChild(pid_t pid);
// How long a child killed at the end of a stop is waited for before it is left to the system
// (one that the kernel holds in a device's call).
constexpr unsigned kKilledChildWaitMs = 1000;
// Ends the children `pids`, to which a stop was sent: waits for each until `deadline`, then
// kills the ones still there (SIGKILL) and waits up to kKilledChildWaitMs more for them. Returns
// when each has ended or been left, so that a stop ends in bounded time whatever a child does.
void EndChildrenBy(const std::vector<pid_t>& pids, std::chrono::steady_clock::time_point deadline);
// Sends `signal` to child `pid`. Returns 0, or -1 (errno set).
int SignalChild(pid_t pid, int signal);

// A channel between a server and one child started ahead of its work: a pair of connected
// local sockets, the server's end and the child's, each closed on exec.
struct ChildChannel {
    int server = -1;
    int child = -1;
};
// Makes a channel. Returns it, or one with both ends -1 (errno set).
ChildChannel MakeChildChannel();
// Makes a channel of messages: each SendMessage on one end is received whole, and alone, by one
// ReceiveMessage on the other. Returns it, or one with both ends -1 (errno set).
ChildChannel MakeMessageChannel();
// Sends `message` (at most kLongestMessage octets) on the message channel end `fd`, waiting for
// room. Returns true when it was sent.
bool SendMessage(int fd, const std::string& message);
// The longest message a channel of messages carries.
constexpr size_t kLongestMessage = 64 * 1024;
// What ReceiveMessage found.
enum class MessageNews {
    Message,  // a message: in `message`
    None,     // nothing waits (only without waiting)
    Closed,   // the other end was closed, or the channel failed
};
// Receives the next message on the message channel end `fd` into `message`, waiting for it when
// `wait` (a caught signal ends the wait: None). Returns what it found.
MessageNews ReceiveMessage(int fd, std::string& message, bool wait);

// The name this process shows (in ps, /proc/PID/comm; at most 15 octets).
std::string ProcessName();
// Shows this process under `name` (cut to 15 octets).
void SetProcessName(const std::string& name);

// The server's signals: SIGTERM and SIGINT ask it to stop, SIGCHLD tells that a child ended;
// each of them also ends a wait of WaitForReadable.
void CatchServerSignals();
// True once SIGTERM or SIGINT has arrived (in a server or in a worker).
bool StopRequested();
// Waits until one of `fds` can be read, a caught signal arrives, or `timeoutMs` pass (-1:
// without limit). Returns the index of a readable descriptor, or -1 (a signal, the time, or an
// error). A negative or closed descriptor counts as readable, so that its use reports the error.
int WaitForReadable(const std::vector<int>& fds, int timeoutMs);

// The exit status of a worker that a stop signal ended while its work could be dropped.
constexpr int kWorkerStoppedStatus = 0;
// In a worker (a child started by a server that caught its signals): SIGTERM and SIGINT end the
// process at once with kWorkerStoppedStatus while SetStopEndsWorker(true) holds, and otherwise
// only make StopRequested true, for the work to stop at its next safe point.
void CatchWorkerSignals();
// Whether a stop signal may end the worker at once from now on. Safe at any time. A stop that
// came before a call with true ends the process at once, within the call.
void SetStopEndsWorker(bool endsAtOnce);
