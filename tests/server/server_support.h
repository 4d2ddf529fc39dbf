// What the server's tests share: default settings, a machine whose printer devices are files
// in a temporary folder, the example job of the protocol, and an in-process exchange with the
// connection handler over a socket pair.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>
#include <vector>
#include <cstdlib>
#include <string>
#include <thread>

#include "harness.h"
#include "server/banner.h"
#include "server/destination.h"
#include "server/dispatch.h"
#include "server/serve.h"
#include "server/settings.h"

namespace vanttest {

// The settings the in-process exchanges serve with; tests change them before an exchange.
inline ServerSettings TestSettings;

// The settings as a plain "vant" start leaves them, with a short idle limit.
inline void ResetSettings()
{
    TestSettings = ServerSettings {};
    TestSettings.idleTimeoutMs = harness::kWaitMs;
}

// The path of the device output name `name` leads to ("" when it leads to none).
inline std::string Device(const std::string& name)
{
    const Destination destination = FindDestination(name);
    return destination.kind == DestinationKind::Device ? destination.target : "";
}

// A machine folder (ETC) whose LPT1 and LPT2 are the (empty) files out/lpt1.prn and
// out/lpt2.prn, whose other numbered ports land in spool/, and whose environment this process
// takes (ETC set). A further device file of `extra` named out/*.prn is made empty too (vant
// makes none but its own in spool/).
struct DeviceMachine {
    harness::Machine machine;
    explicit DeviceMachine(const std::string& extra = "")
    {
        machine.dir.Write("kest.ini", "[DEVICES]\nLPT1=out/lpt1.prn\nLPT2=out/lpt2.prn\n" + extra +
                                          "[SPOOLER]\nDirectory=spool\n");
        const std::string devices = "=out/lpt1.prn\n=out/lpt2.prn\n" + extra;
        for (size_t at = devices.find("=out/"); at != std::string::npos; at = devices.find("=out/", at + 1)) {
            std::string file = devices.substr(at + 1, devices.find('\n', at) - at - 1);
            if (file.ends_with(".prn"))
                machine.dir.Write(file, "");
        }
        setenv("ETC", machine.Etc().c_str(), 1);
    }
    // What device file `name` (relative to the folder) holds; "" when it does not exist.
    std::string Printed(const std::string& name = "out/lpt1.prn") const { return machine.dir.Read(name); }
    std::string Path(const std::string& name) const { return machine.dir.Path(name); }
    // The first line of a stand-alone vant's console: the profile it read.
    std::string StartLine() const { return "vant: settings read from " + machine.dir.Path("kest.ini") + "\n"; }
    // Waits until device file `name` holds at least `size` octets (a client may end before the
    // server prints), at most `timeoutms`. Returns what it holds.
    std::string WaitForPrinted(size_t size, const std::string& name = "out/lpt1.prn",
                               int timeoutms = harness::kWaitMs) const
    {
        std::string printed;
        harness::WaitUntil([&] { return (printed = Printed(name)).size() >= size; }, timeoutms, 10);
        return printed;
    }
    // Waits until device file `name` holds `text` somewhere, at most `timeoutms`. Returns what
    // it holds.
    std::string WaitForText(const std::string& text, const std::string& name = "out/lpt1.prn",
                            int timeoutms = harness::kWaitMs) const
    {
        std::string printed;
        harness::WaitUntil([&] { return (printed = Printed(name)).find(text) != std::string::npos; }, timeoutms,
                           10);
        return printed;
    }
};

using harness::CrLf;

// The example job: its control file and data.
// A refusal as vant sends it: the octet, then the reason line.
inline std::string Refusal(char octet, const std::string& reason)
{
    return std::string(1, octet) + reason + "\n";
}
// The refusal of an unknown printer, and the refusal for space, each with the closing 0x00.
inline const std::string kInvalid = Refusal(1, "invalid printer name") + '\0';
inline const std::string kNoSpace = Refusal(2, "no room for the job on the server") + '\0';

inline const std::string kExampleControl = "Hpc1\nPjoe\nJreport\nLjoe\nNletter.txt\nfdfA001pc1\n";
inline const std::string kExampleData = "Dear Joe,\nthe report.\n";

// The client's side of a receive-job exchange for `printer`: the data file, then the control
// file `control`, each announced and ended with 0x00.
inline std::string JobScript(const std::string& control, const std::string& data, const std::string& printer = "LPT1")
{
    return "\2" + printer + "\n" + "\3" + std::to_string(data.size()) + " dfA001pc1\n" + data + '\0' + "\2" +
           std::to_string(control.size()) + " cfA001pc1\n" + control + '\0';
}

// The built-in banner page of a job from `host` by `user`, named `job`, of class `jobclass`, as
// text mode prints it.
inline std::string BannerPage(const std::string& host, const std::string& user, const std::string& job,
                              const std::string& jobclass)
{
    return CrLf(std::string(Banner, kBannerBlockSize) + "Host:  " + host + "\nUser:  " + user + "\nJob:   " + job +
                "\nClass: " + jobclass + "\n\n");
}

// Reads from `fd` until the peer closes or `timeoutms` pass. Returns what arrived.
inline std::string ReadToEnd(int fd, int timeoutms = harness::kWaitMs)
{
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutms);
    for (;;) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        pollfd p {fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, left) <= 0)
            return got;
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            return got;
        got.append(buf, static_cast<size_t>(n));
    }
}

// Runs the connection handler on one end of a socket pair: the client sends `script`, then
// (when `close`) ends its side; then the queue is printed, as a vant serving one connection
// does after it. Returns every octet the server sent before it closed.
inline std::string Exchange(const std::string& script, bool close = true)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return "socketpair failed";
    std::thread server([fd = pair[1]] { vant(fd, TestSettings); });
    size_t sent = 0;
    while (sent < script.size()) {
        ssize_t n = ::send(pair[0], script.data() + sent, script.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    if (close)
        ::shutdown(pair[0], SHUT_WR);
    std::string replies = ReadToEnd(pair[0]);
    server.join();
    ::close(pair[0]);
    PrintQueuedJobs(TestSettings);
    return replies;
}

}  // namespace vanttest

namespace vanttest {

// The vant program started with `args` on `machine` (its folder the working directory), once
// it listens on the printer port of the test's private network; null when it does not.
// `console` without the lines of jobs printed ("Job ... printed on ..."), which a printer writes
// whenever it is done, for tests of the other lines.
inline std::string WithoutPrintedLines(const std::string& console)
{
    std::string kept;
    size_t at = 0;
    while (at < console.size()) {
        size_t end = console.find('\n', at);
        end = end == std::string::npos ? console.size() : end + 1;
        const std::string line = console.substr(at, end - at);
        if (!(line.starts_with("Job ") && line.find(" printed on ") != std::string::npos) &&
            !(line.starts_with("<6>Job ") && line.find(" printed on ") != std::string::npos))
            kept += line;
        at = end;
    }
    return kept;
}

// `console` without the lines of jobs received and printed, for tests of the other lines.
inline std::string WithoutJobLines(const std::string& console)
{
    std::string kept;
    for (size_t at = 0, end; at < console.size(); at = end) {
        end = console.find('\n', at);
        end = end == std::string::npos ? console.size() : end + 1;
        const std::string line = console.substr(at, end - at);
        if (!(line.starts_with("Print request from ") && line.find(" received: ") != std::string::npos))
            kept += line;
    }
    return WithoutPrintedLines(kept);
}

inline std::unique_ptr<harness::Process> StartVant(const DeviceMachine& machine, std::vector<std::string> args = {})
{
    args.insert(args.begin(), harness::Bin("vant"));
    harness::RunOptions options;
    options.env = machine.machine.Env();
    options.cwd = machine.machine.Etc();
    auto vant = std::make_unique<harness::Process>(args, options);
    if (!harness::WaitForListener(515))
        return nullptr;
    return vant;
}

// What a stand-alone vant wrote on standard error after the line of its start.
inline std::string AfterStart(const std::string& err)
{
    if (err.rfind("vant ", 0) == 0 && err.find(" started, listening on ") < err.find('\n'))
        return err.substr(err.find('\n') + 1);
    return err;
}

// Connects to the printer port from `localport` (0: any), sends `script`, ends its side and
// returns every octet the server sent until it closed.
inline std::string TcpExchange(const std::string& script, int localport = 0)
{
    harness::Conn conn(harness::ConnectTo(515, localport));
    if (conn.Fd() < 0)
        return "no connection";
    conn.Send(script);
    ::shutdown(conn.Fd(), SHUT_WR);
    return conn.ReadAll();
}

}  // namespace vanttest

namespace vanttest {

// A malformed exchange for `printer`, made from a good job by cutting, overwriting, inserting
// or replacing octets, or plain noise, chosen by `random`.
inline std::string Malformed(std::mt19937& random, const std::string& printer)
{
    const std::string good = JobScript(kExampleControl, "malformed\n", printer);
    auto pick = [&random](size_t n) { return static_cast<size_t>(random() % n); };
    std::string s = good;
    switch (pick(6)) {
    case 0:  // cut anywhere
        s.resize(pick(good.size()));
        break;
    case 1:  // a few octets overwritten
        for (size_t n = 1 + pick(4); n > 0; --n)
            s[pick(s.size())] = static_cast<char>(random());
        break;
    case 2:  // noise inserted
        s.insert(pick(s.size()), std::string(1 + pick(40), static_cast<char>(random())));
        break;
    case 3: {  // a subcommand with a strange count
        const char* counts[] = {"-1", "0", "x", "", "99999999999999999999999", "4294967296", "65536", "1 "};
        s = "\2" + printer + "\n" + static_cast<char>(2 + pick(2)) + counts[pick(8)] + " dfA\n" + "abc";
        break;
    }
    case 4:  // noise only
        s.clear();
        for (size_t n = pick(600); n > 0; --n)
            s += static_cast<char>(random());
        break;
    default:  // a very long line
        s = "\2" + printer + std::string(1000 + pick(3000), 'x') + "\n";
        break;
    }
    return s;
}

}  // namespace vanttest

namespace vanttest {

// Connects from address `source`, port `localport` (0: any), to `target`:515, both dotted IPv4
// addresses of the test's private network. Returns the descriptor, or -1.
inline int ConnectFrom(const char* source, const char* target, int localport = 0)
{
    return harness::ConnectFrom(source, target, 515, localport);
}

// Sends `script` from `source` to vant on 127.0.0.1, ends its side and returns every octet the
// server sent until it closed ("no connection" when none was made).
inline std::string ExchangeFrom(const char* source, const std::string& script)
{
    harness::Conn conn(ConnectFrom(source, "127.0.0.1"));
    if (conn.Fd() < 0)
        return "no connection";
    conn.Send(script);
    ::shutdown(conn.Fd(), SHUT_WR);
    return conn.ReadAll();
}

// What an inherited connection ended with.
struct Inherited {
    std::string replies;  // what the client received
    std::string console;  // the program's standard output, when it was not the socket
    int status = -1;
};

// The socket a unit listens on: 127.0.0.1:515, or for `dualStack` [::]:515 taking both
// families (systemd's ListenStream=515), on which an IPv4 client arrives as an IPv4-mapped IPv6
// address. Returns the descriptor, or -1.
inline int UnitListener(bool dualStack)
{
    int listener = ::socket(dualStack ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1, off = 0;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage at {};
    socklen_t length = 0;
    if (dualStack) {
        ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        auto& v6 = reinterpret_cast<sockaddr_in6&>(at);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(515);
        v6.sin6_addr = in6addr_any;
        length = sizeof v6;
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(at);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(515);
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof v4;
    }
    if (::bind(listener, reinterpret_cast<sockaddr*>(&at), length) != 0 || ::listen(listener, 1) != 0) {
        ::close(listener);
        return -1;
    }
    return listener;
}

// Accepts one connection on the printer port (of a dual-stack socket for `dualStack`) and hands
// it to "vant <fd>" as descriptor `fd`: for 0, also as standard output and error (inetd);
// otherwise with standard output a pipe and standard input closed (a socket unit). The client,
// from `source` (an address of loopback) to 127.0.0.1, or to ::1 from an IPv6 one, sends
// `script` and ends its side.
inline Inherited ServeInherited(const DeviceMachine& machine, int fd, const std::string& script,
                                const char* source = "127.0.0.1", bool dualStack = false)
{
    Inherited result;
    int listener = UnitListener(dualStack);
    if (listener < 0)
        return result;
    harness::Conn client(ConnectFrom(source, std::string(source).find(':') != std::string::npos ? "::1" : "127.0.0.1"));
    int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    int out[2];
    if (accepted < 0)
        return result;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(accepted);
        return result;
    }
    std::string etc = "ETC=" + machine.machine.Etc();
    std::string vant = harness::Bin("vant");
    std::string number = std::to_string(fd);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (fd == 0) {
            for (int target : {0, 1, 2})
                ::dup2(accepted, target);
        } else {
            ::dup2(accepted, fd);
            ::dup2(out[1], 1);
            ::close(0);
        }
        ::putenv(etc.data());
        ::execl(vant.c_str(), vant.c_str(), number.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(accepted);
    ::close(out[1]);
    client.Send(script);
    ::shutdown(client.Fd(), SHUT_WR);
    result.replies = client.ReadAll();
    result.console = ReadToEnd(out[0]);
    ::close(out[0]);
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return result;
        }
        ::usleep(50 * 1000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return result;
}

}  // namespace vanttest
