// The index of a job queue folder: <folder>.index beside it (an SQLite database in write-ahead
// mode, with its -wal and -shm files), one row per queued job: its name in the queue (the file's
// name without endings, which orders the jobs), its job number, its output name, the key of the
// place it prints on (DestinationKey), its state, and the stamp of its last change. Beside the
// rows, the count of jobs of each place, output and state, kept by the database itself. It lets
// every question about the queue be asked at the same cost whatever the queue's depth: the next
// job of a place, the job of a number, the places with jobs, what changed since a stamp.
//
// server/jobstore is its only user, and keeps it with every change it makes to the folder: a row
// is added once the job's file has its name and removed once the file is gone. The folder stays
// the truth: a row whose file is gone is dropped by whoever finds it so, and a file that has no
// row (its process was killed between the two) is found by the queue's check (jobstore's
// QueueCheck). Each process opens the index for itself on first use and closes it before it
// starts a child (a database connection never crosses a fork). Every call returns nullopt or
// false when the index cannot be used; the store then looks at the folder itself.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One queued job as the index holds it.
struct IndexedJob {
    std::string name;     // its name in the queue (QueuedName)
    unsigned number = 0;  // its job number (0 for a job queued without one)
    std::string output;   // its output name
    std::string place;    // the key of the place it prints on
    int state = 0;        // its state (jobstore's QueuedState)
};

// The jobs of one place, output name and state.
struct IndexedCount {
    std::string place;
    std::string output;
    int state = 0;
    uint64_t jobs = 0;
};

// Which jobs IndexedJobs gives, in the order they were queued.
struct IndexRange {
    std::string place;          // those of this place only, unless empty
    std::string after;          // those whose name orders after this one, unless empty
    size_t limit = SIZE_MAX;    // at most this many
    std::optional<int> state;   // those in this state only, unless none
};

// Adds `job` to the index of `folder`, or replaces its row (with a new stamp). Returns true.
bool IndexJob(const std::string& folder, const IndexedJob& job);
// Changes the state of the job named `name` (with a new stamp). Returns true.
bool IndexJobState(const std::string& folder, const std::string& name, int state);
// Removes the job named `name` from the index. Returns true (also when it had no row).
bool UnindexJob(const std::string& folder, const std::string& name);

// The jobs of the index of `folder` that `range` names, oldest first; nullopt when the index
// cannot be used.
std::optional<std::vector<IndexedJob>> IndexedJobs(const std::string& folder, const IndexRange& range);
// The job numbered `number`; nullopt when there is none or the index cannot be used.
std::optional<IndexedJob> IndexedJobNumbered(const std::string& folder, unsigned number);
// How many jobs of place `place` not in state `notState` order before the job named `name`;
// nullopt when the index cannot be used.
std::optional<uint64_t> IndexedJobsBefore(const std::string& folder, const std::string& place, const std::string& name,
                                          int notState);
// Whether some job has the number `number`; nullopt when the index cannot be used.
std::optional<bool> IndexedNumberInUse(const std::string& folder, unsigned number);
// For each of `names`, whether the index has a job of that name (one read of the index for
// all). Returns the answers in the order of `names`; nullopt when the index cannot be used.
std::optional<std::vector<bool>> IndexedNames(const std::string& folder, const std::vector<std::string>& names);

// The count of jobs of every place (or of place `place` only, unless it is empty), output and
// state that has any; nullopt when the index cannot be used.
std::optional<std::vector<IndexedCount>> IndexedCounts(const std::string& folder, const std::string& place = "");
// The places of the jobs added or changed after `stamp`, each once (the place and one of its
// jobs' output names); `stamp` moves on to the last change seen. nullopt when the index cannot
// be used.
std::optional<std::vector<std::pair<std::string, std::string>>> IndexedChangesSince(const std::string& folder,
                                                                                   uint64_t& stamp);

// The stamp of the last change kept in the index of `folder`; nullopt when the index cannot be
// used.
std::optional<uint64_t> IndexedStamp(const std::string& folder);
// Gives the jobs of place `place` and output name `output` the place `now`. Returns true.
bool IndexMovePlace(const std::string& folder, const std::string& place, const std::string& output,
                    const std::string& now);

// Whether the index of `folder` was checked whole against the folder since it was made
// (IndexChecked); nullopt when the index cannot be used.
std::optional<bool> IndexWasChecked(const std::string& folder);
// Notes that the index of `folder` was checked whole against the folder.
void IndexChecked(const std::string& folder);

// Closes this process's index, if open (the next call opens it again). Returns nothing.
void CloseQueueIndex();
