// Writing a job's parts.
#include "server/parts.h"

#include <cerrno>
#include <string_view>

#include "server/banner.h"
#include "server/messages.h"

namespace {

// Opens a part through `open`. Returns the writer; when it is not open, the part's message
// `label` is noted in `outcome` (the printer's one console line about the failed job tells it).
DeviceWriter OpenPart(const PartOpener& open, USHORT mode, DeviceWait& wait, const char* label, PrintOutcome& outcome)
{
    DeviceWriter part = open(mode, wait);
    if (!part.IsOpen())
        outcome.Note(label, part.OpenError());
    return part;
}

// Closes a part, noting its message `label` with the first failure of its writes or close in
// `outcome`; a write that a stop or the job's removal ended is no failure: the rest is left out.
// A write given up because the device stalled in the middle of a job that can print elsewhere
// (`gaveUp`) failed as a device that takes no data does (ETIMEDOUT).
void ClosePart(DeviceWriter& part, const char* label, PrintOutcome& outcome, bool gaveUp)
{
    if (int error = part.Close(); error == ECANCELED && gaveUp)
        outcome.Note(label, ETIMEDOUT);
    else if (error == ECANCELED)
        outcome.stopped = true;
    else if (error != 0)
        outcome.Note(label, error);
}

void WriteText(DeviceWriter& part, std::string_view text)
{
    if (!text.empty())
        part.Write(text.data(), text.size());
}

// Writes the chain of the control files and FF.
void WriteFile(DeviceWriter& part, const FileQueueEntry& file)
{
    file.Chain.ForEachBlock([&part](std::string_view block) { return part.Write(block.data(), block.size()); });
    WriteText(part, FF);
}

// Writes the spool file of the data files, then FF unless the data goes as received.
void WriteFile(DeviceWriter& part, const DataQueueEntry& file, const PrinterOptions& options)
{
    part.WriteFrom(file.Spool.Fd(), 0, file.Received);
    if (options.text == TextMode::CrLf)
        WriteText(part, FF);
}

}  // namespace

PrintOutcome WriteParts(const JobQueueEntry& Job, const PrinterOptions& options,
                        const std::function<bool()>& stopBetweenParts, const PartOpener& open)
{
    PrintOutcome outcome;
    // Once part of the job is on the device, a device that stops taking data is waited for
    // (what it has cannot be taken back, and a retry would print it again), with a console line
    // each time the stall limit passes; a stop or the job's removal ends the wait.
    // A pool's job is given up instead (its member then failed): it prints whole on another.
    DeviceWait wait;
    bool gaveUp = false;
    wait.stalled = [&Job, &gaveUp](unsigned stallMs) {
        if (!Job.Queued.Pool.empty()) {
            gaveUp = true;
            return;
        }
        vant_log(LogPriority::Warning,
                 "vant: %s has taken no data for %u s with part of the job from %s@%s (%s) printed; waiting for it "
                 "to take the rest\n",
                 Job.Queue, (stallMs + 999) / 1000, Job.User, Job.Host, Job.FileName[0] != '\0' ? Job.FileName : "<untitled>");
    };
    wait.cancelled = [&stopBetweenParts, &gaveUp] { return gaveUp || stopBetweenParts(); };
    if (options.banner) {
        const char* label = "vant: Error printing Banner!\n";
        if (DeviceWriter part = OpenPart(open, DEV_TEXT, wait, label, outcome); part.IsOpen()) {
            WriteBannerPage(Job, options.bannerName,
                            [&part](const char* data, size_t len) { WriteText(part, std::string_view(data, len)); });
            ClosePart(part, label, outcome, gaveUp);
        }
    }
    // The server is stopping, or the job was removed from the queue, or a part failed (the job
    // is printed again whole): no further part.
    if ((outcome.stopped = outcome.stopped || stopBetweenParts()) || outcome.label != nullptr)
        return outcome;
    if (options.control) {
        const char* label = "Error printing Control File!\n";
        if (DeviceWriter part = OpenPart(open, DEV_TEXT, wait, label, outcome); part.IsOpen()) {
            WriteFile(part, Job.ControlFile);
            ClosePart(part, label, outcome, gaveUp);
        }
    }
    if ((outcome.stopped = outcome.stopped || stopBetweenParts()) || outcome.label != nullptr)
        return outcome;
    const char* label = "Error printing Data File!\n";
    if (DeviceWriter part = OpenPart(open, options.Literal(Job) ? DEV_BINARY : DEV_TEXT, wait, label, outcome);
        part.IsOpen()) {
        WriteFile(part, Job.DataFile, options);
        ClosePart(part, label, outcome, gaveUp);
    }
    return outcome;
}
