// Test harness: private network, machine folder, program runner, scripted peers.
#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef KEST_BIN_DIR
// A relative default: unless the build defines KEST_BIN_DIR, the programs are found only from a
// working directory that holds build/bin.
#define KEST_BIN_DIR "build/bin"
#endif

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

// The most octets Discard asks for at a time.
constexpr int kDiscardPiece = 1 << 20;

// Milliseconds until `deadline`, never negative, because poll takes a negative timeout as "wait
// for ever". Part milliseconds are cut off, so 0.9 ms left counts as 0.
int MsLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
    return static_cast<bool>(out);
}

// Reads the interface's flags, adds to them and writes them back, so the flags already set
// survive. The socket carries no traffic; it is only the handle the ioctls need. Returns "" or the
// step that failed.
std::string BringLoopbackUp()
{
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return std::string("socket: ") + std::strerror(errno);
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::string why;
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0)
        why = std::string("SIOCGIFFLAGS: ") + std::strerror(errno);
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    if (why.empty() && ::ioctl(fd, SIOCSIFFLAGS, &request) != 0)
        why = std::string("SIOCSIFFLAGS: ") + std::strerror(errno);
    ::close(fd);
    return why;
}

// Adds the IPv4 `address` to loopback under an alias label of its own, as a host address.
// Returns "" or why it could not.
std::string AddLoopbackAddress4(const in_addr& address)
{
    // Counts up over the whole process, so successive calls get lo:1, lo:2 and so on; reusing a
    // label would replace the address set under it before.
    static int aliases = 0;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string("socket: ") + std::strerror(errno);
    ifreq request {};
    std::snprintf(request.ifr_name, IFNAMSIZ, "lo:%d", ++aliases);
    auto* at = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
    at->sin_family = AF_INET;
    at->sin_addr = address;
    std::string why;
    if (::ioctl(fd, SIOCSIFADDR, &request) != 0)
        why = std::string("SIOCSIFADDR: ") + std::strerror(errno);
    at->sin_addr.s_addr = INADDR_BROADCAST;  // the netmask /32
    if (why.empty() && ::ioctl(fd, SIOCSIFNETMASK, &request) != 0)
        why = std::string("SIOCSIFNETMASK: ") + std::strerror(errno);
    ::close(fd);
    return why;
}

// Adds the IPv6 `address` to loopback as a /128. Returns "" or why it could not.
std::string AddLoopbackAddress6(const in6_addr& address)
{
    // The kernel's request record for an IPv6 interface address (linux/ipv6.h's in6_ifreq).
    struct {
        in6_addr addr;
        uint32_t prefixlen;
        int ifindex;
    } request {address, 128, static_cast<int>(::if_nametoindex("lo"))};
    // The socket's family decides how the kernel reads SIOCSIFADDR: on an AF_INET6 socket it
    // expects the record above, not an ifreq.
    int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string("socket: ") + std::strerror(errno);
    std::string why;
    if (::ioctl(fd, SIOCSIFADDR, &request) != 0)
        why = std::string("SIOCSIFADDR: ") + std::strerror(errno);
    ::close(fd);
    return why;
}

// Waits until `fd` is readable (or has closed). Returns true in time.
bool Readable(int fd, int timeoutms)
{
    // A hang-up or an error also makes poll return 1, so the caller's next recv reports it. After
    // a signal the wait starts again with the full `timeoutms`. A negative fd is ignored by poll,
    // so a closed Conn just runs out of time.
    pollfd p {fd, POLLIN, 0};
    int rc;
    do
        rc = ::poll(&p, 1, timeoutms);
    while (rc < 0 && errno == EINTR);
    return rc > 0;
}

// Builds the environment of a child: this one, less `unset`, with `env` laid over it.
std::vector<std::string> ChildEnvironment(const RunOptions& options)
{
    // Maps each name to its whole NAME=VALUE entry, so a later entry replaces an earlier one
    // instead of standing beside it. With FOO=1 inherited and FOO=2 in `env`, the child sees only
    // FOO=2. As `unset` is applied before `env`, a name in both ends up set.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        size_t eq = entry.find('=');
        vars[entry.substr(0, eq)] = entry;
    }
    for (const auto& name : options.unset)
        vars.erase(name);
    for (const auto& entry : options.env)
        vars[entry.substr(0, entry.find('='))] = entry;
    std::vector<std::string> result;
    for (auto& [name, entry] : vars)
        result.push_back(entry);
    return result;
}

// Starts `argv` with pipes on its output. Returns the pid (-1 on failure).
pid_t Spawn(const std::vector<std::string>& argv, const RunOptions& options, int* out, int* err, int* in)
{
    int outpipe[2], errpipe[2], inpipe[2];
    // Close-on-exec keeps these ends out of every program started later; a stray copy of a write
    // end would hold off the end-of-file its reader waits for. The dup2 copies on 0, 1 and 2 do
    // not carry the flag, so the child keeps those.
    if (::pipe2(outpipe, O_CLOEXEC) != 0 || ::pipe2(errpipe, O_CLOEXEC) != 0 || ::pipe2(inpipe, O_CLOEXEC) != 0)
        return -1;
    std::vector<std::string> env = ChildEnvironment(options);
    pid_t pid = ::fork();
    // The child becomes leader of a process group of its own, so Wait can kill it together with
    // whatever it started by signalling -pid. Status 126 means the setup failed, 127 that execve
    // did.
    if (pid == 0) {
        ::dup2(inpipe[0], 0);
        ::dup2(outpipe[1], 1);
        ::dup2(errpipe[1], 2);
        ::setpgid(0, 0);
        // The change of folder comes before execve, so a relative argv[0] is looked up from `cwd`.
        // execve does not search PATH either, so argv[0] has to be a path.
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0)
            ::_exit(126);
        // The group goes first: once setuid has given up root, setgid would be refused. The one
        // number serves as both user and group id.
        if (options.uid != 0 && (::setgid(options.uid) != 0 || ::setuid(options.uid) != 0))
            ::_exit(126);
        std::vector<char*> args, envp;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        // execve finds the end of both arrays by their null pointer. The pointers refer to the
        // strings in `argv` and `env`, which must stay unchanged until then.
        args.push_back(nullptr);
        for (const auto& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(outpipe[1]);
    ::close(errpipe[1]);
    ::close(inpipe[0]);
    *out = outpipe[0];
    *err = errpipe[0];
    *in = inpipe[1];
    return pid;
}

void WriteInput(int in, const std::string& input)
{
    // A child that exits without reading its input would otherwise end the test with SIGPIPE;
    // ignored, the write fails with EPIPE and the loop stops. The setting stays for the whole test
    // process. Closing the pipe afterwards gives the child its end-of-file.
    signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    while (done < input.size()) {
        ssize_t n = ::write(in, input.data() + done, input.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(in);
}

// Turns a waitpid status into the shell's form: exit(3) gives 3, death by SIGTERM (15) gives 143.
int DecodeStatus(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

std::string EnterPrivateNetwork()
{
    // A static initialiser runs once per process, so later calls return the first outcome and do
    // not move to another network.
    static std::string outcome = [] {
        if (::unshare(CLONE_NEWNET) != 0) {
            // Not root: a user namespace makes this process root inside, for its own network.
            uid_t uid = ::getuid();
            // Both ids are read before unshare, because inside the new user namespace they have no
            // mapping yet and would read as the overflow id.
            gid_t gid = ::getgid();
            // Both flags go in one call: the kernel makes the user namespace first and lets it own
            // the network, which gives this process the right to configure loopback there.
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
                return std::string("unshare: ") + std::strerror(errno);
            // Has to come before gid_map: the kernel refuses a group map from an unprivileged
            // process until setgroups is denied.
            WriteFile("/proc/self/setgroups", "deny");
            // The fields are id inside, id outside and length: "0 1000 1" makes user 1000 appear
            // as root and maps nobody else.
            WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
            WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        }
        // IPv6 on (a new network normally has it; a system may have turned it off for new
        // ones), so loopback gets ::1 as it comes up.
        WriteFile("/proc/sys/net/ipv6/conf/lo/disable_ipv6", "0");
        return BringLoopbackUp();
    }();
    return outcome;
}

std::string AddLoopbackAddress(const std::string& address)
{
    in_addr v4 {};
    in6_addr v6 {};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return AddLoopbackAddress4(v4);
    if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1)
        return AddLoopbackAddress6(v6);
    return "not an address: " + address;
}

std::string BinDir()
{
    // The macro is expanded when this file is compiled, so the folder is fixed in the test binary.
    return KEST_BIN_DIR;
}

std::string Bin(const std::string& program)
{
    return BinDir() + "/" + program;
}

TempDir::TempDir()
{
    // mkdtemp replaces the X's in place, hence a writable array and not a literal. It makes the
    // folder 0700; the wider mode set below lets a program run under another `uid` read it.
    char pattern[] = "/tmp/kest-test-XXXXXX";
    char* made = ::mkdtemp(pattern);
    path = made != nullptr ? made : "/tmp";
    ::chmod(path.c_str(), 0755);
}

TempDir::~TempDir()
{
    // `path` is /tmp itself when mkdtemp failed, and that must not be removed. The error_code
    // overload keeps remove_all from throwing out of the destructor.
    if (path != "/tmp") {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

std::string TempDir::Write(const std::string& name, const std::string& content) const
{
    std::string full = Path(name);
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    WriteFile(full, content);
    return full;
}

// A file that does not exist reads as "", the same as an empty one, so callers can poll for output
// before it has been created.
std::string TempDir::Read(const std::string& name) const
{
    std::ifstream in(Path(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Machine::Machine()
{
    dir.Write("hosts", "127.0.0.1 printhost localhost\n");
    dir.Write("services", "printer 515/tcp spooler\n");
    dir.Write("kest.ini", "");
}

// The time limit starts once the constructor has started the program and written its input.
RunResult Run(const std::vector<std::string>& argv, const RunOptions& options)
{
    Process process(argv, options);
    return process.Wait(options.timeoutms);
}

Process::Process(const std::vector<std::string>& argv, const RunOptions& options)
{
    int in = -1;
    pid_ = Spawn(argv, options, &out_, &err_, &in);
    if (pid_ < 0) {
        // Keeps Wait, Stop and the destructor away from pid -1, which kill takes as every process
        // it may signal. The result keeps its status of -1.
        done_ = true;
        return;
    }
    WriteInput(in, options.input);
}

Process::~Process()
{
    if (!done_)
        Stop();
}

// Moves output from both pipes into the buffers until `waitms` is over or both have closed. With 0
// it makes a single pass that does not wait and takes at most 64 KiB from each pipe.
void Process::Drain(int waitms)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(waitms);
    char buf[65536];
    do {
        // A closed pipe has fd -1, which poll skips and reports with no events, so the other one
        // can still be read.
        pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        int open = (out_ >= 0) + (err_ >= 0);
        if (open == 0)
            return;
        if (::poll(p, 2, std::min(MsLeft(deadline), 50)) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            int& fd = i == 0 ? out_ : err_;
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? outbuf_ : errbuf_).append(buf, static_cast<size_t>(n));
            } else {
                ::close(fd);
                fd = -1;
            }
        }
    } while (MsLeft(deadline) > 0);
}

RunResult Process::Wait(int timeoutms)
{
    // The pid has been reaped by now and may belong to another process, so it must not be waited
    // for or signalled again.
    if (done_)
        return result_;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutms);
    int status = 0;
    bool ended = false;
    while (!ended) {
        // Draining between the checks matters: a program that filled its pipe would block in write
        // and never end.
        Drain(std::min(MsLeft(deadline), 20));
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            ended = true;
        } else if (MsLeft(deadline) == 0) {
            // The group is killed first, to catch the program's own children, then the pid itself
            // in case it had not yet moved to its group. The status becomes 137 (128 + 9).
            result_.timedout = true;
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            ended = true;
        }
    }
    // Collects what was still in the pipes at the end. It returns early when both close; the bound
    // is for a surviving grandchild that holds a write end open.
    Drain(200);
    if (out_ >= 0)
        ::close(out_);
    if (err_ >= 0)
        ::close(err_);
    out_ = err_ = -1;
    result_.status = DecodeStatus(status);
    result_.out = outbuf_;
    result_.err = errbuf_;
    done_ = true;
    return result_;
}

RunResult Process::Stop()
{
    if (!done_) {
        ::kill(pid_, SIGTERM);
        // SIGTERM goes to the program alone, leaving it to end its own children; if it outlasts
        // the wait, Wait kills the whole group.
        return Wait(kWaitMs);  // well beyond vant's own grace for its printers, on a loaded machine too
    }
    return result_;
}

std::string Process::OutSoFar()
{
    if (!done_)
        Drain(0);
    return outbuf_;
}

std::string Process::ErrSoFar()
{
    if (!done_)
        Drain(0);
    return errbuf_;
}

namespace {

// The socket address of `port` at `address` (dotted IPv4 or IPv6 text) in `at`. Returns its
// length, or 0 when `address` is neither.
socklen_t SocketAddress(const std::string& address, int port, sockaddr_storage& at)
{
    at = sockaddr_storage {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&at);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&at);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        return sizeof *v4;
    }
    if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        return sizeof *v6;
    }
    return 0;
}

// A new stream socket bound to `address`:`port` (with the address reusable, so a port just
// closed can be named again; an IPv6 one for IPv6 only). Returns the fd or -1.
int BoundSocket(const std::string& address, int port)
{
    sockaddr_storage at;
    socklen_t length = SocketAddress(address, port, at);
    if (length == 0)
        return -1;
    int fd = ::socket(at.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Without this an IPv6 wildcard socket could claim the IPv4 port as well, and the two families
    // could not be served separately on one port.
    if (at.ss_family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int ConnectTo(int port, int localport)
{
    return ConnectFrom(localport != 0 ? "127.0.0.1" : nullptr, "127.0.0.1", port, localport);
}

int ConnectFrom(const char* source, const char* target, int port, int localport)
{
    sockaddr_storage remote;
    socklen_t length = SocketAddress(target, port, remote);
    int fd = source != nullptr ? BoundSocket(source, localport) : ::socket(remote.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // An unreadable `target` leaves length 0 and is turned away before connect; a socket already
    // made is closed on every failing path.
    if (fd < 0 || length == 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), length) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

int ListenOn(const std::string& address, int port, int backlog)
{
    int fd = BoundSocket(address, port);
    if (fd >= 0 && ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Each LF gets a CR whatever stands before it, so text that already has CR LF comes out as CR CR
// LF.
std::string CrLf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    // Goes on after the whole match, so "aaaa" holds "aa" twice, not three times. `part` must not
    // be empty, or the search would never advance.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutms, int pollms)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutms);
    for (;;) {
        // Tested before the clock, so `done` runs at least once even with a time of 0. The call
        // can overrun by one `pollms` and the time `done` itself takes.
        if (done())
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollms));
    }
}

bool WaitForListener(int port, int timeoutms, const char* address)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutms);
    do {
        // The probe is a real connection: a ScriptedServer counts it and runs its script on it,
        // which matters to tests that check Connections().
        int fd = ConnectFrom(nullptr, address, port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (MsLeft(deadline) > 0);
    return false;
}

Conn::~Conn()
{
    Close();
}

void Conn::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Makes a second Close, or the destructor after one, do nothing, so a descriptor number reused
    // meanwhile is not closed by mistake.
    fd_ = -1;
}

int Conn::PeerPort() const
{
    // The port sits at the same offset in the IPv4 and IPv6 address records, so this serves both.
    // Returns 0 when there is no peer.
    sockaddr_in peer {};
    socklen_t len = sizeof peer;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &len) != 0)
        return 0;
    return ntohs(peer.sin_port);
}

std::string Conn::ReadLine(char delim, int timeoutms)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutms);
    std::string line;
    char c;
    // Takes one octet at a time so that nothing past the delimiter is consumed; the file that
    // follows a subcommand line is left for ReadN or Discard. The deadline covers the whole line,
    // not each octet.
    while (Readable(fd_, MsLeft(deadline)) && ::recv(fd_, &c, 1, 0) == 1) {
        line += c;
        if (c == delim)
            return line;
    }
    return line;
}

std::string Conn::ReadN(size_t n, int timeoutms)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutms);
    std::string data;
    char buf[65536];
    while (data.size() < n && Readable(fd_, MsLeft(deadline))) {
        // Never asks for more than is missing, so octets beyond `n` stay in the socket for the
        // next read.
        ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - data.size()), 0);
        if (got <= 0)
            break;
        data.append(buf, static_cast<size_t>(got));
    }
    return data;
}

std::string Conn::ReadAll(int timeoutms)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutms);
    std::string data;
    char buf[65536];
    while (Readable(fd_, MsLeft(deadline))) {
        ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
        if (got <= 0)
            break;
        data.append(buf, static_cast<size_t>(got));
    }
    return data;
}

uint64_t Conn::Discard(uint64_t n, int timeoutms)
{
    // Each wait asks for a whole piece (the socket's low-water mark), and the kernel drops the
    // octets without copying them (MSG_TRUNC), so the count keeps pace with any sender. The
    // socket also turns readable with less when its receive memory runs short: the read then
    // takes what is there (MSG_DONTWAIT), since a blocking one would wait for a whole piece the
    // full buffer cannot take, and the sender, its window closed, would wait for ever too.
    static thread_local char buf[kDiscardPiece];
    uint64_t seen = 0;
    while (seen < n) {
        // For 2.5 MiB the pieces are 1 MiB, 1 MiB and 512 KiB. The last must shrink to what is
        // left, or the wait would be for octets that never come.
        int piece = static_cast<int>(std::min<uint64_t>(sizeof buf, n - seen));
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVLOWAT, &piece, sizeof piece);
        if (!Readable(fd_, timeoutms))
            break;
        ssize_t got = ::recv(fd_, buf, static_cast<size_t>(piece), MSG_TRUNC | MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (got <= 0)
            break;
        seen += static_cast<uint64_t>(got);
    }
    // Back to the default of one octet, or a later ReadN(1) for the octet after a file would wait
    // for a whole piece.
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
    return seen;
}

bool Conn::Send(const std::string& bytes)
{
    // MSG_NOSIGNAL turns a write to a closed peer into a false return instead of a SIGPIPE.
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool Conn::PeerClosed(int timeoutms)
{
    char c;
    // An octet that arrives instead of the close is consumed and gives false, as does a reset
    // connection.
    return Readable(fd_, timeoutms) && ::recv(fd_, &c, 1, 0) == 0;
}

ScriptedServer::ScriptedServer(int port, Script script, const std::string& address) : script_(std::move(script))
{
    listenfd_ = ListenOn(address, port, 16);
    if (listenfd_ >= 0)
        thread_ = std::thread([this] { Loop(); });
}

ScriptedServer::~ScriptedServer()
{
    // The order matters: the flag ends the loop, join waits for a script still running, and only
    // then is the socket closed that the thread polls.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listenfd_ >= 0)
        ::close(listenfd_);
}

void ScriptedServer::Loop()
{
    while (!stop_) {
        // The short wait lets the loop notice `stop_` within about 50 ms when nobody connects.
        if (!Readable(listenfd_, 50))
            continue;
        int fd = ::accept4(listenfd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++connections_;
        // Owns the descriptor, so the connection closes when the script returns, before the next
        // one is accepted.
        Conn conn(fd);
        script_(conn);
    }
}

FullListenQueue::FullListenQueue(int port)
{
    listenfd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listenfd_ < 0 || ::bind(listenfd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenfd_, 0) != 0)
        return;
    // A backlog of 0 holds one connection; with it queued, the kernel drops every further SYN.
    queued_ = ConnectTo(port);
}

FullListenQueue::~FullListenQueue()
{
    if (queued_ >= 0)
        ::close(queued_);
    if (listenfd_ >= 0)
        ::close(listenfd_);
}

// `server_` is the last member, so its thread starts after the lock, the list and the limit exist,
// and is joined before they are destroyed. Keep it last.
RecordingServer::RecordingServer(int port, uint64_t keeplimit)
    : keeplimit_(keeplimit), server_(port, [this](Conn& conn) {
          ReceivedJob job;
          job.peerport = conn.PeerPort();
          job.command = conn.ReadLine();
          // Only the receive-job command (octet 2) is served; anything else is dropped unanswered
          // and leaves no entry in `jobs_`.
          if (job.command.empty() || job.command[0] != '\2')
              return;
          conn.Send(std::string(1, '\0'));
          for (;;) {
              std::string line = conn.ReadLine();
              // The client is done: either nothing more came, or a lone zero octet without LF.
              // After the zero octet the job counts as complete only if the client closes within a
              // second.
              if (line.empty() || line == std::string(1, '\0')) {
                  job.trailing = line;
                  job.complete = line.empty() || conn.PeerClosed(1000);
                  break;
              }
              job.subcommands.push_back(line);
              // Octet 2 announces a control file and 3 a data file. Any other subcommand is
              // refused with a nonzero octet; the job is still recorded, but not as complete.
              if (line[0] != '\2' && line[0] != '\3') {
                  conn.Send(std::string(1, '\1'));
                  break;
              }
              conn.Send(std::string(1, '\0'));
              // The size follows the first octet: for octet 3 and then "12 dfA001host", strtoull
              // reads 12 and stops at the space.
              uint64_t count = std::strtoull(line.c_str() + 1, nullptr, 10);
              // A file of exactly `keeplimit_` octets is still kept. Control files are kept at any
              // size.
              if (line[0] == '\3' && count > keeplimit_) {
                  uint64_t seen = conn.Discard(count);
                  job.datasize += seen;
                  if (seen < count)
                      break;  // what follows would be the file's octets, not a subcommand
              } else {
                  std::string body = conn.ReadN(count);
                  if (line[0] == '\3')
                      job.datasize += body.size();
                  // Files of one kind share a key, so a job with two data files has them joined in
                  // order of arrival.
                  job.files[line[0]] += body;
              }
              // The sender closes each file with a zero octet; it is read apart, so it counts in
              // neither the data nor `datasize`, and decides the acknowledgement.
              std::string end = conn.ReadN(1);
              conn.Send(std::string(1, end == std::string(1, '\0') ? '\0' : '\1'));
          }
          // Held only to add the finished job, since tests read the list from their own thread. A
          // job becomes visible when its exchange has ended, not while it runs.
          std::lock_guard held(lock_);
          jobs_.push_back(job);
      })
{
}

std::vector<ReceivedJob> RecordingServer::Jobs()
{
    std::lock_guard held(lock_);
    return jobs_;
}

bool RecordingServer::WaitForJobs(size_t n, int timeoutms)
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutms);
    do {
        {
            std::lock_guard held(lock_);
            size_t complete = 0;
            // Adds 1 for each complete job; refused or broken-off ones are in the list but do not
            // count here.
            for (const auto& job : jobs_)
                complete += job.complete;
            if (complete >= n)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (MsLeft(deadline) > 0);
    return false;
}

PortHog::PortHog(std::vector<int> ports)
{
    if (ports.empty())
        for (int p = 721; p <= 731; ++p)
            ports.push_back(p);
    for (int port : ports) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr {};
        // The address stays zero (INADDR_ANY), so the port is busy on every local IPv4 address,
        // not just 127.0.0.1.
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        // A port that cannot be bound or listened on is left out without notice; `fds_` holds only
        // those really taken.
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0)
            fds_[port] = fd;
        else if (fd >= 0)
            ::close(fd);
    }
}

PortHog::~PortHog()
{
    for (auto& [port, fd] : fds_)
        ::close(fd);
}

void PortHog::Release(int port)
{
    auto it = fds_.find(port);
    if (it != fds_.end()) {
        ::close(it->second);
        // Forgotten as well as closed, so the destructor does not close the number again. A port
        // that is not held is ignored.
        fds_.erase(it);
    }
}

}  // namespace harness
