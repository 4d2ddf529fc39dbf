// The status and removal commands: the operands split, the queue name resolved, the tables sent.
#include "server/report.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/dosprint.h"
#include "server/job.h"
#include "server/queues.h"
#include "server/queues_jobs.h"
#include "server/settings.h"

namespace {

constexpr size_t kQueueCheckSize = 256;  // room for the level-0 answer of the queue-name check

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

// Copies `text` into a job field of `size` octets (cut to size - 1, terminated).
void CopyField(char* field, size_t size, const std::string& text)
{
    std::strncpy(field, text.c_str(), size - 1);
    field[size - 1] = '\0';
}

// Sets Job->Queue from the status command's queue operand: the queue of that name, else the
// queue printing to that destination, else empty.
void ResolveQueue(JobQueueEntry* Job, const std::string& name)
{
    BYTE buffer[kQueueCheckSize];
    USHORT needed = 0;
    if (MyDosPrintQGetInfo(nullptr, name.c_str(), 0, buffer, sizeof buffer, &needed) == NO_ERROR)
        CopyField(Job->Queue, sizeof Job->Queue, name);
    else
        qqueue(name.c_str(), Job->Queue, sizeof Job->Queue);
}

}  // namespace

void SendReport(int ns, JobQueueEntry* Job, const char* cmdbuf)
{
    char code = cmdbuf[0];
    StartReport();
    std::vector<std::string> tokens = Tokens(cmdbuf + 1);
    if (code == 0x03 || code == 0x04) {
        if (code == 0x04)
            sendqueues(static_cast<int16_t>(ns));
        if (!tokens.empty())
            ResolveQueue(Job, tokens[0]);
        std::vector<std::string> ids(tokens.size() > 1 ? tokens.begin() + 1 : tokens.end(), tokens.end());
        SendJobTable(ns, Job->Queue, ids);
    } else if (code == 0x05) {
        std::string agent = tokens.size() > 1 ? tokens[1] : "";
        CopyField(Job->User, sizeof Job->User, agent);
        std::vector<std::string> ids(tokens.size() > 2 ? tokens.begin() + 2 : tokens.end(), tokens.end());
        RemoveJobs(ns, agent, ids);
    }
}
