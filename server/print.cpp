// Printing a job.
#include "server/print.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/devices.h"
#include "server/banner.h"
#include "server/console.h"
#include "server/settings.h"

namespace {

constexpr size_t kBannerLineSize = 256;

// One part of the output: its open, its writes and its close, each failure reported once
// with the part's message.
struct PartOutput {
    int fd = -1;
    bool failed = false;
    const char* label = "";
};

// Opens the job's output for a part. Returns the part (fd -1 after a reported failure).
PartOutput OpenPart(const JobQueueEntry* Job, USHORT mode, const char* label)
{
    PartOutput part;
    part.label = label;
    part.fd = DevOpen(Job->Queue, mode);
    if (part.fd < 0)
        vant_perror(label);
    return part;
}

void WritePart(PartOutput& part, const char* data, size_t len)
{
    if (part.failed || len == 0)
        return;
    if (DevWrite(part.fd, data, len) < 0) {
        vant_perror(part.label);
        part.failed = true;
    }
}

void ClosePart(PartOutput& part)
{
    if (DevClose(part.fd) < 0 && !part.failed)
        vant_perror(part.label);
}

// Writes the chain of `file` and FF.
void WriteFile(PartOutput& part, const FileQueueEntry& file)
{
    WriteChain(file, [&part](const char* block, uint16_t count) {
        WritePart(part, block, count);
        return !part.failed;
    });
    WritePart(part, FF, std::strlen(FF));
}

// Formats one banner line into a buffer of kBannerLineSize and writes it without terminator.
void WriteBannerLine(PartOutput& part, const char* title, const char* value)
{
    char line[kBannerLineSize];
    int len = std::snprintf(line, sizeof line, "%s%s\n", title, value);
    if (len > 0)
        WritePart(part, line, std::min(static_cast<size_t>(len), sizeof line - 1));
}

void WriteBuiltInBanner(PartOutput& part, const JobQueueEntry* Job)
{
    WritePart(part, Banner, kBannerBlockSize);
    WriteBannerLine(part, "Host:  ", Job->Host);
    WriteBannerLine(part, "User:  ", Job->Banner.User);
    WriteBannerLine(part, "Job:   ", Job->Banner.JobName);
    WriteBannerLine(part, "Class: ", Job->Banner.Class);
    WritePart(part, FF, std::strlen(FF));
}

// Copies the template BannerName; no banner at all when it cannot be opened.
void WriteTemplateBanner(PartOutput& part, const JobQueueEntry* Job)
{
    std::FILE* templ = std::fopen(BannerName, "rb");
    if (templ == nullptr)
        return;
    char buf[kTemplateChunk + 1];
    OutputWriter write = [&part](const char* data, size_t len) { WritePart(part, data, len); };
    for (;;) {
        size_t got = std::fread(buf, 1, kTemplateChunk, templ);
        if (got == 0)
            break;
        buf[got] = '\0';
        CopyTemplateChunk(buf, static_cast<int>(got), Job, write);
    }
    std::fclose(templ);
}

}  // namespace

void PrintJob(JobQueueEntry* Job)
{
    if (Job->ControlFile.Size == 0 || Job->DataFile.Size == 0 || Job->ControlFile.List == nullptr ||
        Job->DataFile.List == nullptr) {
        vant_printf("Print request aborted.\n");
        return;
    }
    if (Job->Flags & kBannerFlag) {
        PartOutput part = OpenPart(Job, DEV_TEXT, "vant: Error printing Banner!\n");
        if (part.fd >= 0) {
            if (BannerName[0] == '\0')
                WriteBuiltInBanner(part, Job);
            else
                WriteTemplateBanner(part, Job);
            ClosePart(part);
        }
    }
    if (Job->Flags & kControlFlag) {
        PartOutput part = OpenPart(Job, DEV_TEXT, "Error printing Control File!\n");
        if (part.fd >= 0) {
            WriteFile(part, Job->ControlFile);
            ClosePart(part);
        }
    }
    PartOutput part = OpenPart(Job, (Job->Flags & kLiteralFlag) ? DEV_BINARY : DEV_TEXT, "Error printing Data File!\n");
    if (part.fd >= 0) {
        WriteFile(part, Job->DataFile);
        ClosePart(part);
    }
}
