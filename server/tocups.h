// Printing into a CUPS queue: a job whose output is a CUPS queue is handed to cupsd as one IPP
// job, in the name of its owner (P line), with its file name (N line, else J) as the job's
// name and its host (H line) as where it came from, its document read straight from the job's
// spool file: the banner page and the control file in front when the printer's options ask for
// them, then the data, none of them translated. The document format follows the data's
// print line: l is raw, p is text to be formatted with a header (CUPS's prettyprint), any other
// is text.
// Which output names lead to a CUPS queue is server/destination's business.
#pragma once
#include <string>

#include "server/job.h"
#include "server/outcome.h"
#include "server/printeroptions.h"
#include "spooler/cupsclient.h"

// Hands the job to CUPS queue `queue`. Returns how it went, as a device's parts do: printed when
// cupsd has taken the whole job; otherwise (cupsd down, refusing, or failing half-way, when the
// job begun there is cancelled again) the failure, reported on the console.
// Sends the document of the job on `http` after a Send-Document (or Print-Job) request: the
// banner page and the control file when `options` ask for them, then the data, untranslated
// (the printer formats a text document itself). Returns true when every octet went.
bool SendJobDocument(http_t* http, const JobQueueEntry& Job, const PrinterOptions& options);

PrintOutcome PrintToCups(const JobQueueEntry& Job, const std::string& queue, const PrinterOptions& options);
