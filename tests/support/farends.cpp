// The far ends: p910nd and ippeveprinter in namespaces of their own.
#include "farends.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

namespace harness {
namespace {

const std::string kP910nd = "/usr/sbin/p910nd";
const std::string kIppEvePrinter = "/usr/sbin/ippeveprinter";
const std::string kIppTool = "/usr/bin/ipptool";
const std::string kDbusDaemon = "/usr/bin/dbus-daemon";
const std::string kAvahiDaemon = "/usr/sbin/avahi-daemon";
const std::string kUnshare = "/usr/bin/unshare";
const std::string kSetpriv = "/usr/bin/setpriv";
const std::string kShell = "/bin/sh";
// How long a killed far end may take to be gone.
constexpr int kStopMs = 3000;

// The command line that runs the shell `script` (its $0 `folder`) in mount and process
// namespaces of its own, whose processes all end when it does, and which is killed when the
// thread that started it ends.
std::vector<std::string> Confined(const std::string& script, const std::string& folder)
{
    return {kSetpriv, "--pdeathsig", "KILL", kUnshare, "--mount", "--propagation", "private", "--pid", "--kill-child",
            kShell, "-c", script, folder};
}

void Kill(std::unique_ptr<Process>& process)
{
    if (process && process->Pid() > 0) {
        ::kill(process->Pid(), SIGKILL);
        process->Wait(kStopMs);
    }
}

}  // namespace

std::string FarEndsMissing()
{
    std::string missing;
    for (const std::string& path : {kP910nd, kIppEvePrinter, kIppTool, kDbusDaemon, kAvahiDaemon, kUnshare, kSetpriv})
        if (::access(path.c_str(), X_OK) != 0)
            missing += path + " ";
    if (::geteuid() != 0)
        missing += "(root, for the mount namespace) ";
    return missing;
}

RawPrinter::RawPrinter(int printer, const std::string& address) : number(printer)
{
    if (std::string missing = FarEndsMissing(); !missing.empty()) {
        error = missing;
        return;
    }
    dir.Write("out", "");
    // p910nd needs a lock folder of its own; it opens its output FIFO for each job, and one cat
    // copies the FIFO into "out" for good: it holds the FIFO open for writing too, so it never
    // sees an end between jobs (a reader that had seen one could close the FIFO on a job
    // written in the meantime, losing it); -d keeps p910nd in the foreground.
    const std::string script =
        "mount -t tmpfs tmpfs /var/lock && mkdir -p /var/lock/p910nd && mkfifo \"$0/fifo\" || exit 1\n"
        "cat 0<>\"$0/fifo\" >> \"$0/out\" &\n"
        "exec " + kP910nd + " -d -f \"$0/fifo\" -i " + address + " " + std::to_string(number) +
        " 2>\"$0/p910nd.log\"";  // its debugging lines, one per 8 KiB, would fill a pipe
    p910nd = std::make_unique<Process>(Confined(script, dir.path));
    if (!WaitForListener(Port(), kWaitMs, address.c_str()))
        error = "p910nd does not listen on port " + std::to_string(Port()) + ": " + p910nd->ErrSoFar();
}

RawPrinter::~RawPrinter()
{
    Kill(p910nd);
}

std::string RawPrinter::WaitForPrinted(size_t size, int timeoutms) const
{
    std::string printed;
    WaitUntil([&] { return (printed = Printed()).size() >= size; }, timeoutms, 20);
    return printed;
}

IppPrinter::IppPrinter(int listenport) : port(listenport)
{
    if (std::string missing = FarEndsMissing(); !missing.empty()) {
        error = missing;
        return;
    }
    std::filesystem::create_directories(dir.Path("run/dbus"));
    std::filesystem::create_directories(dir.Path("run/avahi"));
    std::filesystem::create_directories(dir.Path("spool"));
    // A system bus and an avahi-daemon of its own (their folders laid over the machine's), then
    // the printer, which keeps every document (-k).
    const std::string script =
        "mount --bind \"$0/run/dbus\" /run/dbus && mkdir -p /run/avahi-daemon && "
        "mount --bind \"$0/run/avahi\" /run/avahi-daemon || exit 1\n" +
        kDbusDaemon + " --system --fork --nopidfile || exit 1\n" + kAvahiDaemon +
        " --no-drop-root --no-chroot --no-rlimits -D || exit 1\n"
        "exec " + kIppEvePrinter + " -p " + std::to_string(port) +
        " -d \"$0/spool\" -k -f application/vnd.hp-pcl,application/postscript,text/plain vant-test-printer"
        " > \"$0/ipp.log\" 2>&1";
    printer = std::make_unique<Process>(Confined(script, dir.path));
    if (!WaitForListener(port))
        error = "ippeveprinter does not listen on port " + std::to_string(port) + ": " + Log() + printer->ErrSoFar();
}

IppPrinter::~IppPrinter()
{
    Kill(printer);
}

std::vector<IppDocument> IppPrinter::Documents() const
{
    // The jobs' attributes, one line of comma-separated values per job.
    dir.Write("get-jobs.test",
              "{\n OPERATION Get-Jobs\n GROUP operation-attributes-tag\n"
              " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
              " ATTR uri printer-uri $uri\n ATTR keyword which-jobs all\n"
              " ATTR keyword requested-attributes job-id,job-name,job-originating-user-name\n"
              " STATUS successful-ok\n DISPLAY job-id\n DISPLAY job-name\n DISPLAY job-originating-user-name\n}\n");
    RunResult jobs = Run({kIppTool, "-c", Uri(), dir.Path("get-jobs.test")});
    std::map<int, IppDocument> byId;
    std::istringstream lines(jobs.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::stringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');)
            fields.push_back(cell.size() >= 2 && cell.front() == '"' ? cell.substr(1, cell.size() - 2) : cell);
        if (fields.size() == 3 && !fields[0].empty() && std::isdigit(static_cast<unsigned char>(fields[0][0])))
            byId[std::stoi(fields[0])] = {"", fields[1], fields[2], ""};
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path("spool"), ec)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name.empty() || !std::isdigit(static_cast<unsigned char>(name[0])))
            continue;
        auto it = byId.find(std::stoi(name));
        if (it == byId.end())
            continue;
        it->second.data = dir.Read("spool/" + name);
        it->second.format = entry.path().extension().string().substr(1);
    }
    std::vector<IppDocument> documents;
    for (auto& [id, document] : byId)
        if (!document.format.empty())
            documents.push_back(document);
    return documents;
}

std::vector<IppDocument> IppPrinter::WaitForDocuments(size_t count, int timeoutms) const
{
    std::vector<IppDocument> documents;
    WaitUntil([&] { return (documents = Documents()).size() >= count; }, timeoutms, 100);
    return documents;
}

}  // namespace harness
