// The test process's spooler: module loading stand-ins and the 21 entry points.
#include "fake_spooler.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace fake {

namespace {

// Replaces module loading and the spooler's entry points with functions that work on one shared
// object. A test fills that object through Current(), the code under test loads the module and
// looks up an address by name, and calls through that address log their arguments before they
// answer from the same object. Reset() belongs before each test's setup, because queues, jobs,
// answers and logs otherwise carry over. Nothing here takes a lock.
Spooler TheSpooler;

// Joins the entry name and the arguments with single spaces, the form the tests compare against.
// Text arguments must go through Show first, since streaming a null char pointer is undefined.
template <typename... Args>
void Record(const char* entry, Args... args)
{
    std::ostringstream line;
    line << entry;
    ((line << ' ' << args), ...);
    TheSpooler.calls.push_back(line.str());
}

std::string Show(const char* text)
{
    return text == nullptr ? "(null)" : text;
}

// Packs records and strings into a caller's buffer.
struct Packer {
    BYTE* buf;
    // Size of the record at the start of the buffer; the texts are laid one after another behind
    // it.
    size_t fixed;
    size_t strings = 0;
    char* Text(const std::optional<std::string>& text)
    {
        // An absent text takes no room and gives a null pointer, in step with TextSize, which
        // counts it as 0.
        if (!text)
            return nullptr;
        char* at = reinterpret_cast<char*>(buf + fixed + strings);
        // No bound is checked here: the caller must have had NO_ERROR from Answer for a size that
        // includes this text. The extra octet is the closing zero.
        std::memcpy(at, text->c_str(), text->size() + 1);
        strings += text->size() + 1;
        return at;
    }
};

size_t TextSize(const std::optional<std::string>& text)
{
    return text ? text->size() + 1 : 0;
}

Queue* FindQueue(const char* name)
{
    // Names compare ignoring case and the first match wins. The result points into the queues
    // vector, so it holds only until that vector changes.
    for (auto& queue : TheSpooler.queues)
        if (name != nullptr && strcasecmp(queue.name.c_str(), name) == 0)
            return &queue;
    return nullptr;
}

// The two-call convention: 2123 and the size without room, else 0.
USHORT Answer(size_t needed, BYTE* pbBuf, USHORT cbBuf, USHORT* pcbNeeded)
{
    *pcbNeeded = static_cast<USHORT>(needed);
    // A null buffer is the size question and gets 2123 whatever cbBuf says. The needed size is
    // stored on success as well.
    return pbBuf != nullptr && cbBuf >= needed ? NO_ERROR : NERR_BufTooSmall;
}

extern "C" {

USHORT QEnum(const char* pszServer, USHORT uLevel, BYTE* pbBuf, USHORT cbBuf, USHORT* pcReturned, USHORT* pcTotal)
{
    Record("DOSPRINTQENUM", Show(pszServer), uLevel, cbBuf);
    size_t total = TheSpooler.queues.size();
    // Only whole records count. With 13-octet records, 65,533 octets hold 5041 names, so 6000
    // queues give 5041 returned, 6000 in total and ERROR_MORE_DATA.
    size_t fit = pbBuf == nullptr ? 0 : std::min<size_t>(total, cbBuf / PRQINFO0_SIZE);
    for (size_t i = 0; i < fit; ++i) {
        // strncpy adds no closing zero to a name of QNLEN or more characters, so the record is
        // cleared first.
        std::memset(pbBuf + i * PRQINFO0_SIZE, 0, PRQINFO0_SIZE);
        std::strncpy(reinterpret_cast<char*>(pbBuf + i * PRQINFO0_SIZE), TheSpooler.queues[i].name.c_str(), QNLEN);
    }
    *pcReturned = static_cast<USHORT>(fit);
    *pcTotal = static_cast<USHORT>(total);
    // With no queues both counts are 0, so even a call without a buffer gets NO_ERROR.
    return fit == total ? NO_ERROR : ERROR_MORE_DATA;
}

USHORT QGetInfo(const char* pszServer, const char* pszQueueName, USHORT uLevel, BYTE* pbBuf, USHORT cbBuf,
                USHORT* pcbNeeded)
{
    Record("DOSPRINTQGETINFO", Show(pszServer), Show(pszQueueName), uLevel, cbBuf);
    Queue* queue = FindQueue(pszQueueName);
    if (queue == nullptr)
        return NERR_QNotFound;
    // Level 0 answers with the size alone and writes nothing into the buffer, which is enough to
    // ask whether a queue exists.
    if (uLevel == 0)
        return Answer(PRQINFO0_SIZE, pbBuf, cbBuf, pcbNeeded);
    if (uLevel == 1) {
        // The size must add up the same texts that are packed below. Destinations of "LPT1" add 5
        // octets to the record.
        USHORT rc = Answer(sizeof(_PRQINFO) + TextSize(queue->destinations), pbBuf, cbBuf, pcbNeeded);
        if (rc == NO_ERROR) {
            Packer pack {pbBuf, sizeof(_PRQINFO)};
            auto* record = reinterpret_cast<_PRQINFO*>(pbBuf);
            *record = {};
            record->pszDestinations = pack.Text(queue->destinations);
        }
        return rc;
    }
    if (uLevel == 3) {
        // The name is a plain string in Queue; the optional copy lets it go through TextSize and
        // Text like the others.
        std::optional<std::string> name = queue->name;
        USHORT rc = Answer(sizeof(_PRQINFO3) + TextSize(name) + TextSize(queue->printers) + TextSize(queue->driver),
                           pbBuf, cbBuf, pcbNeeded);
        if (rc == NO_ERROR) {
            Packer pack {pbBuf, sizeof(_PRQINFO3)};
            auto* record = reinterpret_cast<_PRQINFO3*>(pbBuf);
            *record = {};
            record->pszName = pack.Text(name);
            record->fsStatus = queue->status;
            record->cJobs = static_cast<USHORT>(queue->jobs.size());
            record->pszPrinters = pack.Text(queue->printers);
            record->pszDriverName = pack.Text(queue->driver);
        }
        return rc;
    }
    return ERROR_INVALID_LEVEL;
}

USHORT JobEnum(const char* pszServer, const char* pszQueueName, USHORT uLevel, BYTE* pbBuf, USHORT cbBuf,
               USHORT* pcReturned, USHORT* pcTotal)
{
    Record("DOSPRINTJOBENUM", Show(pszServer), Show(pszQueueName), uLevel, cbBuf);
    Queue* queue = FindQueue(pszQueueName);
    if (queue == nullptr)
        return NERR_QNotFound;
    size_t total = queue->jobs.size();
    // An identifier takes two octets: 65,534 octets hold 32,767 of them, so a queue of 40,000 jobs
    // gives ERROR_MORE_DATA.
    size_t fit = pbBuf == nullptr ? 0 : std::min<size_t>(total, cbBuf / 2);
    // A fit above 0 implies a buffer, so memcpy is not handed the null pointer of a size question.
    if (fit > 0)
        std::memcpy(pbBuf, queue->jobs.data(), fit * 2);
    *pcReturned = static_cast<USHORT>(fit);
    *pcTotal = static_cast<USHORT>(total);
    return fit == total ? NO_ERROR : ERROR_MORE_DATA;
}

USHORT JobGetInfo(const char* pszServer, USHORT uJobId, USHORT uLevel, BYTE* pbBuf, USHORT cbBuf, USHORT* pcbNeeded)
{
    Record("DOSPRINTJOBGETINFO", Show(pszServer), uJobId, uLevel, cbBuf);
    auto found = TheSpooler.jobs.find(uJobId);
    // A level other than 2 gets the same answer as an unknown job, and the needed size is left
    // untouched.
    if (found == TheSpooler.jobs.end() || uLevel != 2)
        return NERR_JobNotFound;
    // The size question passes no buffer and still succeeds; the fetch that follows fails, as if
    // the job had ended in between.
    if (pbBuf != nullptr && TheSpooler.vanishing.count(uJobId) != 0)
        return NERR_JobNotFound;
    const Job& job = found->second;
    USHORT rc = Answer(sizeof(_PRJINFO2) + TextSize(job.document) + TextSize(job.owner), pbBuf, cbBuf, pcbNeeded);
    if (rc == NO_ERROR) {
        Packer pack {pbBuf, sizeof(_PRJINFO2)};
        auto* record = reinterpret_cast<_PRJINFO2*>(pbBuf);
        *record = {};
        record->uJobId = job.id;
        record->uPosition = job.position;
        record->fsStatus = job.status;
        record->ulSize = job.size;
        record->pszDocument = pack.Text(job.document);
        record->pszUserName = pack.Text(job.owner);
    }
    return rc;
}

USHORT JobDel(const char* pszServer, USHORT uJobId)
{
    Record("DOSPRINTJOBDEL", Show(pszServer), uJobId);
    // Logged before the outcome is known, so refused and unknown identifiers appear in the list
    // too.
    TheSpooler.deleted.push_back(uJobId);
    if (TheSpooler.undeletable.count(uJobId) != 0)
        return ERROR_ACCESS_DENIED;
    // The job leaves the jobs map only; a queue that lists its identifier goes on listing it. A
    // second removal gives NERR_JobNotFound.
    return TheSpooler.jobs.erase(uJobId) != 0 ? NO_ERROR : NERR_JobNotFound;
}

// The 16 entry points no caller uses: their arguments and a chosen answer.
#define FAKE_UNUSED(name, params, ...)           \
    USHORT name params                           \
    {                                            \
        Record(#name, __VA_ARGS__);              \
        return TheSpooler.answers[#name];        \
    }
// An answer the test has not set reads as 0, because the map's index operator adds a zero entry.
// Buffers are cast to void pointers so that the log shows their address; a BYTE pointer would be
// streamed as text.
FAKE_UNUSED(DOSPRINTDESTENUM, (const char* s, USHORT l, BYTE* b, USHORT c, USHORT* r, USHORT* t), Show(s), l,
            static_cast<void*>(b), c, r, t)
FAKE_UNUSED(DOSPRINTDESTCONTROL, (const char* s, const char* d, USHORT u), Show(s), Show(d), u)
FAKE_UNUSED(DOSPRINTDESTGETINFO, (const char* s, const char* n, USHORT l, BYTE* b, USHORT c, USHORT* p), Show(s),
            Show(n), l, static_cast<void*>(b), c, p)
FAKE_UNUSED(DOSPRINTDESTADD, (const char* s, USHORT l, BYTE* b, USHORT c), Show(s), l, static_cast<void*>(b), c)
FAKE_UNUSED(DOSPRINTDESTSETINFO, (const char* s, const char* n, USHORT l, BYTE* b, USHORT c, USHORT p), Show(s),
            Show(n), l, static_cast<void*>(b), c, p)
FAKE_UNUSED(DOSPRINTDESTDEL, (const char* s, const char* n), Show(s), Show(n))
FAKE_UNUSED(DOSPRINTQSETINFO, (const char* s, const char* q, USHORT l, BYTE* b, USHORT c, USHORT p), Show(s),
            Show(q), l, static_cast<void*>(b), c, p)
FAKE_UNUSED(DOSPRINTQPAUSE, (const char* s, const char* q), Show(s), Show(q))
FAKE_UNUSED(DOSPRINTQCONTINUE, (const char* s, const char* q), Show(s), Show(q))
FAKE_UNUSED(DOSPRINTQPURGE, (const char* s, const char* q), Show(s), Show(q))
FAKE_UNUSED(DOSPRINTQADD, (const char* s, USHORT l, BYTE* b, USHORT c), Show(s), l, static_cast<void*>(b), c)
FAKE_UNUSED(DOSPRINTQDEL, (const char* s, const char* q), Show(s), Show(q))
FAKE_UNUSED(DOSPRINTJOBSETINFO, (const char* s, USHORT j, USHORT l, BYTE* b, USHORT c, USHORT p), Show(s), j, l,
            static_cast<void*>(b), c, p)
FAKE_UNUSED(DOSPRINTJOBPAUSE, (const char* s, USHORT j), Show(s), j)
FAKE_UNUSED(DOSPRINTJOBCONTINUE, (const char* s, USHORT j), Show(s), j)
FAKE_UNUSED(DOSPRINTJOBGETID, (USHORT h, _PRIDINFO* p, USHORT c), h, static_cast<void*>(p), c)
#undef FAKE_UNUSED

}  // extern "C"

// Look-up is by exact spelling, so a name that is not in capitals is not found. The casts drop the
// signatures, and a caller must convert an address back to the matching type before calling it.
const std::map<std::string, PFN> kEntries = {
    {"DOSPRINTDESTENUM", reinterpret_cast<PFN>(&DOSPRINTDESTENUM)},
    {"DOSPRINTDESTCONTROL", reinterpret_cast<PFN>(&DOSPRINTDESTCONTROL)},
    {"DOSPRINTDESTGETINFO", reinterpret_cast<PFN>(&DOSPRINTDESTGETINFO)},
    {"DOSPRINTDESTADD", reinterpret_cast<PFN>(&DOSPRINTDESTADD)},
    {"DOSPRINTDESTSETINFO", reinterpret_cast<PFN>(&DOSPRINTDESTSETINFO)},
    {"DOSPRINTDESTDEL", reinterpret_cast<PFN>(&DOSPRINTDESTDEL)},
    {"DOSPRINTQENUM", reinterpret_cast<PFN>(&QEnum)},
    {"DOSPRINTQGETINFO", reinterpret_cast<PFN>(&QGetInfo)},
    {"DOSPRINTQSETINFO", reinterpret_cast<PFN>(&DOSPRINTQSETINFO)},
    {"DOSPRINTQPAUSE", reinterpret_cast<PFN>(&DOSPRINTQPAUSE)},
    {"DOSPRINTQCONTINUE", reinterpret_cast<PFN>(&DOSPRINTQCONTINUE)},
    {"DOSPRINTQPURGE", reinterpret_cast<PFN>(&DOSPRINTQPURGE)},
    {"DOSPRINTQADD", reinterpret_cast<PFN>(&DOSPRINTQADD)},
    {"DOSPRINTQDEL", reinterpret_cast<PFN>(&DOSPRINTQDEL)},
    {"DOSPRINTJOBGETINFO", reinterpret_cast<PFN>(&JobGetInfo)},
    {"DOSPRINTJOBSETINFO", reinterpret_cast<PFN>(&DOSPRINTJOBSETINFO)},
    {"DOSPRINTJOBPAUSE", reinterpret_cast<PFN>(&DOSPRINTJOBPAUSE)},
    {"DOSPRINTJOBCONTINUE", reinterpret_cast<PFN>(&DOSPRINTJOBCONTINUE)},
    {"DOSPRINTJOBDEL", reinterpret_cast<PFN>(&JobDel)},
    {"DOSPRINTJOBENUM", reinterpret_cast<PFN>(&JobEnum)},
    {"DOSPRINTJOBGETID", reinterpret_cast<PFN>(&DOSPRINTJOBGETID)},
};

}  // namespace

Spooler& Current()
{
    return TheSpooler;
}

void Reset()
{
    // Assigning keeps the object at its address, so references from Current() and entry addresses
    // already handed out stay usable and see the new state.
    TheSpooler = Spooler {};
}

}  // namespace fake

USHORT DosLoadModule(char*, USHORT, const char* pszModName, HMODULE* phmod)
{
    // Counted before the check, so failed loads show in the figure as well.
    fake::TheSpooler.loads++;
    if (!fake::TheSpooler.present || std::strcmp(pszModName, "PMSPL") != 0)
        return ERROR_FILE_NOT_FOUND;
    *phmod = 1;
    return NO_ERROR;
}

USHORT DosGetProcAddr(HMODULE hmod, const char* pszProcName, PFN* ppfn)
{
    fake::TheSpooler.lookups.push_back(pszProcName);
    // Keeps the caller's pointer beside the copied text, so a test can see what that storage holds
    // later; the storage must still exist then.
    fake::TheSpooler.namestore.push_back(pszProcName);
    auto entry = fake::kEntries.find(pszProcName);
    // 1 is the handle DosLoadModule gives out. A name listed in missing fails even though the
    // table has it.
    if (hmod != 1 || entry == fake::kEntries.end() || fake::TheSpooler.missing.count(pszProcName) != 0)
        return ERROR_PROC_NOT_FOUND;
    *ppfn = entry->second;
    return NO_ERROR;
}
