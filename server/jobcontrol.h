// The administrator's operations on the printers and the jobs of vant's queue, one place for
// every way of asking (vant's sub-commands, lpc over the network, the status page): stop and
// start printing, reject and accept new jobs, hold every new job, hold and release jobs, move
// jobs to another printer, put jobs first, print printed jobs again; and the status of every
// printer. Each operation
// changes the states on disk (server/printerstate, the job store's held and moved jobs) and
// says each change in a line naming who made it, for the caller's log; who may ask is the
// caller's to decide.
#pragma once
#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "server/printerstate.h"

// What an operation did.
struct ControlResult {
    std::vector<std::string> changes;  // a log line for each change made ("vant: ..."), LF-ended
    std::string problem;               // why something asked was not done ("vant: ..."), LF-ended; "" when all was
    bool Done() const { return problem.empty(); }
};

// Printing on printer `printer` stopped (`stop`; its jobs wait, new ones are still taken; a job
// being printed is finished) or started again, by `by` (a login name, or "agent@host"), with
// `reason` shown beside the state ("toner").
ControlResult SetPrinting(const std::string& printer, bool stop, const std::string& by, const std::string& reason = "");
// New jobs for `printer` refused (`reject`) with `reason` as the refusal's line, or accepted
// again; its queued jobs still print.
ControlResult SetAccepting(const std::string& printer, bool reject, const std::string& by,
                           const std::string& reason = "");
// Every new job for `printer` held until it is released (`hold`), or no longer.
ControlResult SetHoldNew(const std::string& printer, bool hold, const std::string& by);

// Which jobs an operation takes: those of printer `printer` (every printer when empty) that
// any of the rest names. A job number names that job on any printer.
struct JobSelection {
    std::string printer;
    std::vector<unsigned> numbers;    // vant's job numbers
    std::vector<std::string> users;   // the jobs of these owners (ignoring case)
    bool all = false;                 // every job of the printer
};
// The selection `words` spell after printer `printer`: job numbers, user names and "all".
// Returns it; `bad` gets the first word that is none of them ("" when all were).
JobSelection SelectJobs(const std::string& printer, const std::vector<std::string>& words, std::string& bad);

// The selected jobs held (kept, not printed, until released), or released (`hold` false).
ControlResult HoldJobs(const JobSelection& jobs, bool hold, const std::string& by);
// The selected jobs moved to printer `to` (its first destination, for a spooler queue): they
// print there, in their order; a job being printed, or handed to CUPS, stays.
ControlResult MoveJobs(const JobSelection& jobs, const std::string& to, const std::string& by);
// The selected jobs of printer `jobs.printer` printed before its other jobs, in the order the
// queue has them, ahead of any put first before.
ControlResult TopJobs(const JobSelection& jobs, const std::string& by);

// The selected printed jobs that their printers keep (server/retention) put back into the queue
// to be printed again, each at the queue's end under its number.
ControlResult ReprintJobs(const JobSelection& jobs, const std::string& by);

// One printer as the status listing shows it.
struct PrinterStatus {
    std::string name;    // the name it is known by (its state's, its jobs' output, its [DEVICES] entry)
    PrinterState state;  // its states (all cleared when it has none)
    size_t waiting = 0;  // its jobs waiting to be printed (also the one printing)
    size_t held = 0;     // held
    size_t failed = 0;   // failed and kept for a retry
};
// Every printer that has jobs, a state, or a [DEVICES] entry, by name. Returns them.
std::vector<PrinterStatus> PrinterStatuses();
// The status listing of `printers`: a heading, then one line per printer: its name, printing
// started or stopped, jobs accepted, rejected or held, its jobs waiting, held and failed, its
// last error and its time. Returns the text.
std::string PrinterStatusText(const std::vector<PrinterStatus>& printers);
