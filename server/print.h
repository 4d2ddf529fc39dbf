// Printing one job on its output name (the job's Queue), asked of server/destination once: on a
// device the banner page, the control file as text, then the data, each through its own device
// writer (server/parts), as the printer's options say (server/printeroptions); a CUPS queue, an
// LPD server, a raw printer socket or an IPP printer through the module of that kind. Which job
// prints when, and what becomes of it in the job queue, is server/dispatch's business.
#pragma once
#include <functional>

#include "server/job.h"
#include "server/outcome.h"
#include "server/settings.h"

// Writes the job's parts (banner, control file, data) to its device, which the caller holds, or
// hands the job to the place of another kind its output name leads to; after each part but the
// last, `stopBetweenParts` is asked whether the rest is left out (the caller's answer: a stop of
// the server, the job's removal from the queue). While the parts are written, the job's file is marked as
// being printed (SpoolFile::MarkPrinting), for the reports. Returns how it went; each failed
// part has been reported on the console.
PrintOutcome PrintParts(const JobQueueEntry& Job, const ServerSettings& settings,
                        const std::function<bool()>& stopBetweenParts);
