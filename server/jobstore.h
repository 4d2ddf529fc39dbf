// The job queue on disk, the store of jobs only: where a job's data is received, how much room a
// job may take, and the queue folder <spool>/queue/ that keeps every complete job until it has
// been printed, so that a job acknowledged to its client survives the end of the server. What
// is printed when is server/dispatch's business.
//
// A queued job is one file, NAME.NUMBER.job, whose name orders the jobs by the time they were
// queued (nanoseconds in 20 digits, then the process id) and holds the job's number (vant's
// own, as the reports show it; the last one given is kept in <spool>/queue.number): the job's spool
// file, that is its data, followed by its control files, its output name and a trailer of
// fixed length that gives their sizes and where its printing began on a regular-file device.
// The file gets its name only when all of it is written, and is locked (flock) by the process
// that owns it (the worker until it is named, a printer while it prints it); while its parts
// are written it is also marked printing (SpoolFile::MarkPrinting). A job's state other than
// waiting is in its file's ending (kQueuedStates): a job that failed on its device is
// NAME.NUMBER.failed.job, with why in NAME.NUMBER.reason beside it; its time of change is the
// time of its last failure. A job held by the administrator (kept, not printed, until released)
// is NAME.NUMBER.held.job. A printed job that its printer keeps for a while (server/retention)
// is renamed NAME.NUMBER.printed, its time of change the time it was printed; it is no longer in
// the queue, and a reprint puts it back at the queue's end under its number. A job handed to
// CUPS keeps NAME.NUMBER.cups beside it, which says where the job stands there
// (server/handover), until cupsd has done with it. A job moved to another printer has its output
// name and trailer written anew in place, NAME.NUMBER.move beside it meanwhile (its sizes and
// the new output name), so a move cut short by the end of the server is finished when the job is
// next taken, never lost. A job of a pool notes beside it, in NAME.NUMBER.member, the member
// that took it (and, once printed, where it printed).
//
// Every change through the store is kept in the queue's index too (<spool>/queue.index,
// server/queueindex), which answers the questions about the queue (a number free, a place's
// next job, the places with jobs, a job by number) at the same cost whatever the queue holds.
// The folder stays the truth: the index is checked against it (QueueCheck) at each start of the
// stand-alone server and after a process was killed, and where the index cannot be used the
// store looks at the folder itself.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/job.h"
#include "server/settings.h"

// The ending of a queued job's file in the job queue folder, and of a failed job's.
constexpr const char* kJobEnding = ".job";
constexpr const char* kFailedJobEnding = ".failed.job";
constexpr const char* kHeldJobEnding = ".held.job";
// The ending of a printed job kept by its printer.
constexpr const char* kPrintedJobEnding = ".printed";

// A queued job's state, as the ending of its file says it and the queue's index holds it.
enum class QueuedState : int {
    Waiting = 0,  // waits to be printed: NAME.NUMBER.job
    Failed = 1,   // failed on its device, which waits for its retry: NAME.NUMBER.failed.job
    Held = 2,     // kept, not printed, until it is released: NAME.NUMBER.held.job
    Printed = 3,  // printed, kept by its printer for a reprint: NAME.NUMBER.printed
};
// Each state with the ending of its job's file; the waiting job's, kJobEnding, which ends the
// failed and the held job's too, comes last (the first ending a file name has is its state's).
struct QueuedStateEnding {
    QueuedState state;
    const char* ending;
};
constexpr QueuedStateEnding kQueuedStates[] = {{QueuedState::Failed, kFailedJobEnding},
                                               {QueuedState::Held, kHeldJobEnding},
                                               {QueuedState::Printed, kPrintedJobEnding},
                                               {QueuedState::Waiting, kJobEnding}};

// The state the ending of the queued job's file `path` names.
QueuedState QueuedJobState(const std::string& path);
// The file of the queued job in file `path` once it is in state `state`. Returns its path.
std::string QueuedStatePath(const std::string& path, QueuedState state);
// Renames the queued job's file `path` to that of state `state` and keeps the state in the
// queue's index. Returns the job's file now (`path` itself when it has that state already), or
// "" when the job is gone.
std::string SetQueuedJobState(const std::string& path, QueuedState state);

// vant's job numbers, a range of their own so that one never names a job of the spooler: from
// the first to the last, then from the first again, skipping those in use.
constexpr unsigned kFirstOwnJobNumber = 100000;
constexpr unsigned kLastOwnJobNumber = 999999;

// A job may take the free space of the spool's filesystem less this margin: a hundredth of the
// filesystem's size, at least 1 MiB.
constexpr uint64_t kMinSpoolMargin = 1 << 20;
constexpr uint64_t kSpoolMarginDivisor = 100;

// The job queue folder, <spool>/queue, without a trailing "/".
std::string JobQueueDirectory();

// The octets a job may still add to the filesystem of the job queue folder `folder` (made
// when missing): its free space less the margin. Returns 0 when there is no room or no folder.
uint64_t SpoolRoom(const std::string& folder);

// Why no job can be received into the job queue folder `folder` now (made when missing):
// "" when it is there and writable, else what is wrong with it ("is missing", "is no folder",
// "cannot be written: Permission denied").
std::string JobQueueProblem(const std::string& folder);

// Names the complete job `Job` in its queue folder (Job.Queued.Folder, else
// JobQueueDirectory()): its control files and output name are written behind its data, the
// file linked (as a held job when `held`: its printer holds every new job), the place noted in
// Job.Queued. Returns true, or false with errno set (nothing of the job then stays in the folder).
bool EnqueueJob(JobQueueEntry& Job, bool held = false);

// Removes the queued job's file from the queue folder and closes its spool file (a large one
// off the caller's path), which lets its lock go. Does nothing for a job not queued.
void DequeueJob(JobQueueEntry& Job);

// Renames the queued job's file to mark it failed (NAME.failed.job), noting the new path in
// Job.Queued, and notes the time of the failure. Does nothing for a job not queued.
void MarkJobFailed(JobQueueEntry& Job);
// Renames the queued job's file marked failed back to a waiting job's (NAME.job), noting the new
// path in Job.Queued, and forgets why it failed: a job that went on elsewhere (to cupsd). Does
// nothing for a job not marked failed.
void ClearJobFailure(JobQueueEntry& Job);
// Renames the loaded job's file, printed, to a kept printed job's (NAME.printed), its time of
// change the time it was printed, and forgets where its printing began and why it failed. Returns
// true, or false (the job then stays as it was) with errno set. Does nothing for a job not queued.
bool MarkJobPrinted(JobQueueEntry& Job);
// The files of the printed jobs kept, in the order they were queued. Returns their paths.
std::vector<std::string> PrintedJobPaths();
// When the printed job in file `path` was printed (the epoch when the file is gone).
std::chrono::system_clock::time_point PrintedAt(const std::string& path);
// Puts the printed job in file `path` back into the queue, at its end, under its number, to be
// printed again. Returns the new path, or "" (errno set) when it is no printed job (any more).
std::string RequeuePrintedJob(const std::string& path);
// Forgets where the printing of the loaded job began (its next printing is a fresh one, on a
// device of a pool other than the one it began on, say). Returns true.
bool ForgetJobBegun(JobQueueEntry& Job);

// Keeps `member` as the pool's member that took the queued job in file `path`; an empty
// `member` removes the note. Returns true when it was kept (or removed).
bool NoteJobMember(const std::string& path, const std::string& member);
// The member noted by NoteJobMember for the job in file `path`; "" when there is none.
std::string JobMember(const std::string& path);

// The time since the failed job in file `path` last failed. Returns it (the largest duration
// when the file is gone).
std::chrono::milliseconds SinceFailed(const std::string& path);

// Notes in the loaded job's file that its printing begins on a regular-file device holding
// `deviceSize` octets (an interrupted job is cut back to that size before it prints again).
// Returns true, or false with errno set.
bool NoteJobBegun(JobQueueEntry& Job, uint64_t deviceSize);

// The files of the jobs in the job queue folder that wait to be printed (neither marked failed
// nor held), in the order they were queued. Returns their paths.
std::vector<std::string> WaitingJobPaths();
// The files of the jobs a printer may take, waiting and failed (not held), in the order they
// were queued. Returns their paths.
std::vector<std::string> PrintableJobPaths();
// The files of the held jobs in the job queue folder, in the order they were queued. Returns
// their paths.
std::vector<std::string> HeldJobPaths();
// The files of the failed jobs in the job queue folder, in the order they were queued. Returns
// their paths.
std::vector<std::string> FailedJobPaths();
// The output name of the queued job in file `path`, read without taking the job. Returns it, or
// "" when the file is no queued job (or gone).
std::string QueuedJobOutput(const std::string& path);

// The files of all jobs in the job queue folder, in every state (waiting, failed, held), in the
// order they were queued. Returns their paths.
std::vector<std::string> AllJobPaths();

// A queued job as the queue's index knows it.
struct QueuedJob {
    std::string path;     // its file in the job queue folder
    unsigned number = 0;  // its job number (0 for a job queued without one)
    std::string output;   // its output name
    std::string place;    // the key of the place it prints on (DestinationKey of its output)
    QueuedState state = QueuedState::Waiting;
};

// The queued job to print (waiting or failed: neither held nor printed) of the place whose key
// is `place` (DestinationKey) that comes next after the job in file `after` in the order they
// were queued (the place's oldest when `after` is ""). Returns it, or nullopt when there is none.
std::optional<QueuedJob> NextJobOf(const std::string& place, const std::string& after = "");
// The jobs of the place whose key is `place`, in every state (printed ones too), oldest first.
// Returns them.
std::vector<QueuedJob> QueuedJobsOf(const std::string& place);
// The rank of the queued job `job` among the jobs in the queue (not printed) of its place, from
// 1. Returns it.
uint64_t QueuedRank(const QueuedJob& job);
// The queued job numbered `number`. Returns it, or nullopt when no job has that number.
std::optional<QueuedJob> QueuedJobNumbered(unsigned number);

// The queued jobs of one place and output name in one state.
struct QueuedCount {
    std::string place;   // the key of the place (DestinationKey)
    std::string output;  // the output name of its jobs
    QueuedState state = QueuedState::Waiting;
    uint64_t jobs = 0;
};
// How many jobs of each place, output name and state the queue holds (those with any), by place.
// Returns them.
std::vector<QueuedCount> QueuedCounts();
// How many jobs to print (waiting or failed) the place whose key is `place` has. Returns it.
uint64_t PrintableJobsOf(const std::string& place);

// The places the queue's jobs were queued for or changed state on, for a reader who asks again
// and again (the dispatcher): each answer holds only what came after the last.
class QueueChanges {
public:
    // Starts after what the queue holds now.
    QueueChanges();
    // The places (their keys, each with an output name leading there) of the jobs queued or
    // changed since the last call; every place with jobs when the queue's index could not be
    // read. Returns them.
    std::vector<std::pair<std::string, std::string>> Since();

private:
    uint64_t stamp_ = 0;
    bool known_ = false;  // stamp_ is the index's
};

// The check of the job queue's index against the folder, in steps so that the server goes on
// serving meanwhile: every job file gets its row (read from the file), every row without its
// file is dropped, and a place whose name leads elsewhere now is taken anew.
class QueueCheck {
public:
    // A check of the job queue folder (JobQueueDirectory()).
    QueueCheck();
    ~QueueCheck();
    QueueCheck(const QueueCheck&) = delete;
    QueueCheck& operator=(const QueueCheck&) = delete;
    // Does the next part of the check (some hundreds of files). Returns true while more is left.
    bool Step();

private:
    enum class Phase { Files, Rows, Places, Done };
    std::string folder_;
    void* dir_ = nullptr;  // the folder's listing (a DIR) while its files are gone through
    std::string after_;    // the last row checked
    Phase phase_ = Phase::Files;
};
// Whether the queue's index asks for a check: a change could not be kept in it, or it was never
// checked whole.
bool QueueCheckWanted();
// Checks the job queue's index against the folder whole (QueueCheck). Returns nothing.
void CheckQueue();

// The job's name in the queue: the name of its file `path` without folder and endings; names
// order as the jobs were queued.
std::string QueuedName(const std::string& path);
// When the job in file `path` was queued, as its name says. Returns the time.
std::chrono::system_clock::time_point QueuedTime(const std::string& path);

// How a change of a queued job's state went.
enum class JobChange {
    Done,       // changed
    Unchanged,  // it was so already (held, released, on that output)
    Busy,       // a printer has it now, or it is handed to CUPS: left as it is
    Gone,       // no such job (any more)
};
// Holds the queued job in file `path` (waiting or failed: a failed one keeps its reason): it
// stays in the queue and no printer takes it until it is released. Returns how it went; the
// held job's file is then `path` with kHeldJobEnding.
JobChange HoldQueuedJob(const std::string& path);
// Releases the held job in file `path`: it waits to be printed again (a reason kept from a
// failure is forgotten). Returns how it went.
JobChange ReleaseQueuedJob(const std::string& path);
// The file a job of file `path` has once held (`held`) or released.
std::string HeldJobPath(const std::string& path, bool held);
// Gives the queued job in file `path` the output name `output` (a job that failed becomes a
// waiting one; where its printing began is forgotten). Returns how it went.
JobChange MoveQueuedJob(const std::string& path, const std::string& output);

// Reads the queued job in file `path` back into `Job` (its request not announced again), which
// then owns the file, locked. Returns false when another process holds the job (or it was
// renamed meanwhile); a file that is no queued job is removed.
bool LoadQueuedJob(const std::string& path, const ServerSettings& settings, JobQueueEntry& Job);

// Reads the queued job in file `path` into `Job` to look at, without taking its lock (the job
// stays with whoever owns it). Returns false when it is no queued job (any more).
bool PeekQueuedJob(const std::string& path, JobQueueEntry& Job);

// The job number the queued job in file `path` was given when it was queued (server/ownjobs);
// 0 for a job queued without one.
unsigned QueuedJobNumber(const std::string& path);

// Keeps `reason` as why the failed job in file `path` failed.
void NoteFailedJobReason(const std::string& path, const std::string& reason);
// Why the failed job in file `path` failed, as noted; "" when nothing was noted.
std::string FailedJobReason(const std::string& path);

// Keeps `note` (server/handover's text) as where the queued job in file `path` stands with
// CUPS; an empty `note` removes it. Returns true when it was kept (or removed).
bool NoteHandOver(const std::string& path, const std::string& note);
// The note kept by NoteHandOver for the queued job in file `path`; "" when there is none.
std::string HandOverNoteText(const std::string& path);

// Removes the queued job in file `path` from the queue folder (the process printing it stops
// between parts: JobWithdrawn). Returns true when it was there.
bool RemoveQueuedJob(const std::string& path);
// True when the queued job `Job` was removed from the queue folder meanwhile.
bool JobWithdrawn(const JobQueueEntry& Job);
