// The job tables of the status reports and the removal of jobs.
#include "server/reportjobs.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string_view>

#include "common/spooler.h"
#include "platform/devices.h"
#include "server/destination.h"
#include "server/messages.h"
#include "server/ownjobs.h"
#include "server/reportqueues.h"
#include "server/reporttable.h"

namespace {

constexpr Column kJobColumns[] = {{"JobID", 5}, {"File Name", 15}, {"Rank", 6}, {"Size", 8}, {"Status", 12}};
constexpr TableLayout kJobTable {kJobColumns, "\t", "\r\n"};
// The removal table: the job table's columns, each job's line ending in what became of it.
constexpr Column kRemovalColumns[] = {{"JobID", 5}, {"File Name", 15}, {"Rank", 6}, {"Size", 8}, {"Status", 6}};
constexpr TableLayout kRemovalTable {kRemovalColumns, "\t", "\r\n"};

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
    std::optional<unsigned long> value = DecimalToken(token, 5);
    if (!value || *value < 1 || *value > 65535)
        return std::nullopt;
    return static_cast<USHORT>(*value);
}

bool AgentOwnsJob(const std::string& agent, const char* owner)
{
    if (owner == nullptr || *owner == '\0')
        return false;
    std::string name = agent.substr(0, agent.find('@'));
    return strcasecmp(agent.c_str(), owner) == 0 || strcasecmp(name.c_str(), owner) == 0;
}

namespace {

// Sends the line of `job` in the job table, `id` in its first column.
void SendJobLine(ReportSender& report, std::string_view id, const _PRJINFO2& job)
{
    report.Send(TableLine(kJobTable, {id, DocumentColumn(job.pszDocument), std::to_string(job.uPosition),
                                      std::to_string(job.ulSize), JobStatusWord(job.fsStatus)}));
}

}  // namespace

void SendJobTable(ReportSender& report, const char* queue, const std::vector<std::string>& ids)
{
    report.Send("\r\n" + TableHeading(kJobTable));
    if (!ids.empty()) {
        // Identifiers are looked up in the whole spooler, whatever queue was named.
        for (const auto& token : ids) {
            auto info = spooler::JobDetails(ListedJobId(token));
            if (!info)
                continue;
            SendJobLine(report, token, info->record);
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
        // The identifier reads as a signed 16-bit number.
        SendJobLine(report, std::to_string(static_cast<int16_t>(id)), info->record);
    }
}

RemovalToken ClassifyRemovalToken(const std::string& token)
{
    std::string text = token;
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    if (RemovalJobId(text) || OwnJobNumber(text))
        return RemovalToken::JobId;
    if (text == "all" || text == "-all")
        return RemovalToken::All;
    auto nameCharacter = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-' || c == '@';
    };
    if (!text.empty() && (std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_') &&
        std::all_of(text.begin(), text.end(), nameCharacter))
        return RemovalToken::User;
    return RemovalToken::Unknown;
}

namespace {

// One removal request: who asks, and what the peer may do.
struct Removal {
    ReportSender& report;
    const std::string& agent;
    const RemovalRights& rights;
    bool root;  // the agent is root from an address in AllowRemove=: every job is its own

    // True when the job of `owner` may be removed.
    bool Allows(const char* owner) const { return rights.allowed && (root || AgentOwnsJob(agent, owner)); }

    // Why the job of `owner` may not be removed by this agent (its removals allowed): the reason
    // line's words. Returns them.
    std::string NotOwnReason(const std::string& owner) const
    {
        std::string reason = owner.empty() ? "the job names no owner" : "the job is " + owner + "'s, not " + agent + "'s";
        if (AgentOwnsJob(agent, "root"))
            reason += " (root removes others' jobs only from an address in AllowRemove=)";
        return reason;
    }

    // The columns of a job's removal line, all but its status.
    struct Columns {
        std::string_view token, document, position, size;
    };

    // Removes job `number` (`document`, of `owner`) when this request may, by `remove` (which
    // returns why it failed, "" when done), and sends its line of `columns`, ended "-removed" or
    // "-remove failed" with a line saying why after it; the console names each removal and each
    // job refused.
    template <typename RemoveCall>
    void Settle(const Columns& columns, unsigned number, const char* document, const std::string& owner,
                RemoveCall remove) const
    {
        std::string reason;
        if (!rights.allowed)
            reason = "";  // said once, above the table
        else if (!Allows(owner.c_str()))
            reason = NotOwnReason(owner);
        else
            reason = remove();
        const bool removed = rights.allowed && reason.empty();
        std::string line = TableLine(kRemovalTable, {columns.token, columns.document, columns.position, columns.size,
                                                     removed ? "-removed" : "-remove failed"});
        if (removed)
            vant_printf("Job %u (%s) of %s removed at the request of %s from %s.\n", number, document, owner.c_str(),
                        agent.c_str(), rights.from.c_str());
        if (!reason.empty()) {
            line += "refused: " + reason + "\r\n";
            vant_log(LogPriority::Warning, "Removal of job %u (%s) of %s refused: %s, asked by %s from %s.\n", number,
                     document, owner.c_str(), reason.c_str(), agent.c_str(), rights.from.c_str());
        }
        report.Send(line);
    }

    // Sends the line of spooler job `job` shown as `token`, removed when that is allowed.
    void Remove(const std::string& token, const _PRJINFO2& job) const
    {
        const std::string position = std::to_string(job.uPosition), size = std::to_string(job.ulSize);
        Settle({token, DocumentColumn(job.pszDocument), position, size}, job.uJobId, DocumentColumn(job.pszDocument), TextColumn(job.pszUserName), [&]() -> std::string {
            switch (spooler::RemoveJob(job.uJobId)) {
            case NO_ERROR:
                return "";
            case NERR_SpoolerError:
                return "the spooler is not answering";
            default:
                return "the spooler did not allow it";
            }
        });
    }

    // Sends the line of vant's job `job` shown as `token`, removed when that is allowed.
    void Remove(const std::string& token, const OwnJob& job, unsigned rank) const
    {
        const std::string position = std::to_string(rank), size = std::to_string(job.size);
        Settle({token, DocumentColumn(job.file.c_str()), position, size}, job.number, DocumentColumn(job.file.c_str()), job.owner, [&]() -> std::string {
            return RemoveOwnJob(job) ? "" : "it has left the queue";
        });
    }

};

// True when removal token `kind` (user name `user`) names the job of `owner` in `removal`.
bool NamedByToken(RemovalToken kind, const std::string& user, const char* owner, const Removal& removal)
{
    return kind == RemovalToken::All ? removal.Allows(owner) : AgentOwnsJob(user, owner);
}

// Removes the job numbered by `token`: the spooler's, or one of vant's own (wherever it
// prints). Returns true when there was such a job (its line sent; a spooler job gone between
// the two questions has none).
bool RemoveNumbered(const Removal& removal, const std::string& token)
{
    if (std::optional<USHORT> id = RemovalJobId(token); id && spooler::JobExists(*id)) {
        if (auto info = spooler::JobDetails(*id))
            removal.Remove(token, info->record);
        return true;
    }
    std::optional<unsigned> number = OwnJobNumber(token);
    if (!number)
        return false;
    unsigned rank = 0;
    std::optional<OwnJob> job = OwnJobNumbered(*number, rank);
    if (!job || job->state == OwnJob::State::Printed)
        return false;  // a printed job kept is no longer in the queue
    removal.Remove(token, *job, rank);
    return true;
}

}  // namespace

void RemoveJobs(ReportSender& report, const std::string& printer, const char* queue, const std::string& agent,
                const std::vector<std::string>& tokens, const RemovalRights& rights)
{
    report.Send("\r\n" + TableHeading(kRemovalTable));
    const Removal removal {report, agent, rights, rights.fromAllowedAddress && AgentOwnsJob(agent, "root")};
    if (!rights.allowed && !tokens.empty())
        report.Send("refused: removals from " + rights.from + " are not taken here\r\n");
    for (const auto& token : tokens) {
        RemovalToken kind = ClassifyRemovalToken(token);
        if (kind == RemovalToken::All && rights.allowed && !removal.root && AgentOwnsJob(agent, "root"))
            report.Send("refused: root removes every job only from an address in AllowRemove=\r\n");
        if (kind == RemovalToken::JobId) {
            if (RemoveNumbered(removal, token))
                continue;
        } else if (kind == RemovalToken::User || kind == RemovalToken::All) {
            std::string user = token.substr(0, token.find('\r'));
            for (USHORT id : spooler::QueueJobIds(queue).value_or(std::vector<USHORT> {})) {
                auto info = spooler::JobDetails(id);
                if (info && NamedByToken(kind, user, info->record.pszUserName, removal))
                    removal.Remove(std::to_string(id), info->record);
            }
            unsigned rank = 0;
            for (const OwnJob& job : OwnJobsOf(printer)) {
                ++rank;
                if (NamedByToken(kind, user, job.owner.c_str(), removal))
                    removal.Remove(std::to_string(job.number), job, rank);
            }
            continue;
        }
        report.Send(TableLine(kRemovalTable, {token, "<unknown>", "0", "0", "-unknown jobid"}));
    }
}
