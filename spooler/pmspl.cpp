// libpmspl.so, the stand-in print spooler (module "PMSPL"): the 21 entry points in capitals
// with the spooler's argument lists. Records and their strings are packed into the caller's
// buffer; a buffer too small for the answer gets NERR_BufTooSmall (2123) and the size needed in
// pcbNeeded, an enumeration too large for it ERROR_MORE_DATA (234) with what fits. Only the
// local spooler (null or empty server name) is served. Operations the system does not use
// answer ERROR_NOT_SUPPORTED (50). The records come from the backend the profile names
// (spooler/backend.h); when it names none there is, each operation answers NERR_SpoolerError.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <string>
#include <vector>

#include "spooler/backend.h"
#include "spooler/pmspl.h"

#define PMSPL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr size_t kMaxBuffer = 0xFFFF;  // the largest buffer a 16-bit size can describe

// The backend that serves spooler `pszServer`. Returns it, or nullptr with `refused` set:
// ERROR_NOT_SUPPORTED for any but the local spooler (null or empty name), NERR_SpoolerError
// when the profile names no backend there is.
SpoolBackend* Serving(const char* pszServer, USHORT& refused)
{
    if (pszServer != nullptr && *pszServer != '\0') {
        refused = ERROR_NOT_SUPPORTED;
        return nullptr;
    }
    SpoolBackend* backend = ChosenSpoolBackend();
    if (backend == nullptr)
        refused = NERR_SpoolerError;
    return backend;
}

// Lays out records at the front of a buffer and their strings behind them.
struct Packer {
    BYTE* buf;
    size_t fixed;    // octets of records
    size_t strings;  // octets of strings so far
    // Copies `text` behind the records and returns where it lies.
    char* Text(const std::string& text)
    {
        char* at = reinterpret_cast<char*>(buf + fixed + strings);
        std::memcpy(at, text.c_str(), text.size() + 1);
        strings += text.size() + 1;
        return at;
    }
    template <typename Record>
    void Put(size_t offset, const Record& record)
    {
        std::memcpy(buf + offset, &record, sizeof record);
    }
};

// Octets the strings `texts` take with their zeros.
size_t TextSize(std::initializer_list<const std::string*> texts)
{
    size_t total = 0;
    for (const auto* text : texts)
        total += text->size() + 1;
    return total;
}

// Answers with NERR_BufTooSmall when `needed` does not fit. Returns true when it fits.
bool Fits(size_t needed, USHORT cbBuf, BYTE* pbBuf, USHORT* pcbNeeded, USHORT& rc)
{
    if (pcbNeeded != nullptr)
        *pcbNeeded = static_cast<USHORT>(std::min(needed, kMaxBuffer));
    if (pbBuf != nullptr && needed <= cbBuf)
        return true;
    rc = NERR_BufTooSmall;
    return false;
}

// The level-2 record of `job`, its strings packed. Returns the record.
_PRJINFO2 JobRecord2(const SpoolJob& job, USHORT position, Packer& pack)
{
    _PRJINFO2 record {};
    record.uJobId = job.id;
    record.uPosition = position;
    record.fsStatus = job.status;
    record.ulSize = job.size;
    record.ulSubmitted = job.submitted;
    record.pszUserName = pack.Text(job.owner);
    record.pszDocument = pack.Text(job.document);
    return record;
}

// The jobs of one queue, in its order, as read at one moment.
struct QueueJobs {
    SpoolJobList snapshot;
    std::vector<const SpoolJob*> jobs;
    QueueJobs(SpoolBackend& backend, const std::string& queue) : snapshot(backend.Jobs())
    {
        for (const auto& job : snapshot->jobs)
            if (strcasecmp(job.queue.c_str(), queue.c_str()) == 0)
                jobs.push_back(&job);
    }
};

// The level-3 record of `queue`, its strings packed. Returns the record.
_PRQINFO3 QueueRecord3(const SpoolQueue& queue, USHORT cJobs, Packer& pack)
{
    _PRQINFO3 record {};
    record.pszName = pack.Text(queue.name);
    record.fsStatus = queue.fsStatus;
    record.cJobs = cJobs;
    record.pszPrinters = pack.Text(queue.printers);
    record.pszDriverName = pack.Text(queue.driver);
    record.pszDestinations = pack.Text(queue.destinations);
    return record;
}

// Level 4: the queue record, then as many job records (with their strings) as a 16-bit buffer
// can hold; cJobs counts the job records that follow. Returns 0 or 2123.
USHORT QueueLevel4(SpoolBackend& backend, const SpoolQueue& queue, BYTE* pbBuf, USHORT cbBuf, USHORT* pcbNeeded)
{
    QueueJobs mine(backend, queue.name);
    const auto& jobs = mine.jobs;
    size_t needed = sizeof(_PRQINFO3) + TextSize({&queue.name, &queue.printers, &queue.driver, &queue.destinations});
    size_t count = 0;
    for (const SpoolJob* job : jobs) {
        size_t more = sizeof(_PRJINFO2) + TextSize({&job->owner, &job->document});
        if (needed + more > kMaxBuffer)
            break;
        needed += more;
        ++count;
    }
    USHORT rc = NO_ERROR;
    if (!Fits(needed, cbBuf, pbBuf, pcbNeeded, rc))
        return rc;
    Packer pack {pbBuf, sizeof(_PRQINFO3) + count * sizeof(_PRJINFO2), 0};
    pack.Put(0, QueueRecord3(queue, static_cast<USHORT>(count), pack));
    for (size_t i = 0; i < count; ++i)
        pack.Put(sizeof(_PRQINFO3) + i * sizeof(_PRJINFO2), JobRecord2(*jobs[i], static_cast<USHORT>(i + 1), pack));
    return NO_ERROR;
}

// Fills up to what `cbBuf` holds of `count` records of `size` octets each. Returns 0 when all
// fit, else ERROR_MORE_DATA.
template <typename Store>
USHORT Enumerate(size_t count, size_t size, BYTE* pbBuf, USHORT cbBuf, USHORT* pcReturned, USHORT* pcTotal,
                 Store store)
{
    size_t room = pbBuf == nullptr ? 0 : cbBuf / size;
    size_t returned = std::min(room, count);
    for (size_t i = 0; i < returned; ++i)
        store(pbBuf + i * size, i);
    if (pcReturned != nullptr)
        *pcReturned = static_cast<USHORT>(returned);
    if (pcTotal != nullptr)
        *pcTotal = static_cast<USHORT>(std::min<size_t>(count, 0xFFFF));
    return returned == count ? NO_ERROR : ERROR_MORE_DATA;
}

}  // namespace

// The queue names (level 0), in the profile's order. Returns 0, 234 or 124.
PMSPL_EXPORT USHORT DOSPRINTQENUM(const char* pszServer, USHORT uLevel, BYTE* pbBuf, USHORT cbBuf,
                                  USHORT* pcReturned, USHORT* pcTotal)
{
    USHORT refused = NO_ERROR;
    SpoolBackend* backend = Serving(pszServer, refused);
    if (backend == nullptr)
        return refused;
    if (uLevel != 0)
        return ERROR_INVALID_LEVEL;
    std::vector<SpoolQueue> queues = backend->Queues();
    return Enumerate(queues.size(), PRQINFO0_SIZE, pbBuf, cbBuf, pcReturned, pcTotal, [&](BYTE* at, size_t i) {
        std::memset(at, 0, PRQINFO0_SIZE);
        std::memcpy(at, queues[i].name.c_str(), queues[i].name.size());
    });
}

// One queue at level 0, 1, 3 or 4. Returns 0, 2123, 2150 or 124.
PMSPL_EXPORT USHORT DOSPRINTQGETINFO(const char* pszServer, const char* pszQueueName, USHORT uLevel,
                                     BYTE* pbBuf, USHORT cbBuf, USHORT* pcbNeeded)
{
    USHORT refused = NO_ERROR;
    SpoolBackend* backend = Serving(pszServer, refused);
    if (backend == nullptr)
        return refused;
    if (pszQueueName == nullptr)
        return NERR_QNotFound;
    auto queue = backend->FindQueue(pszQueueName);
    if (!queue)
        return NERR_QNotFound;
    USHORT rc = NO_ERROR;
    switch (uLevel) {
    case 0:
        if (Fits(PRQINFO0_SIZE, cbBuf, pbBuf, pcbNeeded, rc)) {
            std::memset(pbBuf, 0, PRQINFO0_SIZE);
            std::memcpy(pbBuf, queue->name.c_str(), queue->name.size());
        }
        return rc;
    case 1: {
        size_t needed = sizeof(_PRQINFO) + TextSize({&queue->destinations});
        if (!Fits(needed, cbBuf, pbBuf, pcbNeeded, rc))
            return rc;
        USHORT jobs = static_cast<USHORT>(std::min<size_t>(QueueJobs(*backend, queue->name).jobs.size(), 0xFFFF));
        Packer pack {pbBuf, sizeof(_PRQINFO), 0};
        _PRQINFO record {};
        std::memcpy(record.szName, queue->name.c_str(), queue->name.size());
        record.fsStatus = queue->fsStatus;
        record.cJobs = jobs;
        record.pszDestinations = pack.Text(queue->destinations);
        pack.Put(0, record);
        return NO_ERROR;
    }
    case 3: {
        size_t needed = sizeof(_PRQINFO3) +
                        TextSize({&queue->name, &queue->printers, &queue->driver, &queue->destinations});
        if (!Fits(needed, cbBuf, pbBuf, pcbNeeded, rc))
            return rc;
        USHORT jobs = static_cast<USHORT>(std::min<size_t>(QueueJobs(*backend, queue->name).jobs.size(), 0xFFFF));
        Packer pack {pbBuf, sizeof(_PRQINFO3), 0};
        pack.Put(0, QueueRecord3(*queue, jobs, pack));
        return NO_ERROR;
    }
    case 4:
        return QueueLevel4(*backend, *queue, pbBuf, cbBuf, pcbNeeded);
    default:
        return ERROR_INVALID_LEVEL;
    }
}

// The identifiers of a queue's jobs (level 0), in its order. Returns 0, 234, 2150 or 124.
PMSPL_EXPORT USHORT DOSPRINTJOBENUM(const char* pszServer, const char* pszQueueName, USHORT uLevel,
                                    BYTE* pbBuf, USHORT cbBuf, USHORT* pcReturned, USHORT* pcTotal)
{
    USHORT refused = NO_ERROR;
    SpoolBackend* backend = Serving(pszServer, refused);
    if (backend == nullptr)
        return refused;
    if (uLevel != 0)
        return ERROR_INVALID_LEVEL;
    auto queue = pszQueueName == nullptr ? std::nullopt : backend->FindQueue(pszQueueName);
    if (!queue)
        return NERR_QNotFound;
    QueueJobs mine(*backend, queue->name);
    return Enumerate(mine.jobs.size(), sizeof(USHORT), pbBuf, cbBuf, pcReturned, pcTotal, [&](BYTE* at, size_t i) {
        std::memcpy(at, &mine.jobs[i]->id, sizeof(USHORT));
    });
}

// One job at level 0, 2 or 3. Returns 0, 2123, 2151 or 124.
PMSPL_EXPORT USHORT DOSPRINTJOBGETINFO(const char* pszServer, USHORT uJobId, USHORT uLevel, BYTE* pbBuf,
                                       USHORT cbBuf, USHORT* pcbNeeded)
{
    USHORT refused = NO_ERROR;
    SpoolBackend* backend = Serving(pszServer, refused);
    if (backend == nullptr)
        return refused;
    if (uLevel != 0 && uLevel != 2 && uLevel != 3)
        return ERROR_INVALID_LEVEL;
    USHORT position = 0;
    auto job = backend->FindJob(uJobId, &position);
    if (!job)
        return NERR_JobNotFound;
    USHORT rc = NO_ERROR;
    if (uLevel == 0) {
        if (Fits(sizeof(USHORT), cbBuf, pbBuf, pcbNeeded, rc))
            std::memcpy(pbBuf, &job->id, sizeof(USHORT));
        return rc;
    }
    if (uLevel == 2) {
        if (!Fits(sizeof(_PRJINFO2) + TextSize({&job->owner, &job->document}), cbBuf, pbBuf, pcbNeeded, rc))
            return rc;
        Packer pack {pbBuf, sizeof(_PRJINFO2), 0};
        pack.Put(0, JobRecord2(*job, position, pack));
        return NO_ERROR;
    }
    if (!Fits(sizeof(_PRJINFO3) + TextSize({&job->owner, &job->document, &job->queue}), cbBuf, pbBuf,
              pcbNeeded, rc))
        return rc;
    Packer pack {pbBuf, sizeof(_PRJINFO3), 0};
    _PRJINFO3 record {};
    record.uJobId = job->id;
    record.uPosition = position;
    record.fsStatus = job->status;
    record.ulSize = job->size;
    record.ulSubmitted = job->submitted;
    record.pszUserName = pack.Text(job->owner);
    record.pszDocument = pack.Text(job->document);
    record.pszQueue = pack.Text(job->queue);
    pack.Put(0, record);
    return NO_ERROR;
}

// Removes a job. Returns 0, 2151 or 2161.
PMSPL_EXPORT USHORT DOSPRINTJOBDEL(const char* pszServer, USHORT uJobId)
{
    USHORT refused = NO_ERROR;
    SpoolBackend* backend = Serving(pszServer, refused);
    if (backend == nullptr)
        return refused;
    return backend->DeleteJob(uJobId);
}

namespace {

// Holds (`pause`) or releases job `uJobId`. Returns 0, 5, 2151 or 2161.
USHORT PauseOrRelease(const char* pszServer, USHORT uJobId, bool pause)
{
    USHORT refused = NO_ERROR;
    SpoolBackend* backend = Serving(pszServer, refused);
    return backend == nullptr ? refused : backend->PauseJob(uJobId, pause);
}

}  // namespace

// Holds a job. Returns 0, 5, 2151 or 2161.
PMSPL_EXPORT USHORT DOSPRINTJOBPAUSE(const char* pszServer, USHORT uJobId)
{
    return PauseOrRelease(pszServer, uJobId, true);
}

// Releases a held job. Returns 0, 5, 2151 or 2161.
PMSPL_EXPORT USHORT DOSPRINTJOBCONTINUE(const char* pszServer, USHORT uJobId)
{
    return PauseOrRelease(pszServer, uJobId, false);
}

// Not offered by this spooler (printers and queues are set up in the profile): each returns 50.
PMSPL_EXPORT USHORT DOSPRINTDESTENUM(const char*, USHORT, BYTE*, USHORT, USHORT*, USHORT*)
{
    return ERROR_NOT_SUPPORTED;
}
PMSPL_EXPORT USHORT DOSPRINTDESTCONTROL(const char*, const char*, USHORT) { return ERROR_NOT_SUPPORTED; }
PMSPL_EXPORT USHORT DOSPRINTDESTGETINFO(const char*, const char*, USHORT, BYTE*, USHORT, USHORT*)
{
    return ERROR_NOT_SUPPORTED;
}
PMSPL_EXPORT USHORT DOSPRINTDESTADD(const char*, USHORT, BYTE*, USHORT) { return ERROR_NOT_SUPPORTED; }
PMSPL_EXPORT USHORT DOSPRINTDESTSETINFO(const char*, const char*, USHORT, BYTE*, USHORT, USHORT)
{
    return ERROR_NOT_SUPPORTED;
}
PMSPL_EXPORT USHORT DOSPRINTDESTDEL(const char*, const char*) { return ERROR_NOT_SUPPORTED; }
PMSPL_EXPORT USHORT DOSPRINTQSETINFO(const char*, const char*, USHORT, BYTE*, USHORT, USHORT)
{
    return ERROR_NOT_SUPPORTED;
}
PMSPL_EXPORT USHORT DOSPRINTQPAUSE(const char*, const char*) { return ERROR_NOT_SUPPORTED; }
PMSPL_EXPORT USHORT DOSPRINTQCONTINUE(const char*, const char*) { return ERROR_NOT_SUPPORTED; }
PMSPL_EXPORT USHORT DOSPRINTQPURGE(const char*, const char*) { return ERROR_NOT_SUPPORTED; }
PMSPL_EXPORT USHORT DOSPRINTQADD(const char*, USHORT, BYTE*, USHORT) { return ERROR_NOT_SUPPORTED; }
PMSPL_EXPORT USHORT DOSPRINTQDEL(const char*, const char*) { return ERROR_NOT_SUPPORTED; }
PMSPL_EXPORT USHORT DOSPRINTJOBSETINFO(const char*, USHORT, USHORT, BYTE*, USHORT, USHORT)
{
    return ERROR_NOT_SUPPORTED;
}
PMSPL_EXPORT USHORT DOSPRINTJOBGETID(USHORT, _PRIDINFO*, USHORT) { return ERROR_NOT_SUPPORTED; }

// Each export has exactly the argument list its callers bind it with.
static_assert(std::is_same_v<decltype(&DOSPRINTDESTENUM), PDOSPRINTDESTENUM>);
static_assert(std::is_same_v<decltype(&DOSPRINTDESTCONTROL), PDOSPRINTDESTCONTROL>);
static_assert(std::is_same_v<decltype(&DOSPRINTDESTGETINFO), PDOSPRINTDESTGETINFO>);
static_assert(std::is_same_v<decltype(&DOSPRINTDESTADD), PDOSPRINTDESTADD>);
static_assert(std::is_same_v<decltype(&DOSPRINTDESTSETINFO), PDOSPRINTDESTSETINFO>);
static_assert(std::is_same_v<decltype(&DOSPRINTDESTDEL), PDOSPRINTDESTDEL>);
static_assert(std::is_same_v<decltype(&DOSPRINTQENUM), PDOSPRINTQENUM>);
static_assert(std::is_same_v<decltype(&DOSPRINTQGETINFO), PDOSPRINTQGETINFO>);
static_assert(std::is_same_v<decltype(&DOSPRINTQSETINFO), PDOSPRINTQSETINFO>);
static_assert(std::is_same_v<decltype(&DOSPRINTQPAUSE), PDOSPRINTQPAUSE>);
static_assert(std::is_same_v<decltype(&DOSPRINTQCONTINUE), PDOSPRINTQCONTINUE>);
static_assert(std::is_same_v<decltype(&DOSPRINTQPURGE), PDOSPRINTQPURGE>);
static_assert(std::is_same_v<decltype(&DOSPRINTQADD), PDOSPRINTQADD>);
static_assert(std::is_same_v<decltype(&DOSPRINTQDEL), PDOSPRINTQDEL>);
static_assert(std::is_same_v<decltype(&DOSPRINTJOBGETINFO), PDOSPRINTJOBGETINFO>);
static_assert(std::is_same_v<decltype(&DOSPRINTJOBSETINFO), PDOSPRINTJOBSETINFO>);
static_assert(std::is_same_v<decltype(&DOSPRINTJOBPAUSE), PDOSPRINTJOBPAUSE>);
static_assert(std::is_same_v<decltype(&DOSPRINTJOBCONTINUE), PDOSPRINTJOBCONTINUE>);
static_assert(std::is_same_v<decltype(&DOSPRINTJOBDEL), PDOSPRINTJOBDEL>);
static_assert(std::is_same_v<decltype(&DOSPRINTJOBENUM), PDOSPRINTJOBENUM>);
static_assert(std::is_same_v<decltype(&DOSPRINTJOBGETID), PDOSPRINTJOBGETID>);
