// Printing a job.
#include "server/print.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/devices.h"
#include "server/banner.h"
#include "server/destination.h"
#include "server/messages.h"
#include "server/tocups.h"

namespace {

// Opens the device at `path` for a part, its writes waiting as the job's `wait` says. Returns
// the writer; when it cannot be opened, the part's message `label` has been reported and noted
// in `outcome`.
DeviceWriter OpenPart(const std::string& path, DeviceWait& wait, USHORT mode, const char* label, PrintOutcome& outcome)
{
    DeviceWriter part(path, mode, wait);
    if (!part.IsOpen()) {
        outcome.Note(label, part.OpenError());
        errno = part.OpenError();
        vant_perror(label);
    }
    return part;
}

// Closes a part, reporting its message `label` with the first failure of its writes or close
// (noted in `outcome`); a write that a stop or the job's removal ended is no failure: the rest
// is left out.
void ClosePart(DeviceWriter& part, const char* label, PrintOutcome& outcome)
{
    if (int error = part.Close(); error == ECANCELED) {
        outcome.stopped = true;
    } else if (error != 0) {
        outcome.Note(label, error);
        errno = error;
        vant_perror(label);
    }
}

void WriteText(DeviceWriter& part, std::string_view text)
{
    if (!text.empty())
        part.Write(text.data(), text.size());
}

// Writes the chain of the control files and FF.
void WriteFile(DeviceWriter& part, const FileQueueEntry& file)
{
    file.Chain.forEachBlock([&part](std::string_view block) { return part.Write(block.data(), block.size()); });
    WriteText(part, FF);
}

// Writes the spool file of the data files and FF.
void WriteFile(DeviceWriter& part, const DataQueueEntry& file)
{
    part.WriteFrom(file.Spool.Fd(), 0, file.Received);
    WriteText(part, FF);
}

// Writes the job's parts to the device at `path` (empty when the job's output leads nowhere:
// each part then fails to open), leaving the rest out when `stop` says so after a part or while
// the device is waited for. Returns how it went.
PrintOutcome PrintOnDevice(const JobQueueEntry& Job, const std::string& path, const ServerSettings& settings,
                           const std::function<bool()>& stop)
{
    PrintOutcome outcome;
    // Once part of the job is on the device, a device that stops taking data is waited for
    // (what it has cannot be taken back, and a retry would print it again), with a console line
    // each time the stall limit passes; a stop or the job's removal ends the wait.
    DeviceWait wait;
    wait.stallMs = settings.deviceStallMs;
    wait.stalled = [&Job, &settings] {
        vant_log(LogPriority::Warning,
                 "vant: %s has taken no data for %u s with part of the job from %s@%s (%s) printed; waiting for it "
                 "to take the rest\n",
                 Job.Queue, (settings.deviceStallMs + 999) / 1000, Job.User, Job.Host,
                 Job.FileName[0] != '\0' ? Job.FileName : "<untitled>");
    };
    wait.cancelled = stop;
    if (Job.Flags & kBannerFlag) {
        const char* label = "vant: Error printing Banner!\n";
        if (DeviceWriter part = OpenPart(path, wait, DEV_TEXT, label, outcome); part.IsOpen()) {
            WriteBannerPage(Job, settings.bannerName,
                            [&part](const char* data, size_t len) { WriteText(part, std::string_view(data, len)); });
            ClosePart(part, label, outcome);
        }
    }
    if ((outcome.stopped = outcome.stopped || stop()))
        return outcome;
    if (Job.Flags & kControlFlag) {
        const char* label = "Error printing Control File!\n";
        if (DeviceWriter part = OpenPart(path, wait, DEV_TEXT, label, outcome); part.IsOpen()) {
            WriteFile(part, Job.ControlFile);
            ClosePart(part, label, outcome);
        }
    }
    if ((outcome.stopped = outcome.stopped || stop()))
        return outcome;
    const char* label = "Error printing Data File!\n";
    if (DeviceWriter part = OpenPart(path, wait, (Job.Flags & kLiteralFlag) ? DEV_BINARY : DEV_TEXT, label, outcome);
        part.IsOpen()) {
        WriteFile(part, Job.DataFile);
        ClosePart(part, label, outcome);
    }
    return outcome;
}

}  // namespace

PrintOutcome PrintParts(const JobQueueEntry& Job, const ServerSettings& settings, const std::function<bool()>& stop)
{
    // Reports show the job as printing while its parts are written.
    struct PrintingMark {
        const SpoolFile& file;
        explicit PrintingMark(const SpoolFile& spool) : file(spool) { file.MarkPrinting(true); }
        ~PrintingMark() { file.MarkPrinting(false); }
    } mark(Job.DataFile.Spool);
    const Destination destination = FindDestination(Job.Queue);
    switch (destination.kind) {
    case DestinationKind::Cups:
        return PrintToCups(Job, destination.target, settings);
    case DestinationKind::Device:
    case DestinationKind::None:
        break;
    }
    return PrintOnDevice(Job, destination.target, settings, stop);
}
