// spoolctl: the stand-in spooler's admin command. Adds, lists, pauses, releases and removes
// jobs in the spooler named by the profile (kest.ini in $ETC).
//   spoolctl add QUEUE [--owner USER] [--document NAME] [--size N] [--status N]
//   spoolctl list [QUEUE]
//   spoolctl rm ID | pause ID | continue ID
//   spoolctl --help | --version
// Run as root, it acts as the owner of the spooler directory, so that what it creates there
// belongs to that owner (the user the server runs as) and not to root.
// Exit status 0 on success, 1 with a message on standard error otherwise.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "spooler/pmspl.h"
#include "spooler/store.h"

namespace {

// Prints the usage text to `out` (standard error unless it was asked for).
void Usage(FILE* out = stderr)
{
    std::fputs("usage: spoolctl add QUEUE [--owner USER] [--document NAME] [--size N] [--status N]\n"
               "       spoolctl list [QUEUE]\n"
               "       spoolctl rm ID\n"
               "       spoolctl pause ID\n"
               "       spoolctl continue ID\n"
               "       spoolctl --help | --version\n",
               out);
}

// Prints "spoolctl: `message`" to standard error. Returns 1, the exit status.
int Fail(const std::string& message)
{
    std::fprintf(stderr, "spoolctl: %s\n", message.c_str());
    return 1;
}

// A whole decimal number from 0 to `max`, or nullopt.
std::optional<unsigned long> Number(const char* text, unsigned long max)
{
    if (text == nullptr || *text < '0' || *text > '9' || std::strlen(text) > 10)
        return std::nullopt;
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    if (*end != '\0' || value > max)
        return std::nullopt;
    return value;
}

// What a spooler code means to the user.
std::string Why(USHORT rc)
{
    switch (rc) {
    case NERR_QNotFound:
        return "no such queue";
    case NERR_JobNotFound:
        return "no such job";
    case ERROR_INVALID_PARAMETER:
        return "owner and document names hold at most " + std::to_string(kSpoolMaxText) + " characters";
    case ERROR_ACCESS_DENIED:
        return "the job is spooling or printing";
    default:
        return "cannot write the spooler directory " + SpoolDirectory() + " (code " + std::to_string(rc) + ")";
    }
}

// spoolctl add. Returns the exit status.
int Add(int argc, char** argv)
{
    if (argc < 3)
        return Usage(), 1;
    SpoolJob job;
    job.queue = argv[2];
    const char* user = std::getenv("USER");
    if (user == nullptr || *user == '\0') {
        const passwd* account = getpwuid(getuid());
        user = account != nullptr ? account->pw_name : "";
    }
    job.owner = user;
    for (int i = 3; i < argc; i += 2) {
        std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (value == nullptr)
            return Fail("option " + option + " needs a value");
        if (option == "--owner") {
            job.owner = value;
        } else if (option == "--document") {
            job.document = value;
        } else if (option == "--size") {
            auto size = Number(value, 0xFFFFFFFFul);
            if (!size)
                return Fail("--size takes a number from 0 to 4294967295, not '" + std::string(value) + "'");
            job.size = static_cast<ULONG>(*size);
        } else if (option == "--status") {
            auto status = Number(value, 0xFFFF);
            if (!status)
                return Fail("--status takes a number from 0 to 65535, not '" + std::string(value) + "'");
            job.status = static_cast<USHORT>(*status);
        } else {
            return Fail("unknown option '" + option + "'");
        }
    }
    if (USHORT rc = AddSpoolJob(job); rc != NO_ERROR)
        return Fail(rc == NERR_QNotFound ? "no queue named '" + job.queue + "' in the profile" : Why(rc));
    std::printf("%u\n", job.id);
    return 0;
}

// spoolctl list. Returns the exit status.
int List(int argc, char** argv)
{
    std::optional<SpoolQueue> only;
    if (argc > 2) {
        only = FindSpoolQueue(argv[2]);
        if (!only)
            return Fail("no queue named '" + std::string(argv[2]) + "' in the profile");
    }
    if (!SpoolJobsReadable())
        return Fail("cannot read the jobs of the spooler directory " + SpoolDirectory());
    std::printf("%5s %-12s %-12s %8s %6s %s\n", "ID", "QUEUE", "OWNER", "SIZE", "STATUS", "DOCUMENT");
    for (const auto& job : SpoolJobs()->jobs) {
        if (only && strcasecmp(only->name.c_str(), job.queue.c_str()) != 0)
            continue;
        std::printf("%5u %-12s %-12s %8lu %6u %s\n", job.id, job.queue.c_str(), job.owner.c_str(),
                    static_cast<unsigned long>(job.size), job.status, job.document.c_str());
    }
    return 0;
}

// rm, pause and continue: one job by its identifier. Returns the exit status.
int OnJob(const std::string& command, int argc, char** argv)
{
    if (argc != 3)
        return Usage(), 1;
    auto id = Number(argv[2], kSpoolMaxJobId);
    if (!id || *id == 0)
        return Fail("a job identifier is a number from 1 to 65535, not '" + std::string(argv[2]) + "'");
    USHORT job = static_cast<USHORT>(*id);
    USHORT rc = NO_ERROR;
    if (command == "rm") {
        rc = DeleteSpoolJob(job);
    } else {
        rc = PauseSpoolJob(job, command == "pause");
    }
    if (rc != NO_ERROR)
        return Fail(rc == NERR_JobNotFound ? "no job " + std::to_string(job) : Why(rc));
    return 0;
}

// Run as root: takes the identity of the spooler directory's owner when that is another user,
// so that the job files and folders made belong to it. Returns "" or why it could not.
std::string ActAsSpoolOwner()
{
    struct stat folder {};
    if (geteuid() != 0 || ::stat(SpoolDirectory().c_str(), &folder) != 0 || folder.st_uid == 0)
        return "";
    if (::setgroups(0, nullptr) != 0 || ::setgid(folder.st_gid) != 0 || ::setuid(folder.st_uid) != 0)
        return "run as root, it acts as the owner (uid " + std::to_string(folder.st_uid) + ") of the spooler directory " +
               SpoolDirectory() + ", but cannot become it: " + std::strerror(errno);
    return "";
}

}  // namespace

int main(int argc, char** argv)
{
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "--help")
        return Usage(stdout), 0;
    if (command == "--version") {
        std::printf("spoolctl %s\n", KEST_PROGRAM_VERSION);
        return 0;
    }
    if (std::string why = ActAsSpoolOwner(); !why.empty())
        return Fail(why);
    if (command == "add")
        return Add(argc, argv);
    if (command == "list")
        return argc <= 3 ? List(argc, argv) : (Usage(), 1);
    if (command == "rm" || command == "pause" || command == "continue")
        return OnJob(command, argc, argv);
    if (!command.empty())
        std::fprintf(stderr, "spoolctl: unknown command or option '%s'\n", command.c_str());
    Usage();
    return 1;
}
