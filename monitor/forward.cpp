// Forwarding finished jobs: the monitor's data source and console for kest(), the retry
// policy, and the forwarding thread.
#include "monitor/forward.h"

#include <algorithm>
#include <system_error>

#include "monitor/screen.h"
#include "platform/kernel.h"
#include "submit/submit.h"

namespace {

// A captured job as the data of a submission.
class CapturedSource : public JobSource {
public:
    CapturedSource(Monitor& monitor, KestQueueEntry* entry) : monitor_(monitor), entry_(entry) {}
    uint64_t Send(int s, uint64_t count, bool /*quiet*/) override
    {
        return SendEntryData(monitor_, entry_, count, s);
    }
    // Sends the job's octets as its stream publishes them, until its capture ends.
    uint64_t SendToEnd(int s) override;

private:
    Monitor& monitor_;
    KestQueueEntry* entry_;
};

uint64_t CapturedSource::SendToEnd(int s)
{
    JobStream& stream = *entry_->stream;
    entry_->SizePrinted = 0;
    uint64_t sent = 0;
    for (;;) {
        JobStream::Progress progress = stream.WaitBeyond(sent);
        if (progress.failed)
            return 0;  // the capture told why
        while (sent < progress.ready) {
            size_t piece = static_cast<size_t>(std::min<uint64_t>(progress.ready - sent, kSendPiece));
            long done = entry_->file.SendWritten(s, sent, piece);
            if (done <= 0) {
                kestwatch_printf(monitor_, "Unable to transmit: \n");
                return 0;
            }
            bool first = sent == 0;
            sent += static_cast<uint64_t>(done);
            entry_->SizePrinted.store(sent, std::memory_order_relaxed);
            first ? UpdateStatus(monitor_) : RefreshStatus(monitor_);
        }
        if (progress.ended)
            return sent;
    }
}

// The message line of the status screen as the submission's console.
class ScreenConsole : public Console {
public:
    explicit ScreenConsole(Monitor& monitor) : monitor_(monitor) {}
    void Print(std::string_view text) override { ShowMessage(monitor_, std::string(text)); }

private:
    Monitor& monitor_;
};

void MoveToPrinting(Monitor& monitor, KestListEntry* node)
{
    DelList(&monitor.Pending, node, monitor.PendingSem);
    AddList(&monitor.Printing, node, monitor.PrintingSem, nullptr);
}

void DropPending(Monitor& monitor, KestListEntry* node)
{
    JobPtr dropped(DelList(&monitor.Pending, node, monitor.PendingSem));
}

// Takes `node` out of Printing and frees it. The head is read under PrintingSem, since the
// capture thread may be adding a job at the same time.
void DropPrinting(Monitor& monitor, KestListEntry* node)
{
    DosSemRequest(monitor.PrintingSem, SEM_INDEFINITE_WAIT);
    JobPtr dropped(DelList(&monitor.Printing, node, nullptr));
    DosSemClear(monitor.PrintingSem);
}

// The oldest job of Printing, or null.
KestListEntry* OldestPrinting(Monitor& monitor)
{
    DosSemRequest(monitor.PrintingSem, SEM_INDEFINITE_WAIT);
    KestListEntry* oldest = monitor.Printing != nullptr ? monitor.Printing->Next : nullptr;
    DosSemClear(monitor.PrintingSem);
    return oldest;
}

// Waits `ms` while Printing is empty, drawing an owed progress redraw of the capture (a job
// whose writer has paused) at each redraw interval.
void IdleWait(Monitor& monitor, uint32_t ms)
{
    while (ms != 0) {
        uint32_t slice = std::min<uint32_t>(ms, static_cast<uint32_t>(kRedrawIntervalMs));
        DosSleep(slice);
        CatchUpStatus(monitor);
        ms -= slice;
    }
}

}  // namespace

uint64_t SendEntryData(Monitor& monitor, KestQueueEntry* entry, uint64_t count, int s)
{
    entry->SizePrinted = 0;
    uint64_t offset = 0;
    while (count != 0) {
        size_t piece = static_cast<size_t>(std::min<uint64_t>(count, kSendPiece));
        long sent = entry->file.SendTo(s, offset, piece);
        if (sent == 0)
            return 0;  // the file holds fewer bytes than were announced
        if (sent < 0) {
            kestwatch_printf(monitor, "Unable to transmit: \n");
            return 0;
        }
        entry->SizePrinted.fetch_add(static_cast<uint64_t>(sent), std::memory_order_relaxed);
        // The first octets sent turn the job's row into "-printing": a change of state, drawn
        // at once; the count after that is progress.
        bool first = offset == 0;
        count -= static_cast<uint64_t>(sent);
        offset += static_cast<uint64_t>(sent);
        first ? UpdateStatus(monitor) : RefreshStatus(monitor);
    }
    return entry->SizePrinted;
}

uint16_t SendOneAtATime(Monitor& monitor, KestQueueEntry* entry)
{
    CapturedSource source(monitor, entry);
    ScreenConsole console(monitor);
    DosSemRequest(monitor.KestSem, SEM_INDEFINITE_WAIT);
    uint16_t status = kest(monitor.settings.submit, monitor.submitState, source, console, ShownName(entry),
                           entry->Size);
    DosSemClear(monitor.KestSem);
    return status;
}

// kestStreamed() for `entry` under KestSem, its messages on the monitor's screen. Returns its
// status.
uint16_t StreamOneAtATime(Monitor& monitor, KestQueueEntry* entry)
{
    CapturedSource source(monitor, entry);
    ScreenConsole console(monitor);
    DosSemRequest(monitor.KestSem, SEM_INDEFINITE_WAIT);
    uint16_t status = kestStreamed(monitor.settings.submit, monitor.submitState, source, console, ShownName(entry));
    DosSemClear(monitor.KestSem);
    return status;
}

void StreamCapture(Monitor& monitor, KestListEntry* node)
{
    KestQueueEntry* job = JobOf(node);
    if (job->stream) {
        job->stream->Publish(job->file.Written(), false, job->file.Failed());
        return;
    }
    if (!monitor.settings.stream || job->streamTried || monitor.streaming != nullptr || job->file.Failed() ||
        job->Size == 0)
        return;
    job->streamTried = true;
    job->stream = std::make_unique<JobStream>();
    job->stream->Publish(job->file.Written(), false, false);
    try {
        job->stream->Start([&monitor, job] { return StreamOneAtATime(monitor, job); });
    } catch (const std::system_error&) {
        job->stream.reset();  // no thread to send it: it is stored and forwarded
        return;
    }
    monitor.streaming = job;
}

bool EndStream(Monitor& monitor, KestListEntry* node)
{
    KestQueueEntry* job = JobOf(node);
    if (!job->stream)
        return false;
    job->stream->Publish(job->file.Written(), true, job->file.Failed());
    uint16_t status = job->stream->Join();
    job->stream.reset();
    monitor.streaming = nullptr;
    if (status == KEST_OK) {
        DropPending(monitor, node);
        return true;
    }
    // Nothing of it stays with the server: it goes on from its file as any other job.
    job->SizePrinted = 0;
    job->Error = static_cast<uint16_t>(status & 0xFF00);
    return false;
}

uint16_t PrintAnEntry(Monitor& monitor, KestQueueEntry* Entry)
{
    if (Entry == nullptr)
        return 0;
    if (Entry->file.Failed())
        return KEST_UNSTORED_JOB;
    if (Entry->Size == 0)
        return KEST_EMPTY_JOB;
    uint16_t status = SendOneAtATime(monitor, Entry);
    if (status == KEST_UNKNOWN_SERVICE && monitor.EndProgram != nullptr)
        monitor.EndProgram(kUnknownServiceExit);
    return status;
}

void FinishJob(Monitor& monitor, KestListEntry* node)
{
    if (!monitor.settings.Downstream || monitor.streaming != nullptr) {
        MoveToPrinting(monitor, node);
        return;
    }
    KestQueueEntry* job = JobOf(node);
    uint16_t status = PrintAnEntry(monitor, job);
    job->Error = static_cast<uint16_t>(status & 0xFF00);
    switch (RetryClass(status)) {
    case 2:
        if (job->Retries != 0)
            MoveToPrinting(monitor, node);
        else
            DropPending(monitor, node);
        break;
    case 3:
        MoveToPrinting(monitor, node);
        break;
    default:
        DropPending(monitor, node);
        break;
    }
}

bool ForwardOnce(Monitor& monitor)
{
    const uint32_t delay = monitor.settings.submit.delay;
    KestListEntry* oldest = OldestPrinting(monitor);
    if (oldest == nullptr) {
        IdleWait(monitor, std::max(delay, kMinimumIdlePoll));
        return false;
    }
    KestQueueEntry* job = JobOf(oldest);
    uint16_t status = PrintAnEntry(monitor, job);
    job->Error = static_cast<uint16_t>(status & 0xFF00);
    UpdateStatus(monitor);
    switch (RetryClass(status)) {
    case 2:
        // Tested before it is lowered: a job that has none left is dropped, never wrapped.
        if (job->Retries != 0)
            --job->Retries;
        if (job->Retries != 0)
            DosSleep(delay);
        else
            DropPrinting(monitor, oldest);
        break;
    case 3:
        DosSleep(std::max(delay, kMinimumUnlimitedPause));
        break;
    default:
        DropPrinting(monitor, oldest);
        break;
    }
    UpdateStatus(monitor);
    return true;
}

void PrintToPrinter(void* parms)
{
    Monitor& monitor = *static_cast<Monitor*>(parms);
    for (;;)
        ForwardOnce(monitor);
}
