// Printing a job.
#include "server/print.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/devices.h"
#include "platform/process.h"
#include "server/banner.h"
#include "server/console.h"
#include "server/failed.h"
#include "server/spool.h"

namespace {

constexpr size_t kBannerLineSize = 256;

// Opens the job's output for a part, its writes limited as `settings` say. Returns the writer;
// when it cannot be opened, the part's message `label` has been reported and noted in `outcome`.
DeviceWriter OpenPart(const JobQueueEntry& Job, const ServerSettings& settings, USHORT mode, const char* label,
                      PrintOutcome& outcome)
{
    DeviceWriter part(Job.Queue, mode, settings.deviceStallMs);
    if (!part.IsOpen()) {
        outcome.Note(label, part.OpenError());
        errno = part.OpenError();
        vant_perror(label);
    }
    return part;
}

// Closes a part, reporting its message `label` with the first failure of its writes or close
// (noted in `outcome`).
void ClosePart(DeviceWriter& part, const char* label, PrintOutcome& outcome)
{
    if (int error = part.Close(); error != 0) {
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

// Formats one banner line into a buffer of kBannerLineSize and writes it without terminator.
void WriteBannerLine(DeviceWriter& part, const char* title, const char* value)
{
    char line[kBannerLineSize];
    int len = std::snprintf(line, sizeof line, "%s%s\n", title, value);
    if (len > 0)
        WriteText(part, std::string_view(line, std::min(static_cast<size_t>(len), sizeof line - 1)));
}

void WriteBuiltInBanner(DeviceWriter& part, const JobQueueEntry& Job)
{
    WriteText(part, std::string_view(Banner, kBannerBlockSize));
    WriteBannerLine(part, "Host:  ", Job.Host);
    WriteBannerLine(part, "User:  ", Job.Banner.User);
    WriteBannerLine(part, "Job:   ", Job.Banner.JobName);
    WriteBannerLine(part, "Class: ", Job.Banner.Class);
    WriteText(part, FF);
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Copies the template `name`; no banner at all when it cannot be opened.
void WriteTemplateBanner(DeviceWriter& part, const JobQueueEntry& Job, const std::string& name)
{
    std::unique_ptr<std::FILE, FileCloser> templ(std::fopen(name.c_str(), "rb"));
    if (!templ)
        return;
    char buf[kTemplateChunk + 1];
    OutputWriter write = [&part](const char* data, size_t len) { WriteText(part, std::string_view(data, len)); };
    for (;;) {
        size_t got = std::fread(buf, 1, kTemplateChunk, templ.get());
        if (got == 0)
            break;
        buf[got] = '\0';
        CopyTemplateChunk(buf, static_cast<int>(got), Job, write);
    }
}

}  // namespace

void PrintOutcome::Note(const char* partLabel, int partError)
{
    if (label == nullptr) {
        label = partLabel;
        error = partError;
    }
}

PrintOutcome PrintParts(const JobQueueEntry& Job, const ServerSettings& settings)
{
    PrintOutcome outcome;
    if (Job.Flags & kBannerFlag) {
        const char* label = "vant: Error printing Banner!\n";
        if (DeviceWriter part = OpenPart(Job, settings, DEV_TEXT, label, outcome); part.IsOpen()) {
            if (settings.bannerName.empty())
                WriteBuiltInBanner(part, Job);
            else
                WriteTemplateBanner(part, Job, settings.bannerName);
            ClosePart(part, label, outcome);
        }
    }
    if (StopRequested())  // the server is stopping: no further part
        return outcome;
    if (Job.Flags & kControlFlag) {
        const char* label = "Error printing Control File!\n";
        if (DeviceWriter part = OpenPart(Job, settings, DEV_TEXT, label, outcome); part.IsOpen()) {
            WriteFile(part, Job.ControlFile);
            ClosePart(part, label, outcome);
        }
    }
    if (StopRequested())
        return outcome;
    const char* label = "Error printing Data File!\n";
    if (DeviceWriter part = OpenPart(Job, settings, (Job.Flags & kLiteralFlag) ? DEV_BINARY : DEV_TEXT, label, outcome);
        part.IsOpen()) {
        WriteFile(part, Job.DataFile);
        ClosePart(part, label, outcome);
    }
    return outcome;
}

void PrintJob(JobQueueEntry& Job, const ServerSettings& settings)
{
    if (Job.ControlFile.Size == 0 || Job.DataFile.Size == 0 || Job.ControlFile.Chain.empty() ||
        Job.DataFile.Received == 0) {
        vant_log(LogPriority::Warning, "Print request aborted.\n");
        return;
    }
    if (Job.Queued.Path.empty() && !EnqueueJob(Job))
        vant_perror("vant: Unable to keep the job in the queue!\n");
    // The job's parts go to the device as one piece: no other job's output (of another
    // worker, or of another vant) comes between them.
    DeviceWriter holder(Job.Queue, DEV_BINARY, settings.deviceStallMs);
    if (holder.IsOpen())
        holder.HoldDevice();
    // The device's failed jobs go first, oldest first; while they still fail, so would this.
    if (!PrintFailedJobsOf(Job.Queue, Job.Queued.Path, settings)) {
        KeepFailedJob(Job, PrintOutcome {kEarlierJobFailed, 0}, settings);
        return;
    }
    PrintOutcome outcome = PrintParts(Job, settings);
    if (StopRequested())
        return;  // stopped between parts: the job stays queued, to be printed whole
    if (outcome.Printed())
        DequeueJob(Job);
    else
        KeepFailedJob(Job, outcome, settings);
}
