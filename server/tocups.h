// Printing into a CUPS queue: a job whose output is a CUPS queue is handed to cupsd as one IPP
// job, in the name of its owner (P line), with its file name (N line, else J) as the job's
// name and its host (H line) as where it came from, its document read straight from the job's
// spool file: the banner page and the control file in front when the settings print them on
// devices, then the data, none of them translated. The document format follows the data's
// print line: l is raw, p is text to be formatted with a header (CUPS's prettyprint), any other
// is text.
// Which output names lead to a CUPS queue is server/destination's business.
#pragma once
#include <string>

#include "server/job.h"
#include "server/outcome.h"
#include "server/settings.h"

// Hands the job to CUPS queue `queue`. Returns how it went, as a device's parts do: printed when
// cupsd has taken the whole job; otherwise (cupsd down, refusing, or failing half-way, when the
// job begun there is cancelled again) the failure, reported on the console.
PrintOutcome PrintToCups(const JobQueueEntry& Job, const std::string& queue, const ServerSettings& settings);
