// How printing one job went: the record the printers (server/print for devices, server/tocups
// for CUPS queues) give the dispatcher.
#pragma once

// How printing a job's parts went: the first part that failed and why, and whether a stop left
// parts out.
struct PrintOutcome {
    const char* label = nullptr;  // that part's message; null when no part failed
    int error = 0;                // its errno value
    bool stopped = false;         // the server's stop (or the job's removal) came between parts: the later ones were left out
    // True when every part was printed.
    bool Printed() const { return label == nullptr && !stopped; }
    // Notes the failure of part `partLabel` with `partError`, unless an earlier part failed.
    void Note(const char* partLabel, int partError)
    {
        if (label == nullptr) {
            label = partLabel;
            error = partError;
        }
    }
};
