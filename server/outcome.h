// How printing one job went: the record the printers (server/print for devices, server/tocups
// for CUPS queues, server/tolpd, tosocket and toipp for the network's) give the dispatcher.
#pragma once
#include <string>

// How printing a job's parts went: the first part that failed and why, and whether a stop left
// parts out.
struct PrintOutcome {
    const char* label = nullptr;  // that part's message; null when no part failed
    int error = 0;                // its errno value
    bool stopped = false;         // the server's stop (or the job's removal) came between parts: the later ones were left out
    // Why a network destination did not take the job, in words ("lpd://host/q refused the
    // job: ...", "connect to 10.1.2.3:9100 timed out"); when set it is the failed job's reason.
    std::string reason;
    // True when every part was printed.
    bool Printed() const { return label == nullptr && !stopped; }
    // Notes that the destination did not take the job, for `why` (its label `partLabel`),
    // unless an earlier failure was noted.
    void Refused(const char* partLabel, const std::string& why)
    {
        if (label == nullptr) {
            label = partLabel;
            reason = why;
        }
    }
    // Notes the failure of part `partLabel` with `partError`, unless an earlier part failed.
    void Note(const char* partLabel, int partError)
    {
        if (label == nullptr) {
            label = partLabel;
            error = partError;
        }
    }
};
