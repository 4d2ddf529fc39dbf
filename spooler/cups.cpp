// The CUPS backend: cupsd's destinations and jobs, read over IPP, in the spooler's records.
#include "spooler/cups.h"

#include <strings.h>

#include <chrono>
#include <mutex>

#include "spooler/pmspl.h"
#include "spooler/cupsclient.h"

namespace {

using Clock = std::chrono::steady_clock;

// The longest queue name the spooler's records hold.
constexpr size_t kMaxQueueName = PRQINFO0_SIZE - 1;
// A listing of cupsd's jobs serves the calls of this long (a report asks once per job); a change
// made through this backend reads them again at once.
constexpr auto kJobsLife = std::chrono::milliseconds(500);
// Job state bits of the spooler's records (the two lowest bits: the job's state).
constexpr USHORT kJobPaused = 1;
constexpr USHORT kJobPrinting = 3;
constexpr USHORT kJobIntervention = 0x0008;
constexpr USHORT kJobDestPaused = 0x0040;
// Queue state bits.
constexpr USHORT kQueuePaused = 0x0001;
constexpr USHORT kQueuePending = 0x0002;

// The queue record of one printer group of a CUPS-Get-Printers answer.
SpoolQueue QueueOf(const std::string& name, int state, bool accepting, const std::string& makeModel)
{
    SpoolQueue queue;
    queue.name = name;
    if (state == IPP_PSTATE_STOPPED)
        queue.fsStatus |= kQueuePaused;
    if (!accepting)
        queue.fsStatus |= kQueuePending;
    queue.printers = makeModel;
    queue.driver = makeModel;
    queue.destinations = kCupsOutputPrefix + name;  // vant hands the queue's jobs to cupsd
    return queue;
}

// cupsd's destinations whose names fit, in its order. Empty when cupsd cannot be asked.
std::vector<SpoolQueue> ReadQueues()
{
    std::vector<SpoolQueue> queues;
    cups::Http http = cups::Connect();
    if (!http)
        return queues;
    static const char* const wanted[] = {"printer-name", "printer-state", "printer-is-accepting-jobs",
                                         "printer-make-and-model"};
    cups::Ipp request = cups::Request(IPP_OP_CUPS_GET_PRINTERS, "");
    cups::Api().ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(wanted)), nullptr, wanted);
    cups::Ipp answer = cups::Send(http.get(), std::move(request));
    if (!answer)
        return queues;
    // Each printer is a group of attributes; a separator (no name) or a new group ends it.
    std::string name, makeModel;
    int state = 0;
    bool accepting = true;
    auto finish = [&] {
        if (!name.empty() && name.size() <= kMaxQueueName)
            queues.push_back(QueueOf(name, state, accepting, makeModel));
        name.clear();
        makeModel.clear();
        state = 0;
        accepting = true;
    };
    for (ipp_attribute_t* attr = cups::Api().ippFirstAttribute(answer.get()); attr != nullptr;
         attr = cups::Api().ippNextAttribute(answer.get())) {
        const char* attrName = cups::Api().ippGetName(attr);
        if (attrName == nullptr || cups::Api().ippGetGroupTag(attr) != IPP_TAG_PRINTER) {
            finish();
            continue;
        }
        std::string key = attrName;
        if (key == "printer-name")
            name = cups::Api().ippGetString(attr, 0, nullptr);
        else if (key == "printer-state")
            state = cups::Api().ippGetInteger(attr, 0);
        else if (key == "printer-is-accepting-jobs")
            accepting = cups::Api().ippGetBoolean(attr, 0) != 0;
        else if (key == "printer-make-and-model")
            makeModel = cups::Api().ippGetString(attr, 0, nullptr);
    }
    finish();
    return queues;
}

// The job state word of a CUPS job in a queue whose state is `queueStatus`.
USHORT JobStatus(ipp_jstate_t state, USHORT queueStatus)
{
    USHORT status = 0;
    if (state == IPP_JSTATE_HELD)
        status = kJobPaused;
    else if (state == IPP_JSTATE_PROCESSING)
        status = kJobPrinting;
    else if (state == IPP_JSTATE_STOPPED)
        status = kJobPrinting | kJobIntervention;
    if ((queueStatus & kQueuePaused) != 0)
        status |= kJobDestPaused;
    return status;
}

// The jobs of one reading, and the CUPS number behind each identifier.
struct JobsRead {
    SpoolJobList snapshot;
    std::vector<int> cupsNumbers;  // of each job of the snapshot
    Clock::time_point when;
};

// cupsd's jobs not yet completed, in its order. Without jobs when cupsd cannot be asked.
JobsRead ReadJobs()
{
    JobsRead read;
    read.when = Clock::now();
    auto snapshot = std::make_shared<SpoolSnapshot>();
    snapshot->byId.assign(size_t {kSpoolMaxJobId} + 1, -1);
    std::vector<SpoolQueue> queues = ReadQueues();
    cups::Http http = cups::Connect();
    cups_job_t* list = nullptr;
    int count = http ? cups::Api().cupsGetJobs2(http.get(), &list, nullptr, 0, CUPS_WHICHJOBS_ACTIVE) : 0;
    std::vector<std::pair<std::string, USHORT>> positions;  // jobs so far of each queue
    for (int i = 0; i < count; ++i) {
        const cups_job_t& cj = list[i];
        const SpoolQueue* queue = nullptr;
        for (const auto& q : queues)
            if (cj.dest != nullptr && strcasecmp(q.name.c_str(), cj.dest) == 0)
                queue = &q;
        USHORT id = static_cast<USHORT>(cj.id & 0xFFFF);
        if (queue == nullptr || id == 0 || snapshot->byId[id] >= 0)
            continue;
        SpoolJob job;
        job.id = id;
        job.queue = queue->name;
        job.owner = cj.user != nullptr ? cj.user : "";
        job.document = cj.title != nullptr ? cj.title : "";
        job.size = static_cast<ULONG>(cj.size) * 1024;
        job.status = JobStatus(cj.state, queue->fsStatus);
        job.submitted = static_cast<ULONG>(cj.creation_time);
        job.sequence = static_cast<uint64_t>(cj.id);
        USHORT position = 1;
        for (auto& [name, jobs] : positions)
            if (name == queue->name)
                position = ++jobs;
        if (position == 1)
            positions.emplace_back(queue->name, 1);
        snapshot->byId[id] = static_cast<int32_t>(snapshot->jobs.size());
        snapshot->jobs.push_back(std::move(job));
        snapshot->positions.push_back(position);
        read.cupsNumbers.push_back(cj.id);
    }
    if (http)
        cups::Api().cupsFreeJobs(count, list);
    read.snapshot = std::move(snapshot);
    return read;
}

// The result code of a change of a job that cupsd answered with `status`.
USHORT ChangeResult(ipp_status_t status)
{
    if (status <= IPP_STATUS_OK_CONFLICTING)
        return NO_ERROR;
    if (status == IPP_STATUS_ERROR_NOT_FOUND)
        return NERR_JobNotFound;
    if (status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE || status == IPP_STATUS_ERROR_INTERNAL)
        return NERR_SpoolerError;
    return ERROR_ACCESS_DENIED;  // not allowed by cupsd's policy, or not possible in the job's state
}

struct CupsBackend final : SpoolBackend {
    std::vector<SpoolQueue> Queues() override { return ReadQueues(); }

    std::optional<SpoolQueue> FindQueue(const std::string& name) override
    {
        for (auto& queue : ReadQueues())
            if (strcasecmp(queue.name.c_str(), name.c_str()) == 0)
                return queue;
        return std::nullopt;
    }

    SpoolJobList Jobs() override { return Current().snapshot; }

    std::optional<SpoolJob> FindJob(USHORT id, USHORT* position) override
    {
        JobsRead read = Current();
        int32_t at = read.snapshot->byId[id];
        if (at < 0)
            return std::nullopt;
        if (position != nullptr)
            *position = read.snapshot->positions[static_cast<size_t>(at)];
        return read.snapshot->jobs[static_cast<size_t>(at)];
    }

    // Jobs reach cupsd as documents, through vant's hand-over, never as bare records.
    USHORT AddJob(SpoolJob&) override { return ERROR_NOT_SUPPORTED; }

    USHORT DeleteJob(USHORT id) override { return Change(id, IPP_OP_CANCEL_JOB); }

    USHORT PauseJob(USHORT id, bool pause) override
    {
        return Change(id, pause ? IPP_OP_HOLD_JOB : IPP_OP_RELEASE_JOB);
    }

private:
    // The jobs as last read, read again when older than kJobsLife. Returns them.
    JobsRead Current()
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!last_.snapshot || Clock::now() - last_.when > kJobsLife)
            last_ = ReadJobs();
        return last_;
    }

    // Asks cupsd for `op` on job `id` in the name of the job's owner, whom the caller (vant's
    // removal, which checks that the requesting agent names the owner) has verified; cupsd's
    // policy then allows or refuses it. Returns 0, NERR_JobNotFound, ERROR_ACCESS_DENIED (refused),
    // or NERR_SpoolerError (cupsd cannot be reached).
    USHORT Change(USHORT id, ipp_op_t op)
    {
        std::unique_lock<std::mutex> hold(lock_);
        last_ = ReadJobs();
        JobsRead read = last_;
        hold.unlock();
        int32_t at = read.snapshot->byId[id];
        if (at < 0)
            return NERR_JobNotFound;
        const SpoolJob& job = read.snapshot->jobs[static_cast<size_t>(at)];
        cups::Http http = cups::Connect();
        if (!http)
            return NERR_SpoolerError;
        std::string path = "jobs/" + std::to_string(read.cupsNumbers[static_cast<size_t>(at)]);
        cups::Send(http.get(), cups::Request(op, path, job.owner), "/jobs", job.owner);
        USHORT rc = ChangeResult(cups::Api().cupsLastError());
        hold.lock();
        last_ = {};
        return rc;
    }

    std::mutex lock_;
    JobsRead last_;
};

}  // namespace

SpoolBackend& CupsSpoolBackend()
{
    static CupsBackend backend;
    return backend;
}
