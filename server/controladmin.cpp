// The administrator's sub-commands over printers and jobs.
#include "server/controladmin.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/consoleline.h"
#include "platform/spooldir.h"
#include "server/jobcontrol.h"
#include "server/settings.h"

namespace {

constexpr const char* kControlUsage =
    "Usage: vant --status\n"
    "       vant --stop | --reject PRINTER [REASON...]\n"
    "       vant --start | --accept | --holdall | --noholdall PRINTER\n"
    "       vant --hold | --release PRINTER [JOB|USER|all]...\n"
    "       vant --move PRINTER JOB|USER|all... TO\n"
    "       vant --topq PRINTER JOB|USER...\n"
    "       vant --reprint PRINTER JOB|USER|all...\n"
    "\t--status       One line per printer: its state, its jobs, its last error\n"
    "\t--stop         Stop printing (jobs are still taken)     --start   Start it again\n"
    "\t--reject       Refuse new jobs with the reason          --accept  Take them again\n"
    "\t--holdall      Hold every new job until it is released  --noholdall  No longer\n"
    "\t--hold         Hold jobs                                --release Release held jobs\n"
    "\t--move         Move jobs to printer TO\n"
    "\t--topq         Print these jobs before the printer's others\n"
    "\t--reprint      Print again these printed jobs the printer keeps\n";

// The sub-commands, each with the number of words it takes after its name (`least` at least,
// `most` at most; -1 without limit).
struct ControlVerb {
    const char* option;
    int least;
    int most;
};
constexpr ControlVerb kVerbs[] = {
    {"--status", 0, 0},   {"--stop", 1, -1},   {"--start", 1, 1},     {"--reject", 1, -1},
    {"--accept", 1, 1},   {"--holdall", 1, 1}, {"--noholdall", 1, 1}, {"--hold", 1, -1},
    {"--release", 1, -1}, {"--move", 3, -1},   {"--topq", 2, -1},     {"--reprint", 2, -1},
};

// The caller's name, as the change lines give it: the real user's login name, else its number.
std::string CallerName()
{
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_name != nullptr)
        return entry->pw_name;
    return std::to_string(::getuid());
}

// Why the caller may not use the sub-commands: "" for root and the owner of the spool folder,
// else the message for standard error.
std::string CallerProblem()
{
    if (::getuid() == 0)
        return "";
    const std::string spool = SpoolDirectory();
    struct stat info {};
    if (::stat(spool.c_str(), &info) != 0)
        return "vant: cannot use the spool folder " + spool + ": " + std::strerror(errno) + "\n";
    if (info.st_uid == ::getuid())
        return "";
    const passwd* owner = ::getpwuid(info.st_uid);
    return "vant: only root and the owner of " + spool + " (" +
           (owner != nullptr ? std::string(owner->pw_name) : std::to_string(info.st_uid)) +
           ") may control printers and jobs\n";
}

// The words `words` joined by single spaces.
std::string Joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

// Says each change of `result` on standard output and in the system log, and its problem on
// standard error. Returns the exit status: 0 when all was done, else 1.
int Report(const ControlResult& result)
{
    for (const std::string& change : result.changes) {
        std::fputs(change.c_str(), stdout);
        SystemLog("vant", LogPriority::Notice, change.c_str());
    }
    std::fflush(stdout);
    if (result.Done())
        return 0;
    std::fputs(result.problem.c_str(), stderr);
    return kRefusedStatus;
}

// Runs the sub-command `option` on `words` (its words after the option), by `by`. Returns the
// exit status.
int RunVerb(const std::string& option, const std::vector<std::string>& words, const std::string& by)
{
    if (option == "--status") {
        std::fputs(PrinterStatusText(PrinterStatuses()).c_str(), stdout);
        return 0;
    }
    const std::string& printer = words[0];
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    if (option == "--stop" || option == "--start")
        return Report(SetPrinting(printer, option == "--stop", by, Joined(rest)));
    if (option == "--reject" || option == "--accept")
        return Report(SetAccepting(printer, option == "--reject", by, Joined(rest)));
    if (option == "--holdall" || option == "--noholdall")
        return Report(SetHoldNew(printer, option == "--holdall", by));
    const bool move = option == "--move";
    std::vector<std::string> named(rest.begin(), move ? rest.end() - 1 : rest.end());
    if (named.empty())
        named.emplace_back("all");
    std::string bad;
    const JobSelection jobs = SelectJobs(printer, named, bad);
    if (!bad.empty()) {
        std::fprintf(stderr, "vant: %s names no job and no user\n", bad.c_str());
        return kRefusedStatus;
    }
    if (move)
        return Report(MoveJobs(jobs, rest.back(), by));
    if (option == "--topq")
        return Report(TopJobs(jobs, by));
    if (option == "--reprint")
        return Report(ReprintJobs(jobs, by));
    return Report(HoldJobs(jobs, option == "--hold", by));
}

}  // namespace

bool IsControlCommand(int argc, char** argv)
{
    if (argc < 2)
        return false;
    for (const ControlVerb& verb : kVerbs)
        if (std::strcmp(argv[1], verb.option) == 0)
            return true;
    return false;
}

int ControlCommand(int argc, char** argv)
{
    const std::string option = argv[1];
    const std::vector<std::string> words(argv + 2, argv + argc);
    for (const ControlVerb& verb : kVerbs) {
        if (option != verb.option)
            continue;
        const int count = static_cast<int>(words.size());
        if (count < verb.least || (verb.most >= 0 && count > verb.most))
            break;
        if (std::string problem = CallerProblem(); !problem.empty()) {
            std::fputs(problem.c_str(), stderr);
            return kRefusedStatus;
        }
        return RunVerb(option, words, CallerName());
    }
    std::fputs(kControlUsage, stderr);
    return kRefusedStatus;
}
