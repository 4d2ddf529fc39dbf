// Job records.
#include "server/job.h"

#include <algorithm>
#include <cstring>

void CopyField(char* field, size_t size, std::string_view text)
{
    // One octet is kept for the terminator, so `size` must be at least 1: 40 octets of text leave
    // 31 in a 32-octet field.
    size_t copied = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), copied);
    field[copied] = '\0';
}

JobQueueEntry NewJob(const ServerSettings& settings)
{
    JobQueueEntry job;
    job.Flags = static_cast<uint16_t>((settings.printControl ? kControlFlag : 0) | (settings.banner ? kBannerFlag : 0));
    return job;
}
