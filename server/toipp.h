// Printing on an IPP printer (ipp://HOST[:PORT]/PATH, ipps:// over TLS) through libcups, loaded
// on first use, with no cupsd involved: one Print-Job per job, in the name of its owner (P line),
// with its file name (N line, else J) as the job's name and its host (H line) as where it came
// from; the document raw (application/octet-stream) for an l job or one printed as received, else
// text (text/plain), as the printer's options have it (by default the data as received). A
// printer that answers busy is tried again later; a job it took part of is cancelled there.
#pragma once
#include "server/destination.h"
#include "server/job.h"
#include "server/outcome.h"
#include "server/printeroptions.h"

// Prints `Job` on the IPP printer of `destination` with `options`. Returns how it went: printed
// when the printer accepted the whole job; otherwise the failure with the printer's status text.
PrintOutcome PrintToIpp(const JobQueueEntry& Job, const Destination& destination, const PrinterOptions& options);
