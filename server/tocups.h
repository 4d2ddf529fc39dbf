// Handing a job to a CUPS queue: a job whose output is a CUPS queue is handed to cupsd as one
// IPP job (Create-Job, then one Send-Document), in the name of its owner (P line), with its file
// name (N line, else J) as the job's name and its host (H line) as where it came from, each as
// server/ipptext maps it, its document read straight from the job's spool file: the banner page
// and the control file in front when the printer's options ask for them, then the data, none
// of them translated. The document format follows the data's print line: l is raw, p is text to
// be formatted with a header (CUPS's prettyprint), any other is text. Which output names lead
// to a CUPS queue is server/destination's business; when a queue's jobs are handed over, and
// what becomes of them in cupsd, server/cupsprinter's.
#pragma once
#include <string>

#include "server/handover.h"
#include "server/job.h"
#include "server/outcome.h"
#include "server/printeroptions.h"
#include "spooler/cupsclient.h"

// The message of a job that could not be handed to CUPS (in the failed job's line).
constexpr const char* kCupsLabel = "vant: Error handing the job to CUPS!\n";

// How a hand-over ended.
enum class HandOverEnd {
    Taken,     // cupsd has the whole document, as job `job`
    NoAnswer,  // cupsd could not be reached or stopped answering: the job waits for it
    Refused,   // cupsd answered no (no such queue, not accepting jobs, the document refused)
};
struct HandOverResult {
    HandOverEnd end = HandOverEnd::NoAnswer;
    CupsJobRef job;   // the job cupsd made (number 0 when none)
    std::string why;  // cupsd's or the connection's words when not taken
};

// Hands the job to CUPS queue `queue` (names mapped as server/ipptext says, an owner-less job
// as kAnonymousUser). A queued job's hand-over note follows each stage (server/handover); a
// begun job whose document did not arrive whole is cancelled again (when cupsd can be told so;
// else the note stays Begun for the next hand-over to see to). Returns how it ended; nothing is
// said on the console (ReportHandOver).
HandOverResult HandToCups(const JobQueueEntry& Job, const std::string& queue, const PrinterOptions& options);

// Says on the console how the hand-over of the job to CUPS queue `queue` ended. Returns nothing.
void ReportHandOver(const JobQueueEntry& Job, const std::string& queue, const HandOverResult& result);

// Sends the document of the job on `http` after a Send-Document (or Print-Job) request: the
// banner page and the control file when `options` ask for them, then the data, untranslated
// (the printer formats a text document itself). Returns true when every octet went.
bool SendJobDocument(http_t* http, const JobQueueEntry& Job, const PrinterOptions& options);

// Hands a job that is in no queue to CUPS queue `queue` (HandToCups, said on the console).
// Returns how it went, as a device's parts do: printed when cupsd has taken the whole job, else
// refused with the reason.
PrintOutcome PrintToCups(const JobQueueEntry& Job, const std::string& queue, const PrinterOptions& options);

// What cupsd, asked on `http`, says of the job `job` names. Returns it.
CupsFate AskCupsFate(http_t* http, const CupsJobRef& job);

// Asks cupsd to cancel its job `number` in the name of `user`. Returns true when cupsd did, or
// the job had ended already.
bool CancelCupsJob(const std::string& user, int number);
