// vant's own jobs in the queue reports: the jobs of its job queue (received and not yet
// printed, printing, or failed on their device) and the printed jobs their printers keep, listed for the printer a report asks about,
// and removed by number, by owner or all at once. Each has vant's own job number, given when
// it is queued and kept for its life, in a range of its own so that it never names a job of
// the spooler.
#pragma once
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "server/reportqueues.h"

// One job of vant's job queue, as a report shows it.
struct OwnJob {
    enum class State { Queued, Printing, Failed, InCups, Held, Printed };
    std::string path;     // its file in the job queue folder
    unsigned number = 0;  // vant's job number (0 for a job queued without one)
    std::string owner;    // the control file's user (P line)
    std::string file;     // the control file's N line, else its first data file's name
    std::string device;   // the output name it prints on
    uint64_t size = 0;    // octets of its data
    std::time_t queued = 0;  // when it was queued
    State state = State::Queued;
    std::string reason;  // why it failed, when it did
    int cupsJob = 0;     // the CUPS job it was handed over as (InCups)
    std::string cupsUser;  // the owner that CUPS job has (InCups)
    std::string member;    // for a pool's job: the member printing it (or that printed it)
    std::chrono::system_clock::time_point printedAt;  // when it was printed (Printed)
};

// The number of `token` when it is one of vant's job numbers (decimal, a trailing CR allowed).
// Returns it, or nullopt.
std::optional<unsigned> OwnJobNumber(const std::string& token);

// The jobs of vant's job queue in the order they were queued (a file that is no job is left
// out); with `printed`, after the printed jobs kept, the one printed longest ago first.
std::vector<OwnJob> OwnJobs(bool printed = false);
// The jobs of vant's job queue that print on what `printer` names (OwnJobFor), in the order
// they were queued, with `printed` after the printed jobs it keeps, the one printed longest ago
// first; only the files of the jobs of its places are read, whatever else the queue holds.
std::vector<OwnJob> OwnJobsOf(const std::string& printer, bool printed = false);
// The job of vant's job queue (or a printed job kept) numbered `number`, with its rank among the
// jobs in the queue of its device (from 1) in `rank`. Returns it, or nullopt when there is none.
std::optional<OwnJob> OwnJobNumbered(unsigned number, unsigned& rank);

// True when `job` prints on what `printer` names: the device or the pool itself (a device also
// for a pool's job it prints), or one of the destinations of the spooler queue of that name.
bool OwnJobFor(const OwnJob& job, const std::string& printer);

// The status column of `job`: "Queued", "Printing", "Failed: " and the reason, "Held", "In CUPS
// as job N" (handed over to cupsd, kept until cupsd has done with it), or "Printed at YYYY-MM-DD
// HH:MM:SS" (local time); a pool's job adds " on MEMBER" while it prints and once printed.
std::string OwnJobStatus(const OwnJob& job);

// Sends the table of vant's jobs for `printer` in queue order, each with its rank among those
// shown and the time it was queued; with `tokens` (a status request's list) only the jobs they name: by number (on any
// device) or by owner. Nothing when no job is shown.
void SendOwnJobs(ReportSender& report, const std::string& printer, const std::vector<std::string>& tokens);

// Sends the state line of each printer that `printer` names and that has a state ("Printer
// LPT1: Stopped: toner"; server/printerstate), before its jobs; nothing for a printer without one.
void SendPrinterStates(ReportSender& report, const std::string& printer);

// Removes `job` from the job queue; a job being printed stops between its parts, a job handed to
// CUPS is cancelled there (in its owner's name). Returns true when it was there to remove.
bool RemoveOwnJob(const OwnJob& job);
