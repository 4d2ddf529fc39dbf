// The job numbers of this host's clients. Servers name a job by its number and the sending
// host, and keep one job per name: a number must not come back while a server may still hold
// the job that had it. kest and kestwatch therefore take their numbers from one sequence the
// host's clients share, a file that holds the number taken last and that every user may
// write, taken under an exclusive lock: a number comes back only after all 915 have been
// taken on the host. The first number of a new (or unreadable) file is the clock's.
//
// When the file cannot be used (no such folder, no right to write it, a lock held for longer
// than kJobNumberLockWaitMs), the job takes the number after the one this process took last,
// the first from the clock: the numbers of one process never repeat within 915 jobs, those of
// processes running at the same time may.
#pragma once
#include <cstdint>
#include <string>

#include "submit/settings.h"

constexpr const char* kClientJobNumbersKey = "JobNumbers";
// The longest wait for another client's lock on the file before the process counts alone.
constexpr int kJobNumberLockWaitMs = 2000;

// What one process remembers of its job numbers.
struct JobNumberState {
    int last = -1;  // the number this process took last, -1 before its first job
};

// Takes the next job number from the sequence in `file`, or, when the file cannot be used,
// from `state` alone; `fromclock` is the first number of a new sequence. Records it in
// `state`. Returns the number, 0 to 914.
int TakeJobNumber(const std::string& file, int fromclock, JobNumberState& state);

// Why the sequence in `file` cannot serve this process (the system's text, or that no file is
// set), or "" when it can; makes the file when it is not there, as the first job would.
std::string JobNumberFileProblem(const std::string& file);

// Reads [CLIENT] JobNumbers= (the sequence's file, taken from the profile's folder when
// relative) into `settings`, which keeps kDefaultJobNumberFile without it.
void ReadJobNumberFile(SubmitSettings& settings);
