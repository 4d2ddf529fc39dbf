// Reading kestwatch's stream setting from the profile.
#include "monitor/streamsetting.h"

#include <cstdio>
#include <optional>
#include <string>

#include "platform/profile.h"

// Stores the profile's value only when SwitchValue recognises it; a missing key succeeds and an
// unrecognised value fails, both leaving `settings.stream` as it was.
bool ReadStreamSetting(MonitorSettings& settings)
{
    std::optional<std::string> value = ProfileValue(kMonitorSection, kStreamKey);
    if (!value)
        return true;
    std::optional<bool> said = SwitchValue(*value);
    // Tests whether an answer exists, not what it is: a recognised no passes on.
    if (!said) {
        std::fprintf(stderr, "kestwatch: %s: [%s] %s=%s is neither yes nor no\n", ProfileFile().c_str(),
                     kMonitorSection, kStreamKey, value->c_str());
        return false;
    }
    settings.stream = *said;
    return true;
}
