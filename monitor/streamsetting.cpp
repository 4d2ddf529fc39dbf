// Reading kestwatch's stream setting from the profile.
#include "monitor/streamsetting.h"

#include <strings.h>

#include <cstdio>
#include <optional>
#include <string>

#include "platform/profile.h"

bool ReadStreamSetting(MonitorSettings& settings)
{
    std::optional<std::string> value = ProfileValue(kMonitorSection, kStreamKey);
    if (!value)
        return true;
    if (strcasecmp(value->c_str(), "yes") == 0 || strcasecmp(value->c_str(), "no") == 0) {
        settings.stream = strcasecmp(value->c_str(), "yes") == 0;
        return true;
    }
    std::fprintf(stderr, "kestwatch: %s: [%s] %s=%s is neither yes nor no\n", ProfileFile().c_str(), kMonitorSection,
                 kStreamKey, value->c_str());
    return false;
}
