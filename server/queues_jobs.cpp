// The job tables of the status reports and the removal of jobs.
#include "server/queues_jobs.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

#include "common/spooler.h"
#include "common/textformat.h"
#include "server/queues.h"

// The header lines of the removal table and of the job table.
#define REMOVAL_HEAD "%5s\t%15s\t%6s\t%8s\t%6s\r\n"
// The widths match the row formats in SendJobTable; the status column is wider than in the removal
// table to hold words such as "Destformchg".
#define JOB_HEAD "%5s\t%15s\t%6s\t%8s\t%12s\r\n"

// Lenient reading: leading blanks and a sign are accepted, reading stops at the first other
// character, and no digits give 0. Values wrap at 65536, so "70000" gives 4464 and "-1" gives
// 65535.
USHORT ListedJobId(const std::string& token)
{
    size_t at = 0;
    while (at < token.size() && std::isspace(static_cast<unsigned char>(token[at])))
        ++at;
    bool negative = false;
    if (at < token.size() && (token[at] == '+' || token[at] == '-'))
        negative = token[at++] == '-';
    unsigned value = 0;
    // Reducing at each digit keeps `value` below 65536, so a token of any length cannot overflow.
    for (; at < token.size() && token[at] >= '0' && token[at] <= '9'; ++at)
        value = (value * 10 + static_cast<unsigned>(token[at] - '0')) % 65536;
    return static_cast<USHORT>(negative ? (65536 - value) % 65536 : value);
}

// Stricter than ListedJobId, because the result picks a job to remove: nothing wraps or is cut
// off. "12\r" gives 12, while "0", "65536", "-1" and "12a" give nothing.
std::optional<USHORT> RemovalJobId(const std::string& token)
{
    std::string digits = token;
    if (!digits.empty() && digits.back() == '\r')
        digits.pop_back();
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Five digits at most, so std::stoul cannot throw here.
    unsigned long value = std::stoul(digits);
    if (value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<USHORT>(value);
}

bool AgentOwnsJob(const std::string& agent, const char* owner)
{
    // A job without an owner belongs to nobody; otherwise an agent such as "@host", whose name
    // part is empty, would match it.
    if (owner == nullptr || *owner == '\0')
        return false;
    // The agent "user@host" owns jobs of "user" and of "user@host", in either case of letters.
    // Without an '@' the whole agent is the name.
    std::string name = agent.substr(0, agent.find('@'));
    return strcasecmp(agent.c_str(), owner) == 0 || strcasecmp(name.c_str(), owner) == 0;
}

void SendJobTable(ReportSender& report, const char* queue, const std::vector<std::string>& ids)
{
    report.Send("\r\n" + FormatText(JOB_HEAD, "JobID", "File Name", "Rank", "Size", "Status") +
                FormatText(JOB_HEAD, "-----", "---------", "----", "----", "------"));
    if (!ids.empty()) {
        // Identifiers are looked up in the whole spooler, whatever queue was named.
        for (const auto& token : ids) {
            auto info = spooler::JobDetails(ListedJobId(token));
            // An identifier without a job gets no row, unlike in RemoveJobs.
            if (!info)
                continue;
            const _PRJINFO2& job = info->record;
            report.Send(FormatText("%5s\t%15s\t%6u\t%8lu\t%12s\r\n", token.c_str(), DocumentColumn(job.pszDocument),
                                   job.uPosition, static_cast<unsigned long>(job.ulSize), JobStatusWord(job.fsStatus)));
        }
        return;
    }
    auto listed = spooler::QueueJobIds(queue);
    if (!listed)
        return;
    for (USHORT id : *listed) {
        auto info = spooler::JobDetails(id);
        if (!info)
            continue;
        const _PRJINFO2& job = info->record;
        // Numbers above 32767 show as negative, 40000 as -25536; ListedJobId turns that text back
        // into 40000.
        report.Send(FormatText("%5d\t%15s\t%6u\t%8lu\t%12s\r\n", static_cast<int16_t>(id),
                               DocumentColumn(job.pszDocument), job.uPosition, static_cast<unsigned long>(job.ulSize),
                               JobStatusWord(job.fsStatus)));
    }
}

void RemoveJobs(ReportSender& report, const std::string& agent, const std::vector<std::string>& ids,
                bool mayRemove)
{
    report.Send("\r\n" + FormatText(REMOVAL_HEAD, "JobID", "File Name", "Rank", "Size", "Status") +
                FormatText(REMOVAL_HEAD, "-----", "---------", "----", "----", "------"));
    for (const auto& token : ids) {
        std::optional<USHORT> id = RemovalJobId(token);
        if (!id || !spooler::JobExists(*id)) {
            report.Send(FormatText("%5s\t%15s\t%6u\t%8lu\t%6s\r\n", token.c_str(), "<unknown>", 0u, 0ul,
                                   "-unknown jobid"));
            continue;
        }
        auto info = spooler::JobDetails(*id);
        if (!info)
            continue;  // gone between the two questions
        const _PRJINFO2& job = info->record;
        // Formatted before the removal, while the job is still there to describe; only the outcome
        // is added afterwards.
        std::string line = FormatText("%5s\t%15s\t%6u\t%8lu\t", token.c_str(), DocumentColumn(job.pszDocument),
                                      job.uPosition, static_cast<unsigned long>(job.ulSize));
        // The order matters: the spooler is asked to remove the job only once permission and
        // ownership both hold. A refusal and a failed removal read the same in the report.
        bool removed = mayRemove && AgentOwnsJob(agent, job.pszUserName) && spooler::RemoveJob(job.uJobId) == NO_ERROR;
        report.Send(line + (removed ? "-removed\r\n" : "-remove failed\r\n"));
    }
}
