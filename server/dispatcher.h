// The accept loop's dispatcher: which destination prints when, over the printers of its
// PrinterPool (server/printerpool). Every destination with waiting jobs gets a turn in the
// order it came to have them, then waits behind the others for its next one (round robin), so
// none waits for ever behind others, however many there are and however many jobs each has; a
// destination's jobs are printed by one printer at a time, in the order they were queued.
//
// A destination whose printing is stopped (server/printerstate) gets no turn, its jobs wait; a
// held job is none of a destination's until it is released; the jobs put first print first; a
// pool's jobs are printed by the turns of its members (server/pools MembersToStart, PrinterJobs),
// never by the pool itself; printed jobs whose time is up go (server/retention). A
// destination whose oldest job failed waits for its retry (RetryInterval); one that another
// process holds (a vant started per connection, vant --retry) is asked again after
// kHeldDestinationLookMs, and meanwhile its holder prints what it finds. A printer that ends
// unexpectedly leaves its job queued, and the destination's next turn prints it again (on a
// regular file cut back to where it began, so it is there once).
#pragma once
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/folderwatch.h"
#include "platform/process.h"
#include "server/jobstore.h"
#include "server/printerpool.h"
#include "server/settings.h"

// The longest the dispatcher goes without looking at the job queue while the loop runs.
constexpr int kQueueScanMs = 100;
// How long a destination that another process holds waits before its next turn.
constexpr int kHeldDestinationLookMs = 200;

class Dispatcher {
public:
    // Removes the temporary files of a server that was killed, takes the places with queued jobs
    // from the queue's index and begins its check against the folder (StepCheck); the printers
    // are `settings`'.
    explicit Dispatcher(const ServerSettings& settings);
    ~Dispatcher();
    // Takes back the printer whose end is `end` when it is one of the dispatcher's, with the
    // console's line when it ended unexpectedly (its job stays queued, and the queue's index is
    // checked); the next StartDuePrinters looks at its destination at once. Returns true when it
    // was the dispatcher's.
    bool TakeEnd(const ChildEnd& end);
    // Looks at what changed in the job queue when a turn has ended, a job came, or kQueueScanMs
    // passed since the last look, and gives turns to the destinations that are due while
    // printers are free: the cost of a look follows what changed, not what the queue holds.
    void StartDuePrinters(const ServerSettings& settings);
    // Checks the queue's index against the folder again, in steps (a process that changes the
    // queue was killed, so a job's file may have no row yet).
    void CheckQueueSoon();
    // Does the next step of the queue's check, if one is under way. Returns true while more is
    // left (the loop then looks again without waiting).
    bool StepCheck();
    // Stops every printer (each stops between parts, or in a wait for its device) and waits for
    // it, killing those still there at `deadline` (EndChildrenBy): their jobs stay queued.
    void Stop(std::chrono::steady_clock::time_point deadline);
    // The descriptors to wait on: the job queue's watch (when the queue can be watched; else
    // the looks every kQueueScanMs find what came) and the channels of the printers with a turn.
    std::vector<int> Waited() const;
    // Takes the queue's news and the ends of turns, without waiting; the next StartDuePrinters
    // looks at once when there were any.
    void Woken();

    // The pool's printers (for the tests' and benchmarks' eyes).
    const PrinterPool& Printers() const { return pool_; }

private:
    struct Place {  // a destination with jobs, or with a turn
        std::string name;       // a printer name that leads to it (its oldest job's)
        bool printing = false;  // a printer has its turn
        bool ready = false;     // it waits in ready_ for a turn
        bool due = false;       // jobs came or changed, or its turn ended, since its last look
        unsigned failures = 0;  // its failures in a row, 0 while its oldest job has not failed
        bool retried = false;   // a turn ran since the last failure was seen
        std::chrono::steady_clock::time_point retryAt;    // failed: its retry
        std::chrono::steady_clock::time_point heldUntil;  // another process held it: its next turn's earliest
    };
    // Makes the destination whose key is `key` due for a look, `output` leading there.
    void Due(const std::string& key, const std::string& output);
    // Takes the end of a turn on destination `key`.
    void TakeTurnEnd(const std::string& key, const DeviceRun& run);

    PrinterPool pool_;
    std::map<std::string, Place> places_;  // by DestinationKey
    std::deque<std::string> ready_;        // the destinations due for a turn, in their order
    QueueChanges changes_;                 // what the queue's index holds since the last look
    std::unique_ptr<QueueCheck> check_;    // the check of the index under way, if any
    std::chrono::steady_clock::time_point lastLook_;
    std::chrono::steady_clock::time_point lastExpiry_;  // the last removal of printed jobs whose time was up
    FolderWatch watch_;  // the job queue's folder
    bool due_ = false;   // a job came, or a turn ended, since the last look
};
