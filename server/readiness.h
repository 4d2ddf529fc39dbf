// What a start and the first job need, as "vant -t" looks at it for the user it runs as (the
// units' User=): the spool folder and its job queue writable, with every file in them; each
// device present and writable (a FIFO looked at, never opened); each CUPS queue a device leads
// to known to a cupsd that answers; the banner template readable; the spooler backend's name
// known. Each finding is a warning (a job can live with it: a device not there yet, cupsd down
// while jobs are kept for it) or an error (every job, or every job of a device, would fail).
#pragma once
#include <string>
#include <vector>

#include "server/settings.h"

struct Finding {
    bool error = false;  // else a warning
    std::string text;    // what is wrong and what follows, no LF
};

// Run by root, becomes the owner of the spool folder (with that user's groups), as which the
// units run the server, when that is not root. Returns the user's name, or "" when nothing
// changed.
std::string CheckAsSpoolOwner();

// The names of the devices: the keys of [DEVICES], then the built-in names without an entry.
// Returns them.
std::vector<std::string> DeviceNames();

// The findings for a server with `settings` (the profile read), in the order of the report.
// Returns them.
std::vector<Finding> ReadinessFindings(const ServerSettings& settings);

// The findings as the check prints them: "error: ..." or "warning: ..." lines. Returns them.
std::string FindingLines(const std::vector<Finding>& findings);
