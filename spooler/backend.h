// What the library's entry points ask of a spooler: its queues, its jobs, and adding, removing,
// holding and releasing a job. Each backend (the stand-in store, or a system spooler) answers
// with the records of spooler/records.h; the entry points (spooler/pmspl.cpp) pack them.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "spooler/records.h"

struct SpoolBackend {
    virtual ~SpoolBackend() = default;
    virtual std::vector<SpoolQueue> Queues() = 0;                          // in the backend's order
    virtual std::optional<SpoolQueue> FindQueue(const std::string& name) = 0;   // ignoring case
    virtual SpoolJobList Jobs() = 0;                                        // snapshot as today
    virtual std::optional<SpoolJob> FindJob(USHORT id, USHORT* position) = 0;
    virtual USHORT AddJob(SpoolJob& job) = 0;
    virtual USHORT DeleteJob(USHORT id) = 0;
    virtual USHORT PauseJob(USHORT id, bool pause) = 0;                    // pause or release
};

// The names [SPOOLER] Backend= may give (ignoring case), the default first.
constexpr const char* kSpoolBackendNames[] = {"store", "cups"};
// One row of the table of backends: the name [SPOOLER] Backend= gives it, and the backend.
struct NamedBackend {
    const char* name;
    SpoolBackend& (*get)();
};
// Every backend there is, the default ("store") first.
std::span<const NamedBackend> SpoolBackends();

// The backend the profile names in [SPOOLER] Backend= ("store", the default), ignoring case;
// chosen at the first call and kept for the life of the process. Returns it, or nullptr when
// Backend= names no backend there is.
SpoolBackend* ChosenSpoolBackend();

// The backend the profile names in [SPOOLER] Backend= ("store", the default). Returns it; for a
// name no backend has, one without queues or jobs that answers every change with
// NERR_SpoolerError.
SpoolBackend& ActiveSpoolBackend();
