// The job tables of the status reports and the removal of jobs.
#include "server/queues_jobs.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/textformat.h"
#include "server/queues.h"

// The header lines of the removal table and of the job table.
#define REMOVAL_HEAD "%5s\t%15s\t%6s\t%8s\t%6s\r\n"
#define JOB_HEAD "%5s\t%15s\t%6s\t%8s\t%12s\r\n"
namespace {

// The job's level-2 information by the two calls, or null when the job is not there.
InfoBuffer JobInfo(USHORT id)
{
    return FetchInfo(sizeof(_PRJINFO2), [id](BYTE* buf, USHORT cb, USHORT* needed) {
        return MyDosPrintJobGetInfo(nullptr, id, 2, buf, cb, needed);
    });
}

// True when the job's size question is answered with 2123 (the job exists).
bool JobKnown(USHORT id)
{
    USHORT needed = 0;
    return MyDosPrintJobGetInfo(nullptr, id, 2, nullptr, 0, &needed) == NERR_BufTooSmall;
}

const _PRJINFO2* Job2(const InfoBuffer& info)
{
    return reinterpret_cast<const _PRJINFO2*>(info.get());
}

}  // namespace

USHORT ListedJobId(const std::string& token)
{
    size_t at = 0;
    while (at < token.size() && std::isspace(static_cast<unsigned char>(token[at])))
        ++at;
    bool negative = false;
    if (at < token.size() && (token[at] == '+' || token[at] == '-'))
        negative = token[at++] == '-';
    unsigned value = 0;
    for (; at < token.size() && token[at] >= '0' && token[at] <= '9'; ++at)
        value = (value * 10 + static_cast<unsigned>(token[at] - '0')) % 65536;
    return static_cast<USHORT>(negative ? (65536 - value) % 65536 : value);
}

std::optional<USHORT> RemovalJobId(const std::string& token)
{
    std::string digits = token;
    if (!digits.empty() && digits.back() == '\r')
        digits.pop_back();
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned long value = std::stoul(digits);
    if (value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<USHORT>(value);
}

bool AgentOwnsJob(const std::string& agent, const char* owner)
{
    if (owner == nullptr || *owner == '\0')
        return false;
    std::string name = agent.substr(0, agent.find('@'));
    return strcasecmp(agent.c_str(), owner) == 0 || strcasecmp(name.c_str(), owner) == 0;
}

void SendJobTable(int ns, const char* queue, const std::vector<std::string>& ids)
{
    SendText(ns, "\r\n" + FormatText(JOB_HEAD, "JobID", "File Name", "Rank", "Size", "Status") +
                     FormatText(JOB_HEAD, "-----", "---------", "----", "----", "------"));
    if (!ids.empty()) {
        // Identifiers are looked up in the whole spooler, whatever queue was named.
        for (const auto& token : ids) {
            InfoBuffer info = JobInfo(ListedJobId(token));
            if (!info)
                continue;
            const _PRJINFO2* job = Job2(info);
            SendText(ns, FormatText("%5s\t%15s\t%6u\t%8lu\t%12s\r\n", token.c_str(), DocumentColumn(job->pszDocument),
                                    job->uPosition, static_cast<unsigned long>(job->ulSize),
                                    JobStatusWord(job->fsStatus)));
        }
        return;
    }
    USHORT returned = 0;
    USHORT total = 0;
    if (MyDosPrintJobEnum(nullptr, queue, 0, nullptr, 0, &returned, &total) != ERROR_MORE_DATA)
        return;
    size_t size = std::min<size_t>(size_t {2} * total, 0xFFFE);
    InfoBuffer list(static_cast<BYTE*>(MyMalloc(size == 0 ? 2 : size)));
    returned = 0;
    if (MyDosPrintJobEnum(nullptr, queue, 0, list.get(), static_cast<USHORT>(size), &returned, &total) != NO_ERROR)
        return;
    size_t count = std::min<size_t>(returned, size / 2);
    for (size_t i = 0; i < count; ++i) {
        USHORT id = 0;
        std::memcpy(&id, list.get() + 2 * i, sizeof id);
        InfoBuffer info = JobInfo(id);
        if (!info)
            continue;
        const _PRJINFO2* job = Job2(info);
        SendText(ns, FormatText("%5d\t%15s\t%6u\t%8lu\t%12s\r\n", static_cast<int16_t>(id),
                                DocumentColumn(job->pszDocument), job->uPosition,
                                static_cast<unsigned long>(job->ulSize), JobStatusWord(job->fsStatus)));
    }
}

void RemoveJobs(int ns, const std::string& agent, const std::vector<std::string>& ids)
{
    SendText(ns, "\r\n" + FormatText(REMOVAL_HEAD, "JobID", "File Name", "Rank", "Size", "Status") +
                     FormatText(REMOVAL_HEAD, "-----", "---------", "----", "----", "------"));
    for (const auto& token : ids) {
        std::optional<USHORT> id = RemovalJobId(token);
        if (!id || !JobKnown(*id)) {
            SendText(ns, FormatText("%5s\t%15s\t%6u\t%8lu\t%6s\r\n", token.c_str(), "<unknown>", 0u, 0ul,
                                    "-unknown jobid"));
            continue;
        }
        InfoBuffer info = JobInfo(*id);
        if (!info)
            continue;  // gone between the two questions
        const _PRJINFO2* job = Job2(info);
        std::string line = FormatText("%5s\t%15s\t%6u\t%8lu\t", token.c_str(), DocumentColumn(job->pszDocument),
                                      job->uPosition, static_cast<unsigned long>(job->ulSize));
        bool removed = AgentOwnsJob(agent, job->pszUserName) && MyDosPrintJobDel(nullptr, job->uJobId) == NO_ERROR;
        SendText(ns, line + (removed ? "-removed\r\n" : "-remove failed\r\n"));
    }
}
