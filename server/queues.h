// The pieces of the queue reports: the line sender, the status words, the spooler's two-call
// fetch, the table of all queues (sendqueues) and the queue of a destination (qqueue).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "common/dosprint.h"
#include "server/memory.h"

// A buffer from MyMalloc, released with MyFree.
struct MyFreeDeleter {
    void operator()(BYTE* block) const;
};
using InfoBuffer = std::unique_ptr<BYTE, MyFreeDeleter>;

// Starts a report on a connection: its lines go out again after an earlier report's failed send.
void StartReport();
// Sends `text` on `s` with one send. Once a send on `s` fails or falls short (the client has
// gone, or stopped reading until the send timeout), the report's further lines to `s` are
// dropped, so a stalled client costs one timeout, not one per line; the report itself goes on.
void SendText(int s, const std::string& text);

// The word shown for a job's fsStatus: the first condition flag set, else "Unknown".
const char* JobStatusWord(USHORT fsStatus);
// The word shown for a queue's fsStatus: "Paused", "Pending" or "Idle".
const char* QueueStatusWord(USHORT fsStatus);
// The document column: `pszDocument` when present and not empty, else "<untitled>".
const char* DocumentColumn(const char* pszDocument);
// `text`, or "" when null.
const char* TextColumn(const char* text);

// Asks with the spooler's two calls: `call(buffer, size, &needed)` first without a buffer,
// expecting 2123 and the size, then into a buffer of that size, expecting 0. Returns the filled
// buffer, or null when either answer differs or the size could not hold a `minimum`-octet record.
template <typename Call>
InfoBuffer FetchInfo(size_t minimum, Call call);

// The names of the spooler's queues (level 0), `count` of them. Returns the 13-octet records,
// or null when the enumeration failed.
InfoBuffer QueueNames(USHORT& count);

// Sends the table of all spooler queues to `s`, or nothing when the queues cannot be listed.
void sendqueues(int16_t s);

// Finds the first queue, in the spooler's order, whose destinations equal `port` ignoring
// case; copies its name into `queue` (at most `qlen` - 1 characters, terminated). Returns
// `queue`, or null when no queue prints there.
char* qqueue(const char* port, char* queue, int16_t qlen);

template <typename Call>
InfoBuffer FetchInfo(size_t minimum, Call call)
{
    USHORT needed = 0;
    if (call(nullptr, 0, &needed) != NERR_BufTooSmall || needed < minimum)
        return nullptr;
    InfoBuffer buffer(static_cast<BYTE*>(MyMalloc(needed)));
    USHORT size = needed;
    if (call(buffer.get(), size, &needed) != NO_ERROR)
        return nullptr;
    return buffer;
}
