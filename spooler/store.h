// The stand-in spooler's data store, the backend named "store". Queues and printers come from
// the profile:
//   [PM_SPOOLER_QUEUE]    queue = state ("", "paused" or "pending")
//   [PM_SPOOLER_PRINTER]  printer = port;driver;queue;
// A queue's printers are the printers naming it, its destinations their ports (comma-separated,
// in the profile's order), its driver the first printer's driver. Jobs are one small text file
// each, <spooler directory>/jobs/<id>.job, written whole and renamed into place, so a reader
// sees a job completely or not at all; changes are serialised by a lock file, and each keeps
// the folder's index (spooler/jobindex.h), from which readers take all jobs at once. The
// spooler directory is the one of platform/spooldir.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/spooldir.h"
#include "spooler/jobfile.h"
#include "spooler/backend.h"

constexpr size_t kSpoolMaxText = 255;         // longest owner or document name kept

// The queues of the profile, in its order (names longer than 12 characters are no queues).
std::vector<SpoolQueue> SpoolQueues();
// The queue named `name` (ignoring case), or nullopt.
std::optional<SpoolQueue> FindSpoolQueue(const std::string& name);

// The jobs of the spooler as they are now: the profile, the folder's stamp and the state file
// are looked at, and the jobs read again (from the folder's index) only after a change.
// Returns the snapshot (without jobs when the spooler holds none or its folder cannot be read).
SpoolJobList SpoolJobs();
// True when the jobs can be read: their folder is missing (no jobs yet) or opens as a folder.
bool SpoolJobsReadable();
// The job `id`, with its position (1 = first of its queue) in `position` when given, or nullopt.
// The last snapshot serves while one fstat shows that its folder is unchanged (the folder of
// the last SpoolJobs, with the same ETC); else the jobs are looked at as SpoolJobs does.
std::optional<SpoolJob> FindSpoolJob(USHORT id, USHORT* position = nullptr);

// Adds `job` to its queue (its id, sequence and, when 0, submission time are assigned; control
// characters in the owner and document become "?"). Returns 0, NERR_QNotFound,
// ERROR_INVALID_PARAMETER for a name longer than kSpoolMaxText, or NERR_SpoolerError when the
// spooler folder cannot be written or no identifier is free.
USHORT AddSpoolJob(SpoolJob& job);
// Removes job `id`. Returns 0, NERR_JobNotFound, or NERR_SpoolerError.
USHORT DeleteSpoolJob(USHORT id);
// Rewrites job `id`'s status word. Returns 0, NERR_JobNotFound, or NERR_SpoolerError.
USHORT SetSpoolJobStatus(USHORT id, USHORT status);
// Holds a queued job (`pause`: state 1) or releases a held one (state 0); a job already in
// that state is left alone. Returns 0, NERR_JobNotFound, ERROR_ACCESS_DENIED for a job that is
// spooling or printing, or NERR_SpoolerError.
USHORT PauseSpoolJob(USHORT id, bool pause);

// The store as a backend of the library's entry points. Returns the one there is.
SpoolBackend& StoreSpoolBackend();
