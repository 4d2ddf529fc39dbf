// A private cupsd for tests: its folders and configuration files, its start and stop, and
// what the test reads of it (the devices' output, its jobs through libcups).
#include "cups.h"

#include <cups/cups.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "debpackage.h"

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kCupsd = "/usr/sbin/cupsd";
const std::string kSetpriv = "/usr/bin/setpriv";
// cupsd's own helper programs, used from the installed package.
const std::string kCupsDaemonDir = "/usr/lib/cups/daemon";
const std::string kCupsNotifierDir = "/usr/lib/cups/notifier";
// How long cupsd may take to start answering, and to end after SIGTERM.
constexpr int kStartMs = kWaitMs;
constexpr int kStopMs = 5000;
// How often the output file and the jobs are looked at while waiting.
constexpr int kPollMs = 20;

// The device of every test queue: appends the job's data (its file, else standard input) to
// the file named by the device URI "capture:<path>". Without arguments it describes itself, as
// cupsd asks every backend.
const char* const kCaptureBackend =
    "#!/bin/sh\n"
    "[ $# -eq 0 ] && { echo 'direct capture \"Unknown\" \"Test capture\"'; exit 0; }\n"
    "out=\"${DEVICE_URI#capture:}\"\n"
    "if [ -n \"$6\" ]; then cat \"$6\" >> \"$out\"; else cat >> \"$out\"; fi\n";

// True when something accepts connections on the domain socket `path`.
bool SocketAnswers(const std::string& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // The zeroed struct and the copy that stops one byte short keep sun_path ended by a null byte.
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

// Each check that fails adds its own words, so one skip message lists all that is lacking.
// cups-exec stands for the folder of helper programs that the constructor links to. The
// constructor asks again, so a server made without the macro's check reports the same text through
// Error().
std::string CupsMissing()
{
    std::string missing;
    for (const std::string& path : {kCupsd, kSetpriv, kCupsDaemonDir + "/cups-exec"})
        if (::access(path.c_str(), X_OK) != 0)
            missing += path + " ";
    if (::geteuid() != 0)
        missing += "(root, for cupsd's own user lp) ";
    return missing;
}

// The constructor puts this text at the end of cupsd.conf, so a test that passes its own policy
// has to give whole `<Policy>` blocks, not single directives. @OWNER is the job's owner and
// @SYSTEM the members of SystemGroup, which the constructor sets to root.
std::string DefaultCupsPolicy()
{
    return "<Policy default>\n"
           "  <Limit All>\n"
           "    Order deny,allow\n"
           "  </Limit>\n"
           "  <Limit Cancel-Job>\n"
           "    Require user @OWNER @SYSTEM\n"
           "    Order deny,allow\n"
           "  </Limit>\n"
           "</Policy>\n";
}

// Every folder and file is written before cupsd is started, since cupsd reads its configuration
// when it starts. A cupsd that is lacking or does not answer throws nothing: it leaves its reason
// in `error`, so the test checks Started().
CupsServer::CupsServer(std::vector<CupsQueue> queues, int listenport, const std::string& policy) : port(listenport)
{
    for (const char* sub : {"etc", "client", "bin/backend", "bin/filter", "spool/tmp", "cache", "state", "log", "out"})
        std::filesystem::create_directories(dir.Path(sub));
    std::error_code ignored;
    // cupsd looks for its helpers under ServerBin, which is the test's own bin/. The links bring
    // in the installed daemon and notifier programs, while bin/backend holds nothing but the
    // capture device.
    std::filesystem::create_directory_symlink(kCupsDaemonDir, dir.Path("bin/daemon"), ignored);
    std::filesystem::create_directory_symlink(kCupsNotifierDir, dir.Path("bin/notifier"), ignored);
    ::chmod(dir.Write("bin/backend/capture", kCaptureBackend).c_str(), 0700);  // 0700: runs as root

    // Each path that would otherwise default to a folder of the machine is named here, the
    // printcap file that cupsd writes included. A new kind of file needs its directive here too,
    // or cupsd falls back on the system's path.
    dir.Write("etc/cups-files.conf", "ServerRoot " + dir.Path("etc") + "\n"
                                     "ServerBin " + dir.Path("bin") + "\n"
                                     "RequestRoot " + dir.Path("spool") + "\n"
                                     "TempDir " + dir.Path("spool/tmp") + "\n"
                                     "CacheDir " + dir.Path("cache") + "\n"
                                     "StateDir " + dir.Path("state") + "\n"
                                     "ErrorLog " + dir.Path("log/error_log") + "\n"
                                     "AccessLog " + dir.Path("log/access_log") + "\n"
                                     "PageLog " + dir.Path("log/page_log") + "\n"
                                     "Printcap " + dir.Path("state/printcap") + "\n"
                                     "Sandboxing Relaxed\n"
                                     "User lp\n"
                                     "Group lp\n"
                                     "SystemGroup root\n");
    dir.Write("etc/cupsd.conf", "LogLevel debug\n"
                                "Listen " + Socket() + "\n"
                                "Listen 127.0.0.1:" + std::to_string(port) + "\n"
                                "Browsing No\n"
                                "WebInterface No\n"
                                "<Location />\n"
                                "  Order allow,deny\n"
                                "  Allow all\n"
                                "</Location>\n" + policy);
    // The device URI ties a queue to its output file. For `rawq` it is capture:DIR/out/rawq: cupsd
    // picks the backend by the scheme `capture` and passes the URI in DEVICE_URI, the script cuts
    // `capture:` off and appends to DIR/out/rawq, and Printed("rawq") reads that file.
    std::string printers;
    for (const auto& q : queues)
        printers += "<Printer " + q.name + ">\n"
                    "Info test queue " + q.name + "\n"
                    "MakeModel Local Raw Printer\n"
                    "DeviceURI capture:" + dir.Path("out/" + q.name) + "\n"
                    "State " + (q.stopped ? "Stopped" : "Idle") + "\n"
                    "Accepting " + (q.accepting ? "Yes" : "No") + "\n"
                    "Shared " + (q.shared ? "Yes" : "No") + "\n"
                    "</Printer>\n";
    dir.Write("etc/printers.conf", printers);

    error = CupsMissing();
    if (error.empty())
        Start();
}

// Stopping here, in the destructor's body, ends cupsd while `dir` and its folders still exist, as
// members are destroyed only afterwards.
CupsServer::~CupsServer()
{
    Stop();
}

// Also serves as a restart, because a cupsd that still runs is stopped first.
bool CupsServer::Start()
{
    Stop();
    // With -f cupsd stays in the foreground, and setpriv replaces itself with it, so Pid() is
    // cupsd's own and Stop() signals the right process. The death signal kills cupsd when the
    // thread that started it ends, even if no destructor runs.
    cupsd = std::make_unique<Process>(std::vector<std::string> {kSetpriv, "--pdeathsig", "KILL", kCupsd, "-f", "-c",
                                                                dir.Path("etc/cupsd.conf"), "-s",
                                                                dir.Path("etc/cups-files.conf")});
    // Has to follow Stop(), which sets `error` to "cupsd stopped"; otherwise a good start would
    // still count as failed.
    error.clear();
    // After a timeout the process is kept, so that Log() can add its output to the message; the
    // next Stop() ends it.
    if (!WaitUntil([&] { return SocketAnswers(Socket()); }, kStartMs, kPollMs))
        error = "cupsd does not answer on " + Socket() + ":\n" + Log();
    return error.empty();
}

void CupsServer::Stop()
{
    // Without a process `error` stays as it is, so the constructor's list of missing programs is
    // not overwritten.
    if (!cupsd)
        return;
    ::kill(cupsd->Pid(), SIGTERM);
    RunResult ended = cupsd->Wait(kStopMs);
    cupsd.reset();
    std::error_code ignored;
    // The next cupsd listens on the same path, so a socket file left behind is removed; when there
    // is none, the error is ignored.
    std::filesystem::remove(Socket(), ignored);
    error = "cupsd stopped";
}

bool CupsServer::RestartWithoutJobs()
{
    // cupsd holds its jobs in memory and may write them out while it ends, so the files can be
    // removed only once it has stopped.
    Stop();
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path("spool"), ignored)) {
        const std::string name = entry.path().filename().string();
        // For example c00001 and d00001-001 go, while the folder `tmp` stays.
        if (name[0] == 'c' || name[0] == 'd')
            std::filesystem::remove(entry.path(), ignored);  // a job's control and document files
    }
    // The job cache also keeps the next job number; with it gone, numbering starts over.
    std::filesystem::remove(dir.Path("cache/job.cache"), ignored);
    return Start();
}

bool CupsServer::Resume(const std::string& queue) const
{
    http_t* http = httpConnect2(Socket().c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, kWaitMs,
                                nullptr);
    if (http == nullptr)
        return false;
    ipp_t* request = ippNewRequest(IPP_OP_RESUME_PRINTER);
    // The host in this URI only helps to name the printer; the request goes to the private cupsd
    // because `http` is connected to its socket.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 ("ipp://localhost/printers/" + queue).c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "root");
    // cupsDoRequest frees the request itself, so only the answer is left to delete, and ippDelete
    // accepts a null one.
    ippDelete(cupsDoRequest(http, request, "/admin/"));
    httpClose(http);
    // The successful IPP codes are 0 to 2, with OK_CONFLICTING the last, so an answer that reports
    // ignored attributes (1) still counts as resumed.
    return cupsLastError() <= IPP_STATUS_OK_CONFLICTING;
}

std::vector<std::string> CupsServer::Env() const
{
    // CUPS_SERVERROOT leads libcups to an empty folder instead of the machine's client.conf.
    return {"CUPS_SERVER=" + Socket(), "CUPS_SERVERROOT=" + dir.Path("client")};
}

void CupsServer::UseInThisProcess() const
{
    for (const auto& setting : Env()) {
        // Splitting at the first `=` keeps a value whole even if its path contains another one.
        auto eq = setting.find('=');
        ::setenv(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str(), 1);
    }
    // Drops the server name libcups has stored, so that its next lookup reads the CUPS_SERVER set
    // above.
    cupsSetServer(nullptr);
}

std::string CupsServer::Printed(const std::string& queue) const
{
    return dir.Read("out/" + queue);
}

std::string CupsServer::WaitForPrinted(const std::string& queue, size_t size, int timeoutms) const
{
    // Both conditions are needed: the size alone can be reached while a job is still being
    // finished, and the job list alone is empty before a job arrives. `size` counts everything
    // since the server was made, as the file is only appended to: after two jobs of 100 octets,
    // wait for 200.
    WaitUntil([&] { return Printed(queue).size() >= size && Jobs().empty(); }, timeoutms, kPollMs);
    return Printed(queue);
}

std::vector<CupsJob> CupsServer::Jobs(bool all) const
{
    std::vector<CupsJob> jobs;
    // A connection of its own for each call keeps polling independent of restarts of cupsd in
    // between.
    http_t* http = httpConnect2(Socket().c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, kWaitMs,
                                nullptr);
    if (http == nullptr)
        return jobs;
    cups_job_t* list = nullptr;
    // The null name and the 0 ask for the jobs of all queues and all users. On failure the count
    // is not positive, so the loop adds nothing.
    int n = cupsGetJobs2(http, &list, nullptr, 0, all ? CUPS_WHICHJOBS_ALL : CUPS_WHICHJOBS_ACTIVE);
    for (int i = 0; i < n; ++i)
        jobs.push_back({list[i].id, list[i].dest ? list[i].dest : "", list[i].title ? list[i].title : "",
                        list[i].user ? list[i].user : "", list[i].format ? list[i].format : "", list[i].size,
                        list[i].state});
    cupsFreeJobs(n, list);
    httpClose(http);
    return jobs;
}

bool CupsServer::WaitForActiveJobs(size_t n, int timeoutms) const
{
    return WaitUntil([&] { return Jobs().size() == n; }, timeoutms, kPollMs);
}

std::string CupsServer::Log() const
{
    std::string log = dir.Read("log/error_log");
    // The process's output is there only until Stop() drops the process; after that the log file
    // alone remains.
    if (cupsd)
        log += cupsd->OutSoFar() + cupsd->ErrSoFar();
    return log;
}

std::string CupsPeersRoot(std::string& why)
{
    return UnpackedPackage("cups", "cups-root",
                           {"usr/lib/cups/daemon/cups-lpd", "usr/lib/cups/backend-available/lpd"}, why);
}

CupsLpd::CupsLpd(const std::string& root, const CupsServer& cups, int port)
    : program_(root + "/usr/lib/cups/daemon/cups-lpd")
{
    // Inherited CUPS_ settings are left out so that those of `cups` appended below are the only
    // ones, with no second CUPS_SERVER to compete with.
    for (char** setting = environ; *setting != nullptr; ++setting)
        if (std::strncmp(*setting, "CUPS_", 5) != 0)
            env_.emplace_back(*setting);
    for (const std::string& setting : cups.Env())
        env_.push_back(setting);
    server_.emplace(port, [this](Conn& conn) {
        // Everything the child needs is built before the fork, so that the child only makes system
        // calls; allocating there could hang if another thread held the allocator's lock. The
        // pointers lead into `env_`, which lives as long as this object.
        std::vector<char*> envp;
        for (std::string& setting : env_)
            envp.push_back(setting.data());
        envp.push_back(nullptr);
        char* argv[] = {program_.data(), nullptr};
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(conn.Fd(), STDIN_FILENO);
            ::dup2(conn.Fd(), STDOUT_FILENO);
            ::execve(argv[0], argv, envp.data());
            ::_exit(127);
        }
        // A failed fork's -1 must not be stored, since kill(-1) would signal every process it may
        // reach.
        if (pid > 0)
            pids_.push_back(pid);
    });
}

CupsLpd::~CupsLpd()
{
    // The server goes first because its callback adds to `pids_`, which the loop then walks.
    // Children are not reaped before this point, so a pid of one that has already ended still
    // belongs to it and the signal cannot hit a stranger.
    server_.reset();
    for (pid_t pid : pids_) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}

}  // namespace harness
