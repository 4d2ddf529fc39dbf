// The job tables of the queue reports: the jobs of a queue or those named by identifier, and
// the removal of named jobs with its table.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/os2types.h"
#include "server/queues.h"

// Sends the job table for `queue` in `report`: the header block, then a line for each job
// named in `ids` (the tokens as received) or, when `ids` is empty, for each job of `queue`.
void SendJobTable(ReportSender& report, const char* queue, const std::vector<std::string>& ids);

// Sends the removal table: the header block, then a line for each token of `ids`. A job is
// removed only when `mayRemove` and `agent` names its owner; otherwise its line ends
// "-remove failed".
void RemoveJobs(ReportSender& report, const std::string& agent, const std::vector<std::string>& ids,
                bool mayRemove = true);

// A status listing's job identifier: leading decimal digits after an optional sign (and leading
// white space), taken modulo 65536; 0 without digits. Returns it.
USHORT ListedJobId(const std::string& token);
// A removal's job identifier: decimal 1..65535 alone, a trailing CR allowed. Returns it, or
// nullopt for any other token.
std::optional<USHORT> RemovalJobId(const std::string& token);
// True when `agent` names `owner`: the whole agent, or its part before "@", equals the owner
// ignoring case. An empty owner is named by no one.
bool AgentOwnsJob(const std::string& agent, const char* owner);
