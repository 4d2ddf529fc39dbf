// The index of a job folder: <folder>.index beside it (so that writing it changes nothing the
// folder's stamp shows), every job's record, so that a reader finds all jobs in one read
// instead of one per job file. Each change through the store keeps it, so a reader never reads
// the job files themselves unless they were changed by hand. It is a journal of entries, each
// ending in an empty line:
//   a job's record (the lines of its job file)   the job was added or changed
//   removed=ID                                   the job was removed
//   generation=G inode=I size=S seconds=T nanoseconds=N jobs=J entries=E
//     a key: the entries before it are the J jobs of the folder (written in E entries) when its
//     state file held generation G and the folder had that stamp (inode, size, change time)
// A reader takes the entries up to the last key, and only when that key is the folder's now.
// A change appends its entry and its new key when the index ended in the key it was made
// from; otherwise, and when the entries grow past twice the jobs, the index is written anew.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "spooler/jobfile.h"
#include "spooler/records.h"

// What the jobs of a folder are read under: the generation of its state file and the folder's
// stamp (which also moves when a job file is removed or renamed by hand).
struct IndexKey {
    uint64_t generation = 0;
    FileStamp folder;
    bool operator==(const IndexKey&) const = default;
};

// The jobs the index of folder `dir` holds when its last key is `key`, in the index's order.
// Returns them, or nullopt when there is no index, its last key is another, or it does not
// read as an index.
std::optional<std::vector<SpoolJob>> ReadJobIndex(const std::string& dir, const IndexKey& key);

// Writes the index of folder `dir` anew: `jobs` under `key`. A failure leaves the next reader
// to read the job files.
void WriteJobIndex(const std::string& dir, const IndexKey& key, const std::vector<SpoolJob>& jobs);

// One change of a folder's jobs.
struct JobChange {
    enum class Kind {
        Added,    // `job` is new
        Changed,  // `job` replaces the record of its identifier
        Removed,  // the job `job.id` is gone
    };
    Kind kind = Kind::Added;
    SpoolJob job;
};

// Records `change`, made in folder `dir` with the store's lock held, in the folder's index:
// `before` is the folder's key before it, `after` the key once it was made. When the index
// does not end in `before` (there is none, or it missed a change by hand), the job files are
// read and the index is written anew.
void RecordJobChange(const std::string& dir, const IndexKey& before, const IndexKey& after, const JobChange& change);
