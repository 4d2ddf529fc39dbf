// vant's accept loop with settings of the test's own (short limits, few workers), run in a
// child of the test process on the printer port of the test's private network, its console
// written to a file or a descriptor the test gives; and clients that misbehave.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/consoleline.h"
#include "server/dispatch.h"
#include "server/listen.h"
#include "server/workers.h"
#include "server_support.h"
#include "socket/socket.h"

namespace vanttest {

// The accept loop of vant in a child process; stopped (SIGTERM) and waited for when it goes.
class LoopServer {
public:
    // Starts the loop with `settings` on `port`; its console goes to `console` (a descriptor)
    // when that is not negative, else to the file "console.txt" of `machine`'s folder.
    LoopServer(const DeviceMachine& machine, const ServerSettings& settings, int console = -1, int port = 515)
        : consolePath_(machine.Path("console.txt"))
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            int out = console >= 0 ? console : ::open(consolePath_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            ::_exit(Listen(settings, port));
        }
        listening_ = pid_ > 0 && harness::WaitForListener(port);
    }
    ~LoopServer() { Stop(); }
    LoopServer(const LoopServer&) = delete;
    LoopServer& operator=(const LoopServer&) = delete;

    bool Listening() const { return listening_; }
    pid_t Pid() const { return pid_; }
    // What the console file holds so far.
    std::string Console() const
    {
        std::ifstream in(consolePath_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Waits until the console file holds `text` (at most `timeoutms`). Returns what it holds.
    std::string WaitForConsole(const std::string& text, int timeoutms = harness::kWaitMs) const
    {
        std::string now;
        harness::WaitUntil([&] { return (now = Console()).find(text) != std::string::npos; }, timeoutms, 10);
        return now;
    }
    // The process ids of the running workers serving connections: a worker that has ended but
    // is not yet waited for (such as the one that served the probe of WaitForListener) is not
    // counted, nor are the devices' printers.
    std::vector<pid_t> Workers() const { return Children(""); }
    // The process ids of the spare workers waiting for a connection.
    std::vector<pid_t> Spares() const { return Children(kSpareWorkerName); }
    // The process ids of the devices' printers.
    std::vector<pid_t> Printers() const { return Children(kPrinterName); }
    // Waits until `n` workers run (at most `timeoutms`). Returns the ids.
    std::vector<pid_t> WaitForWorkers(size_t n, int timeoutms = harness::kWaitMs) const
    {
        std::vector<pid_t> now;
        harness::WaitUntil([&] { return (now = Workers()).size() == n; }, timeoutms, 10);
        return now;
    }
    // Sends SIGTERM and waits (at most `timeoutms`, then SIGKILL). Returns the exit status, or
    // 128 + the signal.
    int Stop(int timeoutms = harness::kWaitMs)
    {
        if (pid_ <= 0)
            return status_;
        ::kill(pid_, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutms);
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }

private:
    // The server's running children named `name`, or the workers serving connections (named
    // neither as spares nor as printers) when `name` is "".
    std::vector<pid_t> Children(const std::string& name) const
    {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
        std::vector<pid_t> pids;
        for (pid_t pid; in >> pid;) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            // The name stands in parentheses, the state after it.
            size_t open = line.find('(');
            size_t end = line.rfind(')');
            if (open == std::string::npos || end == std::string::npos || end + 2 >= line.size() || line[end + 2] == 'Z')
                continue;
            const std::string shown = line.substr(open + 1, end - open - 1);
            if (name.empty() ? shown != kSpareWorkerName && shown != kPrinterName : shown == name)
                pids.push_back(pid);
        }
        return pids;
    }

    // In the child: listens on `port` as vant does without Listen= (every address of
    // both families on one socket, so IPv4 clients arrive as IPv4-mapped addresses) and runs
    // the loop. Returns its status.
    static int Listen(const ServerSettings& settings, int port)
    {
        sock::sock_init();
        ConsoleLinesWithoutWaiting("vant");
        std::vector<int> sockets;
        if (ListenOn(sock::AnyAddress(sock::AF_INET6_FAMILY, static_cast<uint16_t>(port)), true, sockets) != 0)
            return 99;
        return AcceptLoop(sockets, settings);
    }

    std::string consolePath_;
    pid_t pid_ = -1;
    bool listening_ = false;
    int status_ = -1;
};

// Settings for a loop server: no banner, no control file (only the data is printed), and
// `limitMs` for both the idle and the minimum-rate limits.
inline ServerSettings QuickSettings(unsigned limitMs)
{
    ServerSettings settings;
    settings.banner = false;
    settings.printControl = false;
    settings.idleTimeoutMs = limitMs;
    settings.minimumRateAfterMs = limitMs;
    return settings;
}

}  // namespace vanttest
