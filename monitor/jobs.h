// Captured jobs: the job record, which owns the temporary file that holds its bytes, the node by
// which a job sits in one of the two job lists, and the operations that make a job, append
// bytes to it (unchanged or with CR LF turned into LF), find it by its identity byte and
// release it.
//
// Pending holds the jobs still being captured, Printing the finished jobs waiting to be sent
// (newest at the head, oldest at the head's Next). The fields that both threads touch (the
// sizes, the attempt count, the last error and the name) are atomics: the capture thread
// writes a job's size while the status screen may read it on the forwarding thread, and the
// forwarding thread writes what it sent while the capture thread may draw the screen.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/list.h"
#include "monitor/capturefile.h"
#include "monitor/stream.h"

struct KestQueueEntry {
    uint16_t Ident = 0;                     // identity byte of the job's packets
    std::atomic<uint64_t> Size {0};         // bytes stored, after text conversion
    std::atomic<uint64_t> SizePrinted {0};  // bytes sent by the current or last attempt
    uint16_t Flags = 1;
    std::atomic<uint16_t> Retries {0};      // sending attempts still allowed
    std::atomic<uint16_t> Error {0};        // error index of the last attempt, high byte
    std::atomic<char*> JobName {nullptr};   // owned; null while the spooler gave no name
    std::string CapturedName;               // the name without one: port and capture number
    CaptureFile file;                       // the bytes stored; used by one thread at a time,
                                            // but for a stream's sends of written octets
    bool storeFailureShown = false;         // the failure to store it has been reported
    // The send while it is captured, when one runs (capture thread only); it goes before the
    // file it reads.
    std::unique_ptr<JobStream> stream;
    bool streamTried = false;               // a stream was started for it once
    // Its stream has the server's word to send the data (its row shows "-printing" from
    // then, with the bytes sent); cleared when the stream ends.
    std::atomic<bool> streamSending {false};

    KestQueueEntry() = default;
    KestQueueEntry(const KestQueueEntry&) = delete;
    KestQueueEntry& operator=(const KestQueueEntry&) = delete;
    ~KestQueueEntry() { delete[] JobName.load(); }
};

// A job's node in Pending or Printing; the node holds the job. Whoever holds a node outside
// both lists owns it (JobPtr).
using KestListEntry = ListNode<KestQueueEntry>;
using JobPtr = std::unique_ptr<KestListEntry>;

// The job of a node of Pending or Printing.
inline KestQueueEntry* JobOf(KestListEntry* entry)
{
    return &entry->Data;
}

// SearchList predicate: non-zero when the job of `Entry` has the identity byte at `Mdata`.
int16_t MatchIdent(KestListEntry* Entry, void* Mdata);

// Appends `count` bytes unchanged. Once storing failed (Entry->file.Failed()), nothing more is
// stored.
void copydata(KestQueueEntry* Entry, const uint8_t* data, uint16_t count);
// Appends `count` bytes with every CR LF turned into LF, also a pair split between this call
// and the last one.
void TextCopyData(KestQueueEntry* Entry, const uint8_t* data, uint16_t count);

// Makes a new empty job with `retries` sending attempts, not yet in a list.
JobPtr NewJob(uint16_t retries);
// The name of the job captured from `device` ("\\dev\\lpt1") with identity byte `ident` while
// the spooler names none: "LPT1-job3".
std::string CaptureName(const char* device, uint16_t ident);
// Names the job with a copy of `name` when it has no name yet. Returns true when it did.
bool SetJobName(KestQueueEntry* Entry, const char* name);
// The job's name for the screen and the control file: the spooler's, else its CapturedName.
const char* ShownName(const KestQueueEntry* Entry);
