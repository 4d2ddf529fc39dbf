// The status and removal commands: the operands split, the queue name resolved, the tables sent.
#include "server/report.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/lpd.h"
#include "common/spooler.h"
#include "server/job.h"
#include "server/ownjobs.h"
#include "server/reportqueues.h"
#include "server/reportjobs.h"
#include "server/settings.h"

namespace {

// The tokens of `text`, split at the separators of SP.
std::vector<std::string> Tokens(const char* text)
{
    std::vector<std::string> tokens;
    while (*text != '\0') {
        size_t skip = std::strspn(text, SP);
        text += skip;
        size_t length = std::strcspn(text, SP);
        if (length > 0)
            tokens.emplace_back(text, length);
        text += length;
    }
    return tokens;
}

// Sets Job.Queue from the queue operand of a status or removal command: the queue of that name, else the
// queue printing to that destination, else empty.
void ResolveQueue(JobQueueEntry& Job, const std::string& name)
{
    if (spooler::QueueExists(name))
        CopyField(Job.Queue, name);
    else
        qqueue(name.c_str(), Job.Queue, sizeof Job.Queue);
}

}  // namespace

void SendReport(int ns, JobQueueEntry& Job, const char* cmdbuf, const RemovalRights& rights)
{
    char code = cmdbuf[0];
    ReportSender report(ns);
    std::vector<std::string> tokens = Tokens(cmdbuf + 1);
    if (code == kSendQueueShort || code == kSendQueueLong) {
        if (code == kSendQueueLong)
            sendqueues(report);
        if (!tokens.empty())
            ResolveQueue(Job, tokens[0]);
        std::vector<std::string> ids(tokens.size() > 1 ? tokens.begin() + 1 : tokens.end(), tokens.end());
        SendJobTable(report, Job.Queue, ids);
        if (!tokens.empty()) {
            SendPrinterStates(report, tokens[0]);
            SendOwnJobs(report, tokens[0], ids);
        }
    } else if (code == kRemoveJobs) {
        if (!tokens.empty())
            ResolveQueue(Job, tokens[0]);
        std::string agent = tokens.size() > 1 ? tokens[1] : "";
        CopyField(Job.User, agent);
        std::vector<std::string> ids(tokens.size() > 2 ? tokens.begin() + 2 : tokens.end(), tokens.end());
        // BSD's lprm run by root with "-" names the agent "-all": every job, asked by root.
        if (agent.substr(0, agent.find('\r')) == "-all") {
            agent = "root";
            if (ids.empty())
                ids.emplace_back("all");
        }
        RemoveJobs(report, tokens.empty() ? "" : tokens[0], Job.Queue, agent, ids, rights);
    }
}
