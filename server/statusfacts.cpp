// One look at what the status page shows.
#include "server/statusfacts.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <map>

#include "platform/profile.h"
#include "server/destination.h"
#include "server/jobstore.h"
#include "server/ownjobs.h"
#include "server/printerstate.h"

namespace {

// Seconds since the epoch of `time`.
int64_t EpochSeconds(std::chrono::system_clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// When the file `path` last changed (a failed job's file: its last failure), seconds since the
// epoch; 0 when it is gone.
int64_t ChangedAt(const std::string& path)
{
    struct stat file {};
    return ::stat(path.c_str(), &file) == 0 ? static_cast<int64_t>(file.st_mtim.tv_sec) : 0;
}

JobState StateOf(OwnJob::State state)
{
    switch (state) {
    case OwnJob::State::Printing:
        return JobState::Printing;
    case OwnJob::State::Failed:
        return JobState::Failed;
    case OwnJob::State::InCups:
        return JobState::InCups;
    case OwnJob::State::Held:
        return JobState::Held;
    case OwnJob::State::Printed:
        return JobState::Printed;
    case OwnJob::State::Queued:
        break;
    }
    return JobState::Waiting;
}

// The job `job` of the queue as the page shows it.
JobFact FactOf(const OwnJob& job)
{
    JobFact fact;
    fact.number = job.number;
    fact.printer = job.device;
    fact.owner = job.owner;
    fact.name = job.file;
    fact.size = job.size;
    fact.state = StateOf(job.state);
    fact.reason = job.reason;
    fact.queuedAt = job.queued;
    if (fact.state == JobState::Failed)
        fact.changedAt = ChangedAt(job.path);
    if (fact.state == JobState::Printed)
        fact.changedAt = EpochSeconds(job.printedAt);
    return fact;
}

// Counts `job` among its printer's jobs, and its failure as the printer's last error when it is
// the latest one.
void CountJob(const JobFact& job, PrinterFact& printer)
{
    ++printer.Jobs(job.state);
    if (job.state == JobState::Failed && job.changedAt >= printer.lastErrorAt) {
        printer.lastError = job.reason;
        printer.lastErrorAt = job.changedAt;
    }
}

// The condition of a printer whose jobs `printer` counts, the oldest of them waiting or failed
// `oldest` (null when it has none), whose administrator's states are `state`.
PrinterCondition StateOf(const PrinterFact& printer, const JobFact* oldest, const PrinterState& state)
{
    if (state.stopped.on)
        return PrinterCondition::Stopped;
    if (oldest != nullptr && oldest->state == JobState::Failed)
        return PrinterCondition::Failing;
    if (printer.Jobs(JobState::Printing) > 0 || printer.Jobs(JobState::InCups) > 0)
        return PrinterCondition::Printing;
    return PrinterCondition::Idle;
}

// The server's host name.
std::string HostName()
{
    char name[256] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? name : "";
}

}  // namespace

const char* JobStateName(JobState state)
{
    constexpr const char* kNames[] = {"waiting", "printing", "held", "failed", "in-cups", "printed"};
    return kNames[static_cast<size_t>(state)];
}

const char* PrinterConditionName(PrinterCondition state)
{
    constexpr const char* kNames[] = {"idle", "printing", "failing", "stopped"};
    return kNames[static_cast<size_t>(state)];
}

StatusFacts GatherStatusFacts()
{
    StatusFacts facts;
    facts.takenAt = EpochSeconds(std::chrono::system_clock::now());
    facts.host = HostName();
    const std::string queue = JobQueueDirectory();
    if (::access(queue.c_str(), R_OK | X_OK) != 0 && errno != ENOENT)
        facts.problem = "the job queue " + queue + " cannot be read: " + std::strerror(errno);
    for (const OwnJob& job : OwnJobs(true))
        facts.jobs.push_back(FactOf(job));

    // Every [DEVICES] entry is a printer, and so is every other place that has jobs, under the
    // name its first job keeps; names that lead to one place are one printer.
    std::map<std::string, PrinterFact> printers;  // by DestinationKey
    std::map<std::string, const JobFact*> oldest;  // each printer's oldest job waiting or failed
    std::map<std::string, std::string> keys;       // each output name's key: one lookup a name
    auto keyOf = [&](const std::string& name) -> const std::string& {
        auto found = keys.find(name);
        if (found != keys.end())
            return found->second;
        const Destination destination = FindDestination(name);
        PrinterFact& printer = printers[destination.key];
        if (printer.name.empty()) {
            printer.name = name;
            printer.destination = DestinationText(destination);
        }
        oldest.try_emplace(destination.key, nullptr);
        return keys.emplace(name, destination.key).first->second;
    };
    auto printerOf = [&](const std::string& name) -> PrinterFact& { return printers[keyOf(name)]; };
    for (const std::string& name : ProfileKeys("DEVICES"))
        printerOf(name);
    const std::map<std::string, PrinterState> states = ReadPrinterStates();
    for (const auto& [key, state] : states)
        printerOf(state.name.empty() ? key : state.name);
    for (const JobFact& job : facts.jobs) {
        PrinterFact& printer = printerOf(job.printer);
        CountJob(job, printer);
        const JobFact*& first = oldest[keyOf(job.printer)];
        if (first == nullptr && (job.state == JobState::Waiting || job.state == JobState::Failed))
            first = &job;
    }
    for (auto& [key, printer] : printers) {
        const auto found = states.find(key);
        const PrinterState state = found != states.end() ? found->second : PrinterState {};
        printer.state = StateOf(printer, oldest[key], state);
        printer.rejecting = state.rejected.on;
        printer.stateReason = PrinterStateWords(state);
        // The printer's own record of its last error outlasts the job that failed.
        if (state.lastErrorAt >= printer.lastErrorAt && !state.lastError.empty()) {
            printer.lastError = state.lastError;
            printer.lastErrorAt = state.lastErrorAt;
        }
        facts.printers.push_back(std::move(printer));
    }
    std::sort(facts.printers.begin(), facts.printers.end(),
              [](const PrinterFact& a, const PrinterFact& b) { return strcasecmp(a.name.c_str(), b.name.c_str()) < 0; });
    facts.counters = ReadCounters();
    return facts;
}

MetricsFacts MetricsOf(const StatusFacts& facts)
{
    MetricsFacts metrics;
    for (const PrinterFact& printer : facts.printers) {
        PrinterGauges gauges;
        gauges.printer = CountedName(printer.name);
        gauges.state = PrinterConditionName(printer.state);
        gauges.rejecting = printer.rejecting;
        for (size_t state = 0; state < kJobStates; ++state)
            gauges.jobs.emplace_back(JobStateName(static_cast<JobState>(state)), printer.jobs[state]);
        metrics.printers.push_back(std::move(gauges));
    }
    metrics.counts = facts.counters;
    metrics.workersBusy = facts.workersBusy;
    metrics.workers = facts.workers;
    return metrics;
}
