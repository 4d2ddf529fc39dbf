// The job tables of the queue reports: the jobs of a queue or those named by identifier, and
// the removal of named jobs with its table.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/os2types.h"
#include "server/reportqueues.h"

// Sends the job table for `queue` in `report`: the header block, then a line for each job
// named in `ids` (the tokens as received) or, when `ids` is empty, for each job of `queue`.
void SendJobTable(ReportSender& report, const char* queue, const std::vector<std::string>& ids);

// What the peer of a removal may remove.
struct RemovalRights {
    bool allowed = true;              // its removals are done at all (AllowRemove=)
    bool fromAllowedAddress = false;  // it is in AllowRemove=, where the agent root removes every job
    std::string from;                 // its address, as the console names it
};

// What a removal's token names.
enum class RemovalToken {
    JobId,    // a job number (RemovalJobId, or vant's own: OwnJobNumber)
    User,     // the jobs of that user: a name beginning with a letter or "_"
    All,      // "all" or "-all": every job the agent may remove
    Unknown,  // anything else: its "-unknown jobid" line
};
// Returns what `token` (a trailing CR allowed) names.
RemovalToken ClassifyRemovalToken(const std::string& token);

// Sends the removal table: the header block, then for each token of `tokens` the lines of the
// jobs it names: a job number of the spooler's (on any queue) or of vant's own (server/ownjobs,
// on any device); a user's jobs or all jobs on the spooler's queue `queue` and of vant's for
// `printer`. A job is removed when `rights` allow removals and `agent` names its owner, or is
// root from an address in AllowRemove=; otherwise its line ends "-remove failed". "all" lists
// only the jobs it removes. Each removal is a console line.
void RemoveJobs(ReportSender& report, const std::string& printer, const char* queue, const std::string& agent,
                const std::vector<std::string>& tokens, const RemovalRights& rights = {});

// A status listing's job identifier: leading decimal digits after an optional sign (and leading
// white space), taken modulo 65536; 0 without digits.
USHORT ListedJobId(const std::string& token);
// A removal's job identifier: decimal 1..65535 alone, a trailing CR allowed. Returns it, or
// nullopt for any other token.
std::optional<USHORT> RemovalJobId(const std::string& token);
// True when `agent` names `owner`: the whole agent, or its part before "@", equals the owner
// ignoring case. An empty owner is named by no one.
bool AgentOwnsJob(const std::string& agent, const char* owner);
