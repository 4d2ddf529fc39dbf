// The banner page.
#include "server/banner.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

// Writes a job's banner page through the caller's OutputWriter, so the code here does not depend
// on where the octets go. WriteBannerPage takes one of two paths: without a template name it sends
// the fixed block below and the lines about the job, otherwise it reads the template in chunks and
// hands each to CopyTemplateChunk, which puts the job's texts in place of placeholders. Nothing is
// carried from one chunk to the next. The writer returns no result, so a page is not cut short on
// its account unless it throws.
const char Banner[] =
    "/****************************************************************************/\n"
    "/****************************************************************************/\n"
    "/***                                                                      ***/\n"
    "/***      V   V  AAA  N   N TTTTT   BBBB   AAA  N   N N   N EEEEE RRRR    ***/\n"
    "/***      V   V A   A NN  N   T     B   B A   A NN  N NN  N E     R   R   ***/\n"
    "/***      V   V AAAAA N N N   T     BBBB  AAAAA N N N N N N EEEE  RRRR    ***/\n"
    "/***       V V  A   A N  NN   T     B   B A   A N  NN N  NN E     R  R    ***/\n"
    "/***        V   A   A N   N   T     BBBB  A   A N   N N   N EEEEE R   R   ***/\n"
    "/***                                                                      ***/\n"
    "/****************************************************************************/\n"
    "/****************************************************************************/\n";

// Each line is 78 characters and a line feed, so 11 * 79 = 869, and the terminating zero makes
// 870. The built-in page writes kBannerBlockSize octets without measuring the array, so an edit
// that changes its length must stop the build.
static_assert(sizeof Banner == kBannerLength + 1, "the banner is 11 lines of 78 characters");

namespace {

// The job's text for placeholder letter `letter`, or null when it names none.
const char* PlaceholderText(char letter, const JobQueueEntry& Job)
{
    // The letters are matched in upper case only, so %h% is no placeholder and is printed as it
    // stands.
    switch (letter) {
    case 'H':
        return Job.Host;
    case 'U':
        return Job.Banner.User;
    case 'J':
        return Job.Banner.JobName;
    case 'C':
        return Job.Banner.Class;
    default:
        return nullptr;
    }
}

}  // namespace

void CopyTemplateChunk(const char* buf, int i, const JobQueueEntry& Job, const OutputWriter& write)
{
    const char* scan = buf;
    while (i > 0) {
        // The search for the percent sign ends at a zero octet, as in the chunk's text.
        size_t text = strnlen(scan, static_cast<size_t>(i));
        const char* percent = static_cast<const char*>(std::memchr(scan, '%', text));
        const char* field = nullptr;
        // The length test comes first because it keeps percent[1] and percent[2] within the chunk:
        // with i = 10 a percent sign at offset 7 passes (7 + 3 = 10), one at offset 8 does not.
        if (percent != nullptr && (percent - scan) + 3 <= i && percent[2] == '%')
            field = PlaceholderText(percent[1], Job);
        if (field == nullptr) {
            write(scan, static_cast<size_t>(i));
            return;
        }
        write(scan, static_cast<size_t>(percent - scan));
        // Counts off the text before the placeholder and its three octets. For "Host: %H%" and a
        // line feed, i is 10 and the percent sign is at offset 6, so 1 octet remains.
        i -= static_cast<int>(percent - scan) + 3;
        write(field, std::strlen(field));
        scan = percent + 3;
    }
}

namespace {

constexpr size_t kBannerLineSize = 256;

// Lets the unique_ptr close the template on every way out, also when the writer throws.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Formats one banner line into a buffer of kBannerLineSize and writes it without terminator.
void WriteBannerLine(const OutputWriter& write, const char* title, const char* value)
{
    char line[kBannerLineSize];
    int len = std::snprintf(line, sizeof line, "%s%s\n", title, value);
    // snprintf returns the length the whole line would have had, which may exceed the buffer; the
    // minimum holds the write to the 255 octets that are really there.
    if (len > 0)
        write(line, std::min(static_cast<size_t>(len), sizeof line - 1));
}

void WriteBuiltInBanner(const OutputWriter& write, const JobQueueEntry& Job)
{
    write(Banner, kBannerBlockSize);
    WriteBannerLine(write, "Host:  ", Job.Host);
    WriteBannerLine(write, "User:  ", Job.Banner.User);
    WriteBannerLine(write, "Job:   ", Job.Banner.JobName);
    WriteBannerLine(write, "Class: ", Job.Banner.Class);
    write(FF, std::strlen(FF));
}

// Copies the template `name`; no banner at all when it cannot be opened.
void WriteTemplateBanner(const OutputWriter& write, const JobQueueEntry& Job, const std::string& name)
{
    std::unique_ptr<std::FILE, FileCloser> templ(std::fopen(name.c_str(), "rb"));
    if (!templ)
        return;
    // One octet more than a read can fill, so that the zero set at buf[got] fits even after a full
    // chunk of 255.
    char buf[kTemplateChunk + 1];
    for (;;) {
        size_t got = std::fread(buf, 1, kTemplateChunk, templ.get());
        // A count of 0 stands for the end of the file and for a read error alike; either ends the
        // banner, and what was written before stays.
        if (got == 0)
            break;
        buf[got] = '\0';
        CopyTemplateChunk(buf, static_cast<int>(got), Job, write);
    }
}

}  // namespace

void WriteBannerPage(const JobQueueEntry& Job, const std::string& templateName, const OutputWriter& write)
{
    if (templateName.empty())
        WriteBuiltInBanner(write, Job);
    else
        WriteTemplateBanner(write, Job, templateName);
}
