// Where a job of vant's queue stands with CUPS. vant keeps every job it hands to cupsd until
// cupsd says that the job there has ended (completed, cancelled or aborted): a cupsd killed
// soon after it took a job may come back without it, and then the job is handed over again.
// The stage is noted beside the job in the queue (jobstore NoteHandOver) before and after the
// document goes:
//
//   (none)  --Create-Job answered-->  Begun N  --document taken whole-->  Handed N
//
// with the CUPS job number N and its job-uuid: after a restart that lost its jobs, cupsd gives
// the same numbers to new jobs, and the uuid tells them apart. What cupsd then says of job N
// (CupsFate) decides the next step (NextHandOverStep), a table of its own.
#pragma once
#include <string>

// The job of cupsd that a job of vant's was handed to.
struct CupsJobRef {
    int number = 0;
    std::string uuid;  // its job-uuid
};

enum class HandOverStage {
    None,    // not handed over (or to be handed over again)
    Begun,   // cupsd made the job; its document may not have arrived whole
    Handed,  // cupsd took the whole document
};

struct HandOverNote {
    HandOverStage stage = HandOverStage::None;
    CupsJobRef job;
};

// The note's text as kept beside the job: "begun N UUID" or "handed N UUID" and a line end;
// "" for stage None. Returns it.
std::string HandOverText(const HandOverNote& note);
// The note that `text` holds: stage None when it is empty or no note.
HandOverNote ParseHandOver(const std::string& text);

// The hand-over note of the queued job in file `path`.
HandOverNote ReadHandOver(const std::string& path);
// Keeps `note` beside the queued job in file `path` (stage None: removes it). Returns true.
bool WriteHandOver(const std::string& path, const HandOverNote& note);

// What cupsd says of the job a note names.
enum class CupsFate {
    Waiting,   // pending, processing or stopped: it has the document and will print it
    Held,      // held: a job vant made is held only while its document has not arrived
    Completed, // printed
    Ended,     // cancelled or aborted
    Gone,      // no such job, or the number is another job's (another uuid)
    NoAnswer,  // cupsd cannot be asked now
};

// What the printer of a CUPS queue does next with a job.
enum class HandOverStep {
    HandOver,  // hand the job to cupsd (again): it does not have it
    CancelThenHandOver,  // cancel the incomplete job there, then hand it over again
    Keep,      // cupsd has it whole: keep vant's copy, noted as handed, and ask again later
    Settle,    // cupsd has done with it: remove vant's copy
    AskLater,  // cupsd does not answer: leave everything as it is
};

// The step for a job at `stage` of whose CUPS job cupsd said `fate` (ignored at stage None).
// Returns it.
HandOverStep NextHandOverStep(HandOverStage stage, CupsFate fate);
