// The readiness findings of "vant -t".
#include "server/readiness.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "platform/devices.h"
#include "platform/profile.h"
#include "platform/spooldir.h"
#include "server/destination.h"
#include "server/jobstore.h"
#include "spooler/backend.h"
#include "spooler/cupsclient.h"

namespace {

// The files of a folder named one by one at most; the rest are counted.
constexpr size_t kNamedFiles = 5;

// The devices every server has, besides the keys of [DEVICES].
constexpr const char* kBuiltInDevices[] = {"LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7",
                                           "LPT8", "LPT9", "COM1", "COM2", "COM3", "COM4", "COM5",
                                           "COM6", "COM7", "COM8", "COM9", "PRN",  "NUL",  "CON"};

// Who owns the file of `info`, as a file's words name it: "root's". Returns it.
std::string OwnerWords(const struct stat& info)
{
    const passwd* owner = ::getpwuid(info.st_uid);
    return (owner != nullptr ? std::string(owner->pw_name) : "user " + std::to_string(info.st_uid)) + "'s";
}

// The text of `path` that this process may not use as the server does (a folder written and
// searched, a file read and written): "" when it may.
std::string UseProblem(const std::string& path, const struct stat& info)
{
    const int wanted = S_ISDIR(info.st_mode) ? (R_OK | W_OK | X_OK) : S_ISREG(info.st_mode) ? (R_OK | W_OK) : 0;
    if (wanted == 0 || ::access(path.c_str(), wanted) == 0)
        return "";
    const std::string error = std::strerror(errno);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return path + " cannot be written: " + error + " (" + OwnerWords(info) + ", mode " + mode + ")";
}

// The spool folder `folder` and its job queue `queue`, and every entry of each (a FIFO or a
// device among them being looked at only): an error for each this process cannot use.
void CheckSpoolTree(const std::string& folder, const std::string& queue, std::vector<Finding>& findings)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        if (errno != ENOENT || ::access(folder.substr(0, folder.rfind('/')).c_str(), W_OK | X_OK) != 0)
            findings.push_back({true, "the spool folder " + folder + " cannot be made: " + std::strerror(errno) +
                                          ": every job is refused"});
        return;
    }
    if (!S_ISDIR(info.st_mode)) {
        findings.push_back({true, "the spool folder " + folder + " is no folder: every job is refused"});
        return;
    }
    if (std::string problem = UseProblem(folder, info); !problem.empty()) {
        findings.push_back({true, "the spool folder " + problem + ": every job is refused"});
        return;
    }
    for (const std::string& dir : {folder, queue}) {
        std::vector<std::string> problems;
        size_t count = 0;
        if (DIR* listing = ::opendir(dir.c_str())) {
            while (const dirent* entry = ::readdir(listing)) {
                const std::string name = entry->d_name;
                if (name == "." || name == "..")
                    continue;
                const std::string path = dir + "/" + name;
                struct stat entryInfo {};
                if (::lstat(path.c_str(), &entryInfo) != 0 || S_ISLNK(entryInfo.st_mode))
                    continue;
                if (std::string problem = UseProblem(path, entryInfo); !problem.empty() && ++count <= kNamedFiles)
                    problems.push_back(problem);
            }
            ::closedir(listing);
        }
        for (const std::string& problem : problems)
            findings.push_back({true, problem + (problem.starts_with(queue + " ") ? ": every job is refused" : "")});
        if (count > problems.size())
            findings.push_back({true, std::to_string(count - problems.size()) + " more files in " + dir +
                                          " cannot be written"});
    }
}

// The device of `destination` (output name `name`, from a [DEVICES] entry when `entry`): an
// error when it cannot take data, a warning when its path is not there (its jobs wait).
void CheckDevice(const std::string& name, const Destination& destination, bool entry, std::vector<Finding>& findings)
{
    const std::string& path = destination.target;
    if (path == kConsolePath)
        return;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) {
        if (entry)
            findings.push_back({false, "printer " + name + ": " + path + " is not there: its jobs wait for it"});
        return;
    }
    if (int error = DeviceReady(path); error != 0)
        findings.push_back({true, "printer " + name + " cannot be opened: " + std::strerror(error) + " (" + path +
                                      "): its jobs are refused"});
}

// The CUPS queues `queues` (each with the printer name that leads there) and, with Backend=cups
// (`spooler`), cupsd itself: a warning when cupsd does not answer, an error for a queue it does
// not know.
void CheckCups(const std::vector<std::pair<std::string, std::string>>& queues, bool spooler,
               std::vector<Finding>& findings)
{
    if (queues.empty() && !spooler)
        return;
    cups::Http http = cups::Connect();
    if (!http) {
        const int error = errno;
        const std::string where =
            error == ELIBACC ? std::string("libcups cannot be loaded") : std::string("cupsd is not answering at ") + cups::Api().cupsServer();
        if (spooler)
            findings.push_back({false, where + ": the CUPS spooler has no queues for now"});
        if (!queues.empty())
            findings.push_back({false, where + ": jobs for CUPS queues are kept until it answers"});
        return;
    }
    for (const auto& [name, queue] : queues) {
        cups::Send(http.get(), cups::Request(IPP_OP_GET_PRINTER_ATTRIBUTES, "printers/" + queue), "/");
        const ipp_status_t status = cups::Api().cupsLastError();
        if (status == IPP_STATUS_ERROR_NOT_FOUND)
            findings.push_back({true, "printer " + name + ": CUPS has no queue " + queue + ": its jobs would fail"});
        else if (status > IPP_STATUS_OK_CONFLICTING)
            findings.push_back({false, "printer " + name + ": CUPS queue " + queue + ": " + cups::Api().cupsLastErrorString()});
    }
}

}  // namespace

std::vector<std::string> DeviceNames()
{
    std::vector<std::string> names = ProfileKeys("DEVICES");
    for (const char* name : kBuiltInDevices)
        if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return strcasecmp(n.c_str(), name) == 0; }))
            names.emplace_back(name);
    return names;
}

std::string CheckAsSpoolOwner()
{
    struct stat folder {};
    if (::geteuid() != 0 || ::stat(SpoolDirectory().c_str(), &folder) != 0 || folder.st_uid == 0)
        return "";
    const passwd* owner = ::getpwuid(folder.st_uid);
    if (owner == nullptr)
        return "";
    const std::string name = owner->pw_name;
    if (::initgroups(name.c_str(), owner->pw_gid) != 0 || ::setgid(owner->pw_gid) != 0 || ::setuid(folder.st_uid) != 0)
        return "";
    return name;
}

std::vector<Finding> ReadinessFindings(const ServerSettings& settings)
{
    std::vector<Finding> findings;
    const std::string backend = ProfileValue("SPOOLER", "Backend").value_or("");
    const bool known = backend.empty() || std::any_of(std::begin(kSpoolBackendNames), std::end(kSpoolBackendNames),
                                                      [&](const char* name) { return strcasecmp(name, backend.c_str()) == 0; });
    if (!known)
        findings.push_back({true, "[SPOOLER] Backend=" + backend + " names no spooler (store or cups): no queue is found"});

    CheckSpoolTree(SpoolDirectory(), JobQueueDirectory(), findings);

    if (settings.banner && !settings.bannerName.empty() && ::access(settings.bannerName.c_str(), R_OK) != 0)
        findings.push_back({true, "the banner template " + settings.bannerName + " cannot be read: " + std::strerror(errno) +
                                      ": every job would print without its banner"});

    const std::vector<std::string> entries = ProfileKeys("DEVICES");
    std::set<std::string> seen;  // the places looked at (their keys)
    std::vector<std::pair<std::string, std::string>> cupsQueues;
    for (const std::string& name : DeviceNames()) {
        const Destination destination = FindDestination(name);
        if (!seen.insert(destination.key).second)
            continue;
        const bool entry = std::any_of(entries.begin(), entries.end(),
                                       [&](const std::string& key) { return strcasecmp(key.c_str(), name.c_str()) == 0; });
        switch (destination.kind) {
        case DestinationKind::Device:
            CheckDevice(name, destination, entry, findings);
            break;
        case DestinationKind::Cups:
            cupsQueues.emplace_back(name, destination.target);
            break;
        case DestinationKind::None:
            if (!destination.problem.empty() && destination.problem != "an empty entry")
                findings.push_back({true, "printer " + name + " leads nowhere: " + destination.problem});
            break;
        case DestinationKind::Lpd:
        case DestinationKind::Socket:
        case DestinationKind::Ipp:
            break;  // a network destination is met only when a job goes there
        case DestinationKind::Pool:
            break;  // its members are printers of their own, looked at as such
        }
    }
    CheckCups(cupsQueues, strcasecmp(backend.c_str(), "cups") == 0, findings);
    return findings;
}

std::string FindingLines(const std::vector<Finding>& findings)
{
    std::string lines;
    for (const Finding& finding : findings)
        lines += (finding.error ? "error: " : "warning: ") + finding.text + "\n";
    return lines;
}
