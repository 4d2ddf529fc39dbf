// spooler/backend.h
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/spoolstore.h"

struct SpoolBackend {
    virtual ~SpoolBackend() = default;
    virtual std::vector<SpoolQueue> Queues() = 0;                          // in the backend's order
    virtual std::optional<SpoolQueue> FindQueue(const std::string& name) = 0;   // ignoring case
    virtual SpoolJobList Jobs() = 0;                                        // snapshot as today's SpoolJobs()
    virtual std::optional<SpoolJob> FindJob(USHORT id, USHORT* position) = 0;
    virtual USHORT AddJob(SpoolJob& job) = 0;
    virtual USHORT DeleteJob(USHORT id) = 0;
    virtual USHORT PauseJob(USHORT id, bool pause) = 0;                    // pause or release
};
// The backend the profile names in [SPOOLER] Backend= ("store", the default). Returns it.
SpoolBackend& ActiveSpoolBackend();
