// LPRng as a test peer: configuration folders, lpd in its own mount and process namespaces,
// and the clients in a mount namespace with their own configuration.
#include "lprng.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <thread>

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kLpd = "/usr/sbin/lpd";
const std::string kClientDir = "/usr/bin/";
const std::string kLpc = "/usr/sbin/lpc";  // the queue-control client
const std::string kUnshare = "/usr/bin/unshare";
const std::string kSetpriv = "/usr/bin/setpriv";
const std::string kShell = "/bin/sh";
const std::string kMount = "/bin/mount";
// LPRng reads its configuration from here, always; a private folder is mounted over it.
const std::string kConfigDir = "/etc/lprng";
// How often the spool and output files are looked at while waiting.
constexpr int kPollMs = 20;
// How long lpd may take to start listening.
constexpr int kStartMs = kWaitMs;
// How long an LPRng program waits for a silent peer (seconds). lpr makes three attempts a
// second apart, so facing a silent server it gives up after about 8 s, within kWaitMs.
constexpr int kPeerSeconds = 2;
// How long a killed lpd may take to be gone.
constexpr int kStopMs = 3000;

// Settings every LPRng program of a test shares: no local socket (it would lead outside the
// test's network), a lock file in the test's folder, requests from the reserved ports, and
// quick repetition of failed connections and a time limit on silent peers, so that a failing
// client ends by itself, with its own message, within the harness's time limit.
std::string CommonSettings(const TempDir& dir, bool reservedPorts = true)
{
    return "unix_socket_path=off\n"
           "lockfile=" + dir.Path("lpd.lock") + "\n" +
           (reservedPorts ? "originate_port=721 731\n" : "originate_port=0\n") +
           "connect_interval=1\n"
           "max_connect_interval=1\n"
           "connect_timeout=" + std::to_string(kPeerSeconds) + "\n"
           "send_job_rw_timeout=" + std::to_string(kPeerSeconds) + "\n"
           "send_query_rw_timeout=" + std::to_string(kPeerSeconds) + "\n"
           "printcap_path=" + dir.Path("printcap") + "\n";
}

// The command line that runs `argv` with `confdir` mounted over /etc/lprng in a new mount
// namespace (whose mounts reach no other), and with `ownpids` in a process namespace of its
// own, whose processes all end when the first one does. Everything it runs is killed when
// the thread that started it ends, so that nothing outlives a test killed half-way.
std::vector<std::string> Confined(const std::string& confdir, const std::vector<std::string>& argv, bool ownpids)
{
    std::vector<std::string> line = {kSetpriv, "--pdeathsig", "KILL", kUnshare, "--mount", "--propagation", "private"};
    if (ownpids)
        line.insert(line.end(), {"--pid", "--kill-child"});
    line.insert(line.end(), {kShell, "-c", kMount + " --bind \"$0\" " + kConfigDir + " && exec \"$@\"", confdir});
    line.insert(line.end(), argv.begin(), argv.end());
    return line;
}

// Returns the size of the file, 0 when it is missing.
uintmax_t FileSize(const std::string& path)
{
    std::error_code ec;
    uintmax_t size = std::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

}  // namespace

std::string LprngMissing()
{
    std::string missing;
    for (const std::string& path : {kLpd, kClientDir + "lpr", kClientDir + "lpq", kClientDir + "lprm", kLpc, kUnshare,
                                    kSetpriv, kShell, kMount})
        if (::access(path.c_str(), X_OK) != 0)
            missing += path + " ";
    if (!std::filesystem::is_directory(kConfigDir))
        missing += kConfigDir + " ";
    if (::geteuid() != 0)
        missing += "(root, for the mount namespace) ";
    return missing;
}

std::vector<LprngQueue> DefaultLprngQueues()
{
    return {{"lp", false}, {"held", true}};
}

std::string DefaultLprngPerms()
{
    // Clients come from 721-731 on 127.0.0.1 under any user name: accept every request, but
    // keep queue control (which would allow removing anything) to root, and let a removal
    // take only the requesting user's own jobs, or any job for root.
    return "ACCEPT SERVICE=C REMOTEUSER=root\n"
           "REJECT SERVICE=C\n"
           "ACCEPT SERVICE=M SAMEUSER\n"
           "ACCEPT SERVICE=M REMOTEUSER=root\n"
           "REJECT SERVICE=M\n"
           "DEFAULT ACCEPT\n";
}

LprngServer::LprngServer(std::vector<LprngQueue> queuelist, int listenport, const std::string& perms)
    : port(listenport), queues(std::move(queuelist))
{
    // Printer entries: the queue's spool folder and output file, no banner page, no form
    // feeds between files, so the output is exactly the jobs' data.
    std::string printcap;
    for (const auto& q : queues) {
        std::filesystem::create_directories(SpoolDir(q.name));
        dir.Write("out/" + q.name, "");
        printcap += q.name + ":sd=" + SpoolDir(q.name) + ":lp=" + (q.remote.empty() ? OutputFile(q.name) : q.remote) +
                    ":sh:sf" + (q.hold ? ":ah" : "") + q.options + "\n";
    }
    dir.Write("printcap", printcap);
    dir.Write("etc/lpd.conf", CommonSettings(dir) +
                                  "lpd_printcap_path=" + dir.Path("printcap") + "\n"
                                  "perms_path=" + dir.Path("etc/lpd.perms") + "\n"
                                  "lpd_listen_port=" + std::to_string(port) + "\n"
                                  "lpd_port=" + std::to_string(port) + "\n"
                                  // Run as the starting user (root), who owns the test's folder.
                                  "user=0\n"
                                  "group=0\n"
                                  // Forget printed jobs at once: queue listings show waiting jobs only.
                                  "done_jobs=0\n");
    dir.Write("etc/lpd.perms", perms);
    dir.Write("lpd.log", "");  // lpd only writes to a log file that exists

    std::string missing = LprngMissing();
    if (!missing.empty()) {
        error = "LPRng is not available: " + missing;
        return;
    }
    lpd = std::make_unique<Process>(Confined(dir.Path("etc"), {kLpd, "-F", "-L", dir.Path("lpd.log")}, true));
    if (!WaitForListener(port, kStartMs))
        error = "lpd does not listen on port " + std::to_string(port) + ":\n" + Log();
}

LprngServer::~LprngServer()
{
    if (lpd && lpd->Pid() > 0) {
        // unshare ignores SIGTERM while it waits; killing it ends lpd, whose end ends the rest.
        ::kill(-lpd->Pid(), SIGKILL);
        ::kill(lpd->Pid(), SIGKILL);
        lpd->Wait(kStopMs);
    }
}

std::string LprngServer::Printed(const std::string& queue) const
{
    return dir.Read("out/" + queue);
}

std::string LprngServer::WaitForPrinted(const std::string& queue, size_t size, int timeoutms) const
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutms);
    while (Clock::now() < deadline && (FileSize(OutputFile(queue)) < size || Spooled(queue) != 0))
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    return Printed(queue);
}

size_t LprngServer::Spooled(const std::string& queue) const
{
    // Each job has one hold file "hf<class><number>" beside its control and data files.
    size_t jobs = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(SpoolDir(queue), ec))
        if (entry.path().filename().string().rfind("hf", 0) == 0)
            ++jobs;
    return jobs;
}

bool LprngServer::WaitForSpooled(const std::string& queue, size_t n, int timeoutms) const
{
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutms);
    while (Spooled(queue) != n) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    return true;
}

std::string LprngServer::Log() const
{
    std::string log = dir.Read("lpd.log");
    if (lpd)
        log += lpd->OutSoFar() + lpd->ErrSoFar();
    return log;
}

RunResult RunLprng(const std::string& program, const std::string& queue, const std::vector<std::string>& args,
                   const RunOptions& options, int port, bool reservedPorts)
{
    TempDir conf;
    conf.Write("printcap", "");
    conf.Write("lpd.conf", CommonSettings(conf, reservedPorts));
    std::vector<std::string> argv = {program == "lpc" ? kLpc : kClientDir + program, "-P",
                                     queue + "@127.0.0.1%" + std::to_string(port)};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(Confined(conf.path, argv, false), options);
}

std::string OctetPattern(size_t size)
{
    std::string data;
    for (int c = 0; c < 256; ++c)
        data += static_cast<char>(c);
    uint32_t x = 2463534242u;  // xorshift32
    while (data.size() < size) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data += static_cast<char>(x);
    }
    return data;
}

}  // namespace harness
