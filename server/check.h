// The server's side of the profile's start-up check, and the configuration check "vant -t"
// (or "vant --check"): the settings read as a start reads them, then what the server would do
// with them: the addresses and port it would listen on, the clients it would serve and take
// removals from, and where each device leads.
#pragma once
#include <vector>

#include "platform/profilecheck.h"
#include "server/settings.h"

// The server's own profile section, [VANT], with every key it reads.
const std::vector<ProfileSection>& ServerSections();

// Prints on standard output what a start with `settings` (read from the profile already) would
// do. Returns the exit status: 0, or 1 after the first problem on standard error.
int ReportConfiguration(const ServerSettings& settings);
