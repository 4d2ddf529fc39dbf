// The banner page.
#include "server/banner.h"

#include <cstring>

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

static_assert(sizeof Banner == kBannerLength + 1, "the banner is 11 lines of 78 characters");

namespace {

// The job's text for placeholder letter `letter`, or null when it names none.
const char* PlaceholderText(char letter, const JobQueueEntry& Job)
{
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
        if (percent != nullptr && (percent - scan) + 3 <= i && percent[2] == '%')
            field = PlaceholderText(percent[1], Job);
        if (field == nullptr) {
            write(scan, static_cast<size_t>(i));
            return;
        }
        write(scan, static_cast<size_t>(percent - scan));
        i -= static_cast<int>(percent - scan) + 3;
        write(field, std::strlen(field));
        scan = percent + 3;
    }
}
