// Test harness: a private network per test, a throw-away machine folder (ETC with hosts,
// services and the profile), running the real programs with a time limit, and scripted
// servers and clients on loopback. Every wait is bounded, so no test hangs.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace harness {

// Default bound of every wait in the harness.
constexpr int kWaitMs = 10000;

// Moves this process into a network namespace of its own with loopback up (127.0.0.1 and ::1),
// so the printer port 515 and the reserved ports 721-731 belong to this test alone. Call it
// before starting threads. Returns "" on success, else why it could not (the test should skip).
std::string EnterPrivateNetwork();

// Gives the private network's loopback one more address, `address` (IPv4 dotted or IPv6 text),
// so a test can connect from (or listen on) an address outside 127.0.0.0/8. Call it after
// EnterPrivateNetwork. Returns "" on success, else why it could not.
std::string AddLoopbackAddress(const std::string& address);

// Enters the private network or skips the current test with the reason.
#define KEST_REQUIRE_PRIVATE_NETWORK()                                    \
    do {                                                                  \
        std::string why_ = ::harness::EnterPrivateNetwork();              \
        if (!why_.empty())                                                \
            GTEST_SKIP() << "no private network namespace: " << why_;    \
    } while (0)

// The directory of the built programs (build/bin).
std::string BinDir();
std::string Bin(const std::string& program);

// A temporary folder, removed with everything in it at the end.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Writes `content` to `name` inside the folder (parents created). Returns the full path.
    std::string Write(const std::string& name, const std::string& content) const;
    std::string Read(const std::string& name) const;
    std::string Path(const std::string& name) const { return path + "/" + name; }
};

// A machine in a folder: ETC holds hosts ("127.0.0.1 printhost localhost"), services
// ("printer 515/tcp") and kest.ini (empty unless written). Env() gives ETC for a program.
struct Machine {
    TempDir dir;
    Machine();
    std::string Etc() const { return dir.path; }
    std::vector<std::string> Env() const { return {"ETC=" + dir.path}; }
};

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    bool timedout = false;
    std::string out;
    std::string err;
};

struct RunOptions {
    std::vector<std::string> env;  // KEY=VALUE added to (or replacing in) this environment
    std::vector<std::string> unset;  // names removed from the environment
    std::string cwd;
    std::string input;  // written to standard input, then closed
    int timeoutms = kWaitMs;
    uid_t uid = 0;  // nonzero: run as this user (drops root)
};

// Runs argv[0] (a path) with its arguments to its end, or kills it after the time limit.
RunResult Run(const std::vector<std::string>& argv, const RunOptions& options = {});

// A program running in the background; stopped (SIGTERM, then SIGKILL) when destroyed.
class Process {
public:
    Process(const std::vector<std::string>& argv, const RunOptions& options = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    pid_t Pid() const { return pid_; }
    // Waits for the end (at most `timeoutms`, then kills). Returns the result with all output.
    RunResult Wait(int timeoutms = kWaitMs);
    // Stops it with SIGTERM and returns its result.
    RunResult Stop();
    // Output gathered so far (drains the pipes without waiting).
    std::string OutSoFar();
    std::string ErrSoFar();

private:
    void Drain(int waitms);
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::string outbuf_, errbuf_;
    bool done_ = false;
    RunResult result_;
};

// Polls `done` every `pollms` for at most `timeoutms`. Returns true when it held in time.
bool WaitUntil(const std::function<bool()>& done, int timeoutms = kWaitMs, int pollms = 50);
// The number of times `text` holds `part` (not overlapping).
size_t Occurrences(const std::string& text, const std::string& part);
// `text` with every LF turned into CR LF, as a device's text mode prints it.
std::string CrLf(const std::string& text);

// Waits until something listens on `address` (127.0.0.1 unless told) port `port`. Returns true
// when it does in time.
bool WaitForListener(int port, int timeoutms = kWaitMs, const char* address = "127.0.0.1");

// One accepted connection of a scripted server, or a client connection.
class Conn {
public:
    explicit Conn(int fd) : fd_(fd) {}
    ~Conn();
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
    int Fd() const { return fd_; }
    int PeerPort() const;
    // Reads up to and including `delim`; "" when the peer closed first or time ran out.
    std::string ReadLine(char delim = '\n', int timeoutms = kWaitMs);
    // Reads exactly `n` octets; fewer when the peer closed or time ran out.
    std::string ReadN(size_t n, int timeoutms = kWaitMs);
    // Reads until the peer closes (or time runs out).
    std::string ReadAll(int timeoutms = kWaitMs);
    // Counts (and drops) octets until `n` have arrived, the peer closed or a wait for the next
    // piece (1 MiB, or what is left of `n`) outlasted `timeoutms`: a limit on each wait, not on
    // the whole count, which may take long. Returns the count.
    uint64_t Discard(uint64_t n, int timeoutms = kWaitMs);
    bool Send(const std::string& bytes);
    // True when the peer has closed (reads 0 within the time).
    bool PeerClosed(int timeoutms = kWaitMs);
    void Close();

private:
    int fd_;
};

// Connects from `localport` (0: any) to 127.0.0.1:`port`. Returns the fd or -1.
int ConnectTo(int port, int localport = 0);
// Connects from address `source` (null: any), port `localport` (0: any), to `target`:`port`, addresses
// of the test's own network of one family (dotted IPv4, or IPv6 text such as "::1"). Returns
// the fd or -1.
int ConnectFrom(const char* source, const char* target, int port, int localport = 0);
// A socket listening on `address`:`port` (dotted IPv4, or IPv6 text: IPv6 only) with a listen
// queue of `backlog`. Returns the fd or -1.
int ListenOn(const std::string& address, int port, int backlog);

// A server on `address` (127.0.0.1 unless told; "::1" for IPv6) port `port` that runs `script`
// on a thread for each connection, one at a time, until destroyed. `Connections()` counts the
// connections accepted.
class ScriptedServer {
public:
    using Script = std::function<void(Conn&)>;
    ScriptedServer(int port, Script script, const std::string& address = "127.0.0.1");
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;
    int Connections() const { return connections_; }
    bool Listening() const { return listenfd_ >= 0; }

private:
    void Loop();
    int listenfd_ = -1;
    Script script_;
    std::atomic<bool> stop_ {false};
    std::atomic<int> connections_ {0};
    std::thread thread_;
};

// What a recording print server saw of one receive-job connection.
struct ReceivedJob {
    std::string command;                 // the command line, LF included
    std::vector<std::string> subcommands;  // each subcommand line, LF included
    std::map<char, std::string> files;   // '\2' control file, '\3' data file: the octets
    uint64_t datasize = 0;               // data octets seen (also when not kept)
    int peerport = 0;
    bool complete = false;               // the client closed after a full exchange
    std::string trailing;                // what the client sent after the last acknowledgement
                                         // (a lone zero octet from clients that still send one)
};

// A print server that acknowledges every line and file of a receive-job exchange and keeps
// what arrived (data files above `keeplimit` octets are only counted).
class RecordingServer {
public:
    explicit RecordingServer(int port = 515, uint64_t keeplimit = 64 << 20);
    std::vector<ReceivedJob> Jobs();
    // Waits until `n` jobs are complete. Returns true when they are in time.
    bool WaitForJobs(size_t n, int timeoutms = kWaitMs);

private:
    std::mutex lock_;
    std::vector<ReceivedJob> jobs_;
    uint64_t keeplimit_;
    ScriptedServer server_;
};

// A server on 127.0.0.1:`port` whose listen queue is full and never accepts: every further
// connect to it stays unanswered until the connecting side gives up.
class FullListenQueue {
public:
    explicit FullListenQueue(int port = 515);
    ~FullListenQueue();
    FullListenQueue(const FullListenQueue&) = delete;
    FullListenQueue& operator=(const FullListenQueue&) = delete;
    bool Ready() const { return listenfd_ >= 0 && queued_ >= 0; }

private:
    int listenfd_ = -1;
    int queued_ = -1;  // the connection that fills the queue
};

// Holds the reserved ports 721-731 (all of them, or those listed) busy until released.
class PortHog {
public:
    explicit PortHog(std::vector<int> ports = {});
    ~PortHog();
    void Release(int port);

private:
    std::map<int, int> fds_;
};

}  // namespace harness
