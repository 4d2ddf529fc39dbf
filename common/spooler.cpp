// The spooler's typed client.
#include "common/spooler.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

namespace spooler {

namespace {

// Turns the binding's raw buffer calls into typed results. Single-record questions go through
// AskTwice, and RecordAt then copies the record out; the two enumerations make their own size
// call, because it yields a count of entries and not a size in bytes. Text pointers in a copied
// record lead into the buffer returned with it, so the caller must keep that buffer while using
// them. Nothing is cached: each call asks the spooler again.
constexpr size_t kQueueCheckSize = 256;  // room for the level-0 answer of the queue check
constexpr size_t kMaxBufferSize = 0xFFFF;  // the spooler takes buffer sizes as 16 bits
constexpr USHORT kNamesLevel = 0;
constexpr USHORT kDestinationsLevel = 1;
constexpr USHORT kJobLevel = 2;
constexpr USHORT kDetailsLevel = 3;
constexpr USHORT kWithJobsLevel = 4;

// The record at the start of `buffer`, copied out (the buffer holds at least one).
template <typename Record>
Record RecordAt(const std::vector<BYTE>& buffer, size_t offset = 0)
{
    Record record;
    // Copied bytewise because an offset into the buffer need not be aligned for Record.
    std::memcpy(&record, buffer.data() + offset, sizeof record);
    return record;
}

// A queue question at `level` answered with a `Record`, or nullopt.
template <typename Record>
std::optional<Filled<Record>> AskQueue(const std::string& name, USHORT level)
{
    Filled<Record> filled;
    Answer answer = AskTwice(sizeof(Record), [&](BYTE* buf, USHORT cb, USHORT* needed) {
        return MyDosPrintQGetInfo(nullptr, name.c_str(), level, buf, cb, needed);
    }, filled.buffer);
    if (answer != Answer::Filled)
        return std::nullopt;
    filled.record = RecordAt<Record>(filled.buffer);
    // The vector's storage does not move on return, so the record's text pointers stay valid.
    return filled;
}

// A job question at `level` answered with a `Record`, or nullopt.
template <typename Record>
std::optional<Filled<Record>> AskJob(USHORT id, USHORT level)
{
    Filled<Record> filled;
    Answer answer = AskTwice(sizeof(Record), [&](BYTE* buf, USHORT cb, USHORT* needed) {
        return MyDosPrintJobGetInfo(nullptr, id, level, buf, cb, needed);
    }, filled.buffer);
    if (answer != Answer::Filled)
        return std::nullopt;
    filled.record = RecordAt<Record>(filled.buffer);
    return filled;
}

}  // namespace

bool QueueExists(const std::string& name)
{
    BYTE buffer[kQueueCheckSize];
    USHORT needed = 0;
    // One call is enough, as only the result code matters; a binding failure also reads as no
    // queue.
    return MyDosPrintQGetInfo(nullptr, name.c_str(), kNamesLevel, buffer, sizeof buffer, &needed) == NO_ERROR;
}

std::optional<std::string> QueueDestinations(const std::string& name)
{
    auto queue = AskQueue<_PRQINFO>(name, kDestinationsLevel);
    if (!queue)
        return std::nullopt;
    const char* destinations = queue->record.pszDestinations;
    // The text is copied here because the buffer it lies in goes away with `queue`.
    return std::string(destinations != nullptr ? destinations : "");
}

std::optional<std::vector<std::string>> QueueNames()
{
    USHORT returned = 0;
    USHORT total = 0;
    // The result is ignored: if this call fails and leaves total at 0, the second call decides the
    // outcome.
    MyDosPrintQEnum(nullptr, kNamesLevel, nullptr, 0, &returned, &total);
    size_t size = size_t {PRQINFO0_SIZE} * total;
    // The size goes to the spooler as 16 bits: list no more names than that can describe.
    if (size > kMaxBufferSize)
        size = kMaxBufferSize - kMaxBufferSize % PRQINFO0_SIZE;
    // With no queues the buffer still has one byte, so data() is a real pointer, while the size
    // passed stays 0.
    std::vector<BYTE> names(size == 0 ? 1 : size);
    returned = 0;
    if (MyDosPrintQEnum(nullptr, kNamesLevel, names.data(), static_cast<USHORT>(size), &returned, &total) != NO_ERROR)
        return std::nullopt;
    // Queues may come or go between the calls, so the count is held to what the buffer has room
    // for.
    size_t count = std::min<size_t>(returned, size / PRQINFO0_SIZE);
    std::vector<std::string> list;
    list.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const char* record = reinterpret_cast<const char*>(names.data()) + size_t {PRQINFO0_SIZE} * i;
        // A name may fill its whole field with no terminator, so the scan stops at the field's
        // end.
        list.emplace_back(record, strnlen(record, PRQINFO0_SIZE));
    }
    return list;
}

std::optional<Filled<_PRQINFO3>> QueueDetails(const std::string& name)
{
    return AskQueue<_PRQINFO3>(name, kDetailsLevel);
}

std::optional<std::string> QueueForPort(const std::string& port)
{
    auto names = QueueNames();
    if (!names)
        return std::nullopt;
    for (const std::string& name : *names) {
        auto queue = AskQueue<_PRQINFO>(name, kDestinationsLevel);
        const char* destinations = queue ? queue->record.pszDestinations : nullptr;
        // The whole destinations text is compared, so a queue listing several ports does not match
        // one of them. A queue that cannot be read is skipped.
        if (destinations != nullptr && strcasecmp(destinations, port.c_str()) == 0)
            return name;
    }
    return std::nullopt;
}

std::optional<std::vector<USHORT>> QueueJobIds(const std::string& name)
{
    USHORT returned = 0;
    USHORT total = 0;
    // Any other code, 0 included, ends as nullopt.
    if (MyDosPrintJobEnum(nullptr, name.c_str(), kNamesLevel, nullptr, 0, &returned, &total) != ERROR_MORE_DATA)
        return std::nullopt;
    // The cap is even, so no identifier is cut: a total of 40000 needs 80000 bytes, is held to
    // 65534 and leaves room for 32767.
    size_t size = std::min<size_t>(size_t {sizeof(USHORT)} * total, kMaxBufferSize - 1);
    std::vector<BYTE> list(size == 0 ? sizeof(USHORT) : size);
    returned = 0;
    if (MyDosPrintJobEnum(nullptr, name.c_str(), kNamesLevel, list.data(), static_cast<USHORT>(size), &returned,
                          &total) != NO_ERROR)
        return std::nullopt;
    size_t count = std::min<size_t>(returned, size / sizeof(USHORT));
    std::vector<USHORT> ids(count);
    for (size_t i = 0; i < count; ++i)
        ids[i] = RecordAt<USHORT>(list, sizeof(USHORT) * i);
    return ids;
}

QueueWithJobs QueueAndJobs(const std::string& name)
{
    QueueWithJobs result;
    // The minimum covers the queue record alone, which keeps the subtraction below from wrapping
    // when there are no jobs.
    result.answer = AskTwice(sizeof(_PRQINFO3), [&](BYTE* buf, USHORT cb, USHORT* needed) {
        return MyDosPrintQGetInfo(nullptr, name.c_str(), kWithJobsLevel, buf, cb, needed);
    }, result.buffer);
    if (result.answer != Answer::Filled)
        return result;
    result.queue = RecordAt<_PRQINFO3>(result.buffer);
    // Only the job records that lie inside what the spooler filled are read.
    size_t records = (result.buffer.size() - sizeof(_PRQINFO3)) / sizeof(_PRJINFO2);
    // If cJobs says 5 but the buffer has room for 3 records, 3 are read.
    size_t count = std::min<size_t>(result.queue.cJobs, records);
    for (size_t i = 0; i < count; ++i)
        result.jobs.push_back(RecordAt<_PRJINFO2>(result.buffer, sizeof(_PRQINFO3) + i * sizeof(_PRJINFO2)));
    return result;
}

bool JobExists(USHORT id)
{
    USHORT needed = 0;
    // No buffer is given, so "too small" is the answer that proves the job is there.
    return MyDosPrintJobGetInfo(nullptr, id, kJobLevel, nullptr, 0, &needed) == NERR_BufTooSmall;
}

std::optional<Filled<_PRJINFO2>> JobDetails(USHORT id)
{
    return AskJob<_PRJINFO2>(id, kJobLevel);
}

std::optional<Filled<_PRJINFO3>> JobFullDetails(USHORT id)
{
    return AskJob<_PRJINFO3>(id, kDetailsLevel);
}

USHORT RemoveJob(USHORT id)
{
    return MyDosPrintJobDel(nullptr, id);
}

}  // namespace spooler
