// Forwarding finished jobs: the monitor's data routine for kest(), the retry policy, and the
// forwarding thread.
#include "monitor/forward.h"

#include <algorithm>
#include <cstdarg>

#include "monitor/screen.h"
#include "monitor/settings.h"
#include "socket/socket.h"
#include "submit/senddata.h"
#include "submit/settings.h"
#include "submit/submit.h"

namespace {


void MoveToPrinting(ListEntry* node)
{
    DelList(&Pending, node, PendingSem);
    AddList(&Printing, node, PrintingSem, nullptr);
}

void DropPending(ListEntry* node)
{
    DelList(&Pending, node, PendingSem);
    FreeKestMemoryChain(node);
}

// Takes `node` out of Printing and frees it. The head is read under PrintingSem, since the
// capture thread may be adding a job at the same time.
void DropPrinting(ListEntry* node)
{
    DosSemRequest(PrintingSem, SEM_INDEFINITE_WAIT);
    DelList(&Printing, node, nullptr);
    DosSemClear(PrintingSem);
    FreeKestMemoryChain(node);
}

// The oldest job of Printing, or null.
ListEntry* OldestPrinting()
{
    DosSemRequest(PrintingSem, SEM_INDEFINITE_WAIT);
    ListEntry* oldest = Printing != nullptr ? Printing->Next : nullptr;
    DosSemClear(PrintingSem);
    return oldest;
}

}  // namespace

HSEM KestSem = new RamSemaphore;  // lives as long as the process, threads included

uint64_t SendJobData(void* temp, const char* /*file*/, uint64_t count, int s, uint16_t quiet)
{
    return SendEntryData(static_cast<KestQueueEntry*>(temp), count, s, quiet);
}

void kest_printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    kestwatch_vprintf(format, args);
    va_end(args);
}

uint64_t SendEntryData(KestQueueEntry* entry, uint64_t count, int kestsock, uint16_t /*quietflag*/)
{
    entry->SizePrinted = 0;
    if (entry->List == nullptr)
        return 0;
    ListEntry* block = entry->List->Next;  // the oldest
    size_t offset = 0;
    while (count != 0) {
        // The pieces from the current place on: the rest of this block, then whole blocks.
        iovec pieces[kGatherBlocks];
        int used = 0;
        uint64_t left = count;
        ListEntry* at = block;
        size_t from = offset;
        while (used < kGatherBlocks && left != 0) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(left, entry->BlockSize - from));
            pieces[used++] = {static_cast<uint8_t*>(at->Data) + from, want};
            left -= want;
            at = at->Next;
            from = 0;
        }
        long sent = sock::sendv(kestsock, pieces, used);
        if (sent <= 0) {
            kestwatch_printf("Unable to transmit: \n");
            return 0;
        }
        entry->SizePrinted.fetch_add(static_cast<uint64_t>(sent), std::memory_order_relaxed);
        count -= static_cast<uint64_t>(sent);
        for (size_t moved = static_cast<size_t>(sent); moved != 0;) {
            size_t step = std::min(moved, entry->BlockSize - offset);
            offset += step;
            moved -= step;
            if (offset == entry->BlockSize) {
                block = block->Next;
                offset = 0;
            }
        }
        UpdateStatus();
    }
    return entry->SizePrinted;
}

uint16_t Protected_Kest(KestQueueEntry* entry)
{
    DosSemRequest(KestSem, SEM_INDEFINITE_WAIT);
    uint16_t status = kest(entry, ShownName(entry), entry->Size);
    DosSemClear(KestSem);
    return status;
}

uint16_t PrintAnEntry(KestQueueEntry* Entry)
{
    if (Entry == nullptr)
        return 0;
    if (Entry->Size == 0)
        return KEST_EMPTY_JOB;
    return Protected_Kest(Entry);
}

void FinishJob(ListEntry* node)
{
    if (!Downstream) {
        MoveToPrinting(node);
        return;
    }
    KestQueueEntry* job = JobOf(node);
    uint16_t status = PrintAnEntry(job);
    job->Error = static_cast<uint16_t>(status & 0xFF00);
    switch (RetryClass(status)) {
    case 2:
        if (job->Retries != 0)
            MoveToPrinting(node);
        else
            DropPending(node);
        break;
    case 3:
        MoveToPrinting(node);
        break;
    default:
        DropPending(node);
        break;
    }
}

bool ForwardOnce()
{
    ListEntry* oldest = OldestPrinting();
    if (oldest == nullptr) {
        DosSleep(std::max(delay, kMinimumIdlePoll));
        return false;
    }
    KestQueueEntry* job = JobOf(oldest);
    uint16_t status = PrintAnEntry(job);
    job->Error = static_cast<uint16_t>(status & 0xFF00);
    UpdateStatus();
    switch (RetryClass(status)) {
    case 2:
        // Tested before it is lowered: a job that has none left is dropped, never wrapped.
        if (job->Retries != 0)
            --job->Retries;
        if (job->Retries != 0)
            DosSleep(delay);
        else
            DropPrinting(oldest);
        break;
    case 3:
        DosSleep(std::max(delay, kMinimumUnlimitedPause));
        break;
    default:
        DropPrinting(oldest);
        break;
    }
    UpdateStatus();
    return true;
}

void PrintToPrinter(void* /*parms*/)
{
    for (;;)
        ForwardOnce();
}
