// What the status page, its JSON form and the metrics show, gathered in one look at the job
// queue, the printers' states and the counters kept on disk: every printer (each [DEVICES]
// entry, and every other output name that has jobs) with its destination, its state and its
// last error, and every job with its owner, name, size, age, state and reason. Nothing of a
// job's data is read. The facts come from disk only, so a look gives the same answer in both
// of vant's forms (the stand-alone server and one vant per connection).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/counters.h"
#include "server/metrics.h"


// The state of a job as the status page names it.
enum class JobState {
    Waiting,   // queued, waiting for its printer
    Printing,  // its printer writes it now
    Held,      // kept back until it is released
    Failed,    // its device failed it; it is tried again
    InCups,    // handed to cupsd, kept until cupsd has done with it
    Printed,   // printed, kept for a reprint
};
constexpr size_t kJobStates = static_cast<size_t>(JobState::Printed) + 1;

// What a printer does, as the status page names it, the first that holds: stopped by the
// administrator, failing (its oldest job that is not held failed), printing, idle.
enum class PrinterCondition { Idle, Printing, Failing, Stopped };

struct JobFact {
    unsigned number = 0;   // vant's job number (0 for a job queued without one)
    std::string printer;   // the output name it prints on
    std::string owner;     // the control file's user, as the reports show it
    std::string name;      // the job's name (N line, else its first data file's name)
    uint64_t size = 0;     // octets of its data
    JobState state = JobState::Waiting;
    std::string reason;    // why it failed, or why it is held; "" when there is none
    int64_t queuedAt = 0;  // when it was queued, seconds since the epoch
    int64_t changedAt = 0;  // when it last changed state (failed, held, printed); 0 when it did not
};

struct PrinterFact {
    std::string name;         // the output name (a [DEVICES] name, or the one its jobs keep)
    std::string destination;  // where it leads, as "vant -t" says it
    PrinterCondition state = PrinterCondition::Idle;
    bool rejecting = false;   // takes no new jobs
    std::string stateReason;  // the administrator's states in words ("Stopped: REASON", ...); "" when none
    std::string lastError;    // the last failure of one of its jobs; "" when none is known
    int64_t lastErrorAt = 0;  // and when, seconds since the epoch
    std::array<unsigned, kJobStates> jobs {};  // how many of its jobs are in each state
    unsigned& Jobs(JobState of) { return jobs[static_cast<size_t>(of)]; }
    unsigned Jobs(JobState of) const { return jobs[static_cast<size_t>(of)]; }
};

struct StatusFacts {
    int64_t takenAt = 0;          // when the look was taken, seconds since the epoch
    std::string host;             // the server's host name
    std::string problem;          // why the job queue could not be read; "" when it was
    std::vector<PrinterFact> printers;  // in name order
    std::vector<JobFact> jobs;          // the printed jobs kept, printed longest ago first, then the queue's in its order
    std::vector<PrinterCounts> counters;  // what the server has done, kept over restarts
    std::optional<unsigned> workersBusy;  // connections served now (stand-alone server only)
    unsigned workers = 0;                 // connections it may serve at once
};

// The name a state has on the page, in the JSON and in the metrics: "waiting", "printing",
// "held", "failed", "in-cups", "printed"; "idle", "printing", "failing", "stopped".
const char* JobStateName(JobState state);
const char* PrinterConditionName(PrinterCondition state);

// Takes one look at the job queue, the printers' states and the counters. Returns the facts.
StatusFacts GatherStatusFacts();

// The facts the metrics show (server/metrics) of `facts`. Returns them.
MetricsFacts MetricsOf(const StatusFacts& facts);
