// Fuzz target: the banner template copier. The input is a template, handed to CopyTemplateChunk
// in chunks of the size the print path reads, for a job whose banner fields are set; the
// output goes nowhere but is walked, so that a length past the text shows. Each chunk sits in
// a buffer of its own size.
#include <algorithm>
#include <vector>

#include "fuzz/support.h"
#include "server/banner.h"
#include "server/job.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    JobQueueEntry Job;
    CopyField(Job.Host, "pc1");
    CopyField(Job.Banner.User, "joe");
    CopyField(Job.Banner.JobName, "report");
    CopyField(Job.Banner.Class, "pc1");
    size_t written = 0;
    const OutputWriter write = [&written](const char* text, size_t len) {
        for (size_t i = 0; i < len; ++i)
            written += text[i] != '\0' ? 1 : 0;
    };
    const char* text = reinterpret_cast<const char*>(data);
    for (size_t at = 0; at < size; at += kTemplateChunk) {
        size_t chunk = std::min<size_t>(kTemplateChunk, size - at);
        // Each chunk in a buffer of its own size, as a read fills it, so a read past it shows.
        std::vector<char> piece(text + at, text + at + chunk);
        CopyTemplateChunk(piece.data(), static_cast<int>(piece.size()), Job, write);
    }
    return 0;
}
