// Forwarding finished jobs: the monitor's data source and console for kest(), the retry
// policy, and the forwarding thread.
#include "monitor/forward.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <system_error>

#include "common/textformat.h"
#include "monitor/screen.h"
#include "platform/kernel.h"
#include "submit/reply.h"
#include "submit/submit.h"

namespace {

// Why a send of the job's file that returned `result` (-1 with errno set, or 0: the file
// ended) failed. Returns the cause's text.
std::string SendFailure(long result)
{
    return result < 0 ? FailureReason(errno) : "the captured job holds fewer octets than were announced";
}

// The cause the screen gives for `status`, without its padding and brackets ("couldn't
// contact server").
std::string DroppedCause(uint16_t status)
{
    if (status == KEST_UNSTORED_JOB)
        return "it could not be stored whole";
    std::string text = ErrorText(static_cast<uint16_t>(status & 0xFF00));
    std::erase_if(text, [](char c) { return c == '(' || c == ')'; });
    size_t end = text.find_last_not_of(' ');
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text.empty() ? "sending its data failed" : text;
}

// Logs, when detached, what became of `job` as it leaves the monitor after an attempt with
// `status`: sent (its size, where to and its job number), or dropped without being sent (why).
void LogRemoved(Monitor& monitor, const KestQueueEntry* job, uint16_t status)
{
    if (!monitor.settings.detached)
        return;
    const SubmitSettings& settings = monitor.settings.submit;
    std::string line = status == KEST_OK
                           ? FormatText("job %s sent: %" PRIu64 " bytes to printer %s of server %s, job number %03d\n",
                                        ShownName(job), job->Size.load(), settings.printer.c_str(),
                                        settings.server.c_str(), monitor.submitState.jobNumbers.last)
                           : FormatText("job %s dropped without being sent: %s\n", ShownName(job),
                                        DroppedCause(status).c_str());
    DosSemRequest(monitor.ScreenSem, SEM_INDEFINITE_WAIT);
    LogLine(status == KEST_OK ? LogPriority::Info : LogPriority::Warning, line);
    DosSemClear(monitor.ScreenSem);
}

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
    entry_->streamSending = true;  // the server waits for the data: the row says "-printing"
    UpdateStatus(monitor_);
    uint64_t sent = 0;
    for (;;) {
        JobStream::Progress progress = stream.WaitBeyond(sent);
        if (progress.failed)
            return 0;  // the capture told why
        while (sent < progress.ready) {
            size_t piece = static_cast<size_t>(std::min<uint64_t>(progress.ready - sent, kSendPiece));
            long done = entry_->file.SendWritten(s, sent, piece);
            if (done <= 0) {
                const std::string cause = SendFailure(done);
                pollfd answer {s, POLLIN, 0};
                if (::poll(&answer, 1, 0) != 1)  // else the exchange shows what the server said
                    kestwatch_printf(monitor_, "Unable to transmit: %s\n", cause.c_str());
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

// Moves `node` from Pending to Printing and wakes the forwarding thread.
void MoveToPrinting(Monitor& monitor, KestListEntry* node)
{
    DelList(&monitor.Pending, node, monitor.PendingSem);
    AddList(&monitor.Printing, node, monitor.PrintingSem, nullptr);
    DosSemClear(monitor.SealedSem);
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

// Waits at most `ms` while Printing is empty, drawing an owed progress redraw of the capture
// (a job whose writer has paused) at each redraw interval. A job added to Printing ends the
// wait at once.
void IdleWait(Monitor& monitor, uint32_t ms)
{
    DosSemSet(monitor.SealedSem);
    if (OldestPrinting(monitor) != nullptr)
        return;  // it came before the semaphore was set
    while (ms != 0) {
        uint32_t slice = std::min<uint32_t>(ms, static_cast<uint32_t>(kRedrawIntervalMs));
        if (DosSemWait(monitor.SealedSem, slice) == NO_ERROR)
            return;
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
        if (sent <= 0) {
            kestwatch_printf(monitor, "Unable to transmit: %s\n", SendFailure(sent).c_str());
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
    job->streamSending = false;
    monitor.streaming = nullptr;
    if (status == KEST_OK) {
        LogRemoved(monitor, job, status);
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
        if (job->Retries != 0) {
            MoveToPrinting(monitor, node);
        } else {
            LogRemoved(monitor, job, status);
            DropPending(monitor, node);
        }
        break;
    case 3:
        MoveToPrinting(monitor, node);
        break;
    default:
        LogRemoved(monitor, job, status);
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
        if (job->Retries != 0) {
            DosSleep(delay);
        } else {
            LogRemoved(monitor, job, status);
            DropPrinting(monitor, oldest);
        }
        break;
    case 3:
        DosSleep(std::max(delay, kMinimumUnlimitedPause));
        break;
    default:
        LogRemoved(monitor, job, status);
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
