// What the tests of the status page share: a machine whose vant runs as a user of its own with
// the page on a port of its own, a stand-alone vant waiting for its page, and one HTTP request
// with its reply.
#pragma once
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "harness.h"
#include "server_support.h"

namespace vanttest {

// The printer service's port in these tests: one above 1023, so that vant can run as a user
// without privilege, which is how the page can read the queue (vant as root with a spool of
// root's gives its page to nobody, who cannot).
inline constexpr int kPrinterPort = 5515;
inline constexpr int kStatusPort = 8515;

// The reply to one HTTP request: its status code, header and body.
struct HttpReply {
    int code = 0;
    std::string head;
    std::string body;
};

// Sends `request` (the request line and header fields, without the blank line) from `source` to
// the status port. Returns the reply; code 0 when the server closed without one.
inline HttpReply Ask(const std::string& request, const char* source = "127.0.0.1")
{
    harness::Conn conn(harness::ConnectFrom(source, "127.0.0.1", kStatusPort));
    HttpReply reply;
    if (conn.Fd() < 0 || !conn.Send(request + "\r\nHost: printhost\r\nConnection: close\r\n\r\n"))
        return reply;
    const std::string all = conn.ReadAll();
    const size_t end = all.find("\r\n\r\n");
    if (all.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos)
        return reply;
    reply.code = std::stoi(all.substr(9, 3));
    reply.head = all.substr(0, end);
    reply.body = all.substr(end + 4);
    return reply;
}

// True when the user running the tests can give vant to another user (real root, not root of a
// user namespace of its own).
inline bool CanRunAsAnotherUser()
{
    std::ifstream map("/proc/self/uid_map");
    std::string inside, outside;
    map >> inside >> outside;
    return ::getuid() == 0 && outside == "0";
}

// A machine whose LPT3 leads to a folder that is not there (its jobs fail), with the status page
// on 127.0.0.1:kStatusPort; the folder belongs to `user`, as which vant runs.
struct StatusMachine : vanttest::DeviceMachine {
    const harness::TempDir& dir = machine.dir;
    uid_t user = ::getuid() == 0 ? 65534 : 0;
    explicit StatusMachine(const std::string& vant = "Status=127.0.0.1:" + std::to_string(kStatusPort) + "\n")
        : DeviceMachine("LPT3=out/missing/lpt3.dev\n")
    {
        dir.Write("kest.ini", dir.Read("kest.ini") + "[VANT]\n" + vant);
        dir.Write("services", "printer " + std::to_string(kPrinterPort) + "/tcp\n");
        ::mkdir(Path("spool").c_str(), 0755);
        if (user == 0)
            return;
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path))
            EXPECT_EQ(::chown(entry.path().c_str(), user, user), 0) << entry.path();
        EXPECT_EQ(::chown(dir.path.c_str(), user, user), 0);
    }
    harness::RunOptions Options() const
    {
        harness::RunOptions options;
        options.env = machine.Env();
        options.uid = user;
        return options;
    }
    // Sends a job named `name` of `owner` for `printer`, as a client's exchange. Returns true
    // when every step was acknowledged.
    bool Send(const std::string& printer, const std::string& owner, const std::string& name) const
    {
        harness::Conn conn(harness::ConnectTo(kPrinterPort));
        const std::string control = "Hpc1\nP" + owner + "\nN" + name + "\nldfA001pc1\n";
        if (!conn.Send(vanttest::JobScript(control, "the data\n", printer)) || ::shutdown(conn.Fd(), SHUT_WR) != 0)
            return false;
        const std::string replies = conn.ReadAll();
        return replies.size() >= 5 && replies.find_first_not_of('\0') == std::string::npos;
    }
};

// A stand-alone vant on the machine, as the machine's user; waits for its status page.
struct RunningVant {
    harness::Process vant;
    explicit RunningVant(const StatusMachine& machine) : vant({harness::Bin("vant")}, machine.Options())
    {
        harness::WaitForListener(kPrinterPort);
        harness::WaitForListener(kStatusPort);
    }
    // Waits until the console says a job failed and stays queued. Returns true when it did.
    bool WaitForFailure()
    {
        return harness::WaitUntil([&] { return (console = vant.OutSoFar() + vant.ErrSoFar()).find("stays queued") != std::string::npos; });
    }
    std::string console;  // what its console said so far
};

}  // namespace vanttest
