// The printer of a CUPS queue.
#include "server/cupsprinter.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/folderwatch.h"
#include "platform/process.h"
#include "server/destination.h"
#include "server/handover.h"
#include "server/ipptext.h"
#include "server/jobstore.h"
#include "server/messages.h"
#include "server/printeroptions.h"
#include "server/printerjobs.h"
#include "server/printerstate.h"
#include "server/tocups.h"
#include "spooler/cupsclient.h"

namespace {

using Clock = std::chrono::steady_clock;

// Says on the console that cupsd answers again, or no longer (`why`), when that differs from
// `cupsDown`, which then follows. Returns nothing.
void NoteCupsAnswering(bool answering, const std::string& queue, const std::string& why, bool& cupsDown)
{
    if (answering == !cupsDown)
        return;
    cupsDown = !answering;
    if (cupsDown)
        vant_log(LogPriority::Warning, "vant: CUPS is not answering (%s): the jobs for CUPS queue %s wait.\n",
                 why.c_str(), queue.c_str());
    else
        vant_log(LogPriority::Notice, "vant: CUPS answers again: the jobs for CUPS queue %s go on.\n", queue.c_str());
}

// The words of cupsd's job in `note` for the console: "CUPS job N".
std::string CupsJobWords(const HandOverNote& note)
{
    return "CUPS job " + std::to_string(note.job.number);
}

}  // namespace

CupsLook LookAtCupsJobs(const std::string& name, const ServerSettings& settings, bool& cupsDown)
{
    CupsLook look;
    const Destination destination = FindDestination(name);
    const std::string& queue = destination.target;
    cups::Http http;  // for the questions about handed jobs, opened at the first
    bool asked = false;
    int inCups = 0;  // jobs of the queue cupsd has and has not done with
    int left = 0;    // jobs of the queue still there after this look
    const bool stopped = PrintingStopped(destination.key);  // its handed jobs are still followed
    for (const std::string& path : JobsOf(destination.key)) {
        if (StopRequested()) {
            look.stopped = look.pending = true;
            return look;
        }
        ++left;
        // A job not handed over that is not to be handed over now is not even loaded.
        const bool full = inCups >= static_cast<int>(kMaxHandedJobs);
        if ((look.blocked || full || stopped) && ReadHandOver(path).stage == HandOverStage::None) {
            look.more = look.more || (full && !look.blocked);
            continue;
        }
        JobQueueEntry Job;
        if (!LoadQueuedJob(path, settings, Job))
            continue;  // another process has it
        HandOverNote note = ReadHandOver(path);  // as it stands now that the job is this printer's
        CupsFate fate = CupsFate::NoAnswer;
        if (note.stage != HandOverStage::None) {
            if (!asked) {
                asked = true;
                http = cups::Connect();
            }
            fate = http ? AskCupsFate(http.get(), note.job) : CupsFate::NoAnswer;
        }
        switch (NextHandOverStep(note.stage, fate)) {
        case HandOverStep::AskLater:
            look.noAnswer = look.pending = true;
            NoteCupsAnswering(false, queue, "no answer about " + CupsJobWords(note), cupsDown);
            return look;
        case HandOverStep::Keep:
            if (note.stage == HandOverStage::Begun)
                WriteHandOver(path, {HandOverStage::Handed, note.job});
            look.watching = true;
            ++inCups;
            continue;
        case HandOverStep::Settle:
            if (fate == CupsFate::Ended)
                vant_log(LogPriority::Notice, "vant: %s of job %s was cancelled or aborted in CUPS queue %s.\n",
                         CupsJobWords(note).c_str(), JobWords(Job).c_str(), queue.c_str());
            DequeueJob(Job);
            ++look.settled;
            --left;
            continue;
        case HandOverStep::CancelThenHandOver:
            if (!CancelCupsJob(IppUser(Job.User), note.job.number)) {
                look.noAnswer = look.pending = true;
                return look;
            }
            WriteHandOver(path, {});
            break;
        case HandOverStep::HandOver:
            if (note.stage == HandOverStage::Handed) {
                vant_log(LogPriority::Warning,
                         "vant: CUPS queue %s no longer has %s of job %s: it is handed over again.\n", queue.c_str(),
                         CupsJobWords(note).c_str(), JobWords(Job).c_str());
                WriteHandOver(path, {});
            }
            break;
        }
        // The job is to be handed over: unless a failed one holds it back, or the window is full.
        const bool failed = path.ends_with(kFailedJobEnding);
        if (look.blocked || (failed && SinceFailed(path) < std::chrono::milliseconds(settings.failedRetryMs))) {
            look.blocked = true;
            continue;
        }
        if (full) {
            look.more = true;
            continue;
        }
        if (failed)
            vant_log(LogPriority::Notice, "vant: retrying job %s on %s\n", JobWords(Job).c_str(), Job.Queue);
        HandOverResult result;
        const auto begunAt = std::chrono::system_clock::now();
        {
            PrintingMark mark(Job.DataFile.Spool);  // the reports show the job printing meanwhile
            result = HandToCups(Job, queue, OptionsFor(Job, Job.Queue, DestinationKind::Cups, settings));
        }
        if (JobWithdrawn(Job)) {  // removed meanwhile: not to be printed, nor noted
            if (result.end == HandOverEnd::Taken)
                CancelCupsJob(IppUser(Job.User), result.job.number);
            WriteHandOver(path, {});
            continue;
        }
        if (result.end == HandOverEnd::NoAnswer) {
            look.noAnswer = look.pending = true;
            NoteCupsAnswering(false, queue, result.why, cupsDown);
            return look;
        }
        NoteCupsAnswering(true, queue, "", cupsDown);
        ReportHandOver(Job, queue, result);
        if (result.end == HandOverEnd::Refused) {
            PrintOutcome outcome;
            outcome.Refused(kCupsLabel, "CUPS queue " + queue + " refused the job: " + result.why);
            KeepFailedJob(Job, outcome, settings);
            look.blocked = true;
            continue;
        }
        ClearJobFailure(Job);
        CountJobPrinted(Job, begunAt);
        look.watching = true;
        ++look.handed;
        ++inCups;
    }
    if (asked && http)
        NoteCupsAnswering(true, queue, "", cupsDown);
    look.pending = left > 0;
    return look;
}

void RunCupsPrinter(const std::string& name, const ServerSettings& settings)
{
    FolderWatch watch(JobQueueDirectory());  // before the first look, so no job comes unseen
    bool cupsDown = false;
    auto idleUntil = Clock::now() + std::chrono::milliseconds(kCupsLingerMs);
    int askMs = kCupsAskMs;
    while (!StopRequested()) {
        watch.Drain();  // what came so far, the look below sees
        CupsLook look = LookAtCupsJobs(name, settings, cupsDown);
        if (look.stopped)
            return;
        if (look.blocked && !look.watching && !look.noAnswer)
            return;  // only failed jobs and those behind them: the dispatcher's retry takes them
        const auto now = Clock::now();
        if (look.pending)
            idleUntil = now + std::chrono::milliseconds(kCupsLingerMs);
        else if (now >= idleUntil)
            return;
        if (look.more && look.settled > 0)
            continue;  // room in the window again
        // While nothing changes in cupsd (a stopped queue), it is asked less often.
        const bool quiet = look.handed == 0 && look.settled == 0 && !look.noAnswer;
        askMs = quiet ? std::min(2 * askMs, kCupsQuietAskMs) : kCupsAskMs;
        auto wait = std::chrono::milliseconds(askMs);
        if (!look.pending)
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(idleUntil - now));
        // A new job wakes the printer at once while cupsd answers; else it asks again after the wait.
        WaitForReadable(look.noAnswer || watch.Fd() < 0 ? std::vector<int> {} : std::vector<int> {watch.Fd()},
                        static_cast<int>(wait.count()) + 1);
    }
}
