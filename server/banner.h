// The banner page: the built-in block of VANT BANNER in its frame, and the copy of a banner
// template with the placeholders %H% (host), %U% (banner user), %J% (job name), %C% (class).
#pragma once
#include <cstddef>
#include <functional>
#include <string>

#include "server/job.h"

// The built-in banner: 11 lines of 78 characters, each with its LF (869 characters), kept and
// printed with its terminating zero byte (870 octets).
extern const char Banner[];
constexpr size_t kBannerLength = 869;
constexpr size_t kBannerBlockSize = kBannerLength + 1;
// The trailer written after the control file and after the data: one line feed.
constexpr const char* FF = "\n";

// Octets of a template read at a time; a placeholder split between two reads is not replaced.
constexpr int kTemplateChunk = 255;

using OutputWriter = std::function<void(const char* data, size_t len)>;

// Writes one chunk of a template (`i` octets at `buf`) through `write`, replacing the first
// percent sign of what remains when it begins a placeholder that lies wholly in the chunk;
// when it does not, the rest of the chunk goes out as it was read.
void CopyTemplateChunk(const char* buf, int i, const JobQueueEntry& Job, const OutputWriter& write);

// Writes the job's banner page through `write`: the template `templateName` with its
// placeholders replaced (nothing when it cannot be opened), or, when that is empty, the built-in
// block, the Host, User, Job and Class lines and FF.
void WriteBannerPage(const JobQueueEntry& Job, const std::string& templateName, const OutputWriter& write);
