// The workers receiving a job now, counted in memory shared by the server and its workers (a
// flag per worker slot, as the job memory pool keeps its claims), so that jobs never take the
// last worker: one is always left for the reports. The server takes back the place of a worker
// that died.
#pragma once
#include <atomic>

#include "server/jobmemory.h"

struct ReceptionTable {
    std::atomic<unsigned> running {0};
    std::atomic<bool> receiving[kJobMemorySlots] {};
};
// The server's table, in memory shared with the workers it starts after the first call.
// Returns it.
ReceptionTable& SharedReceptions();
// Makes this process (a worker) take its reception place in slot `slot`. Returns nothing.
void UseReceptionSlot(unsigned slot);
// Gives back the place of slot `slot` (its reception ended, or its worker). Returns nothing.
void ReleaseReceptionSlot(unsigned slot);

// How often a job waiting for a place looks again.
constexpr unsigned kReceptionPollMs = 20;

// One job's place among the receptions: taken when fewer than `limit` other workers receive,
// waiting at most `waitMs` for one to end, and given back when it goes. In a process without a
// slot (one started for an inherited connection) it is always taken.
class ReceptionPlace {
public:
    ReceptionPlace(unsigned limit, unsigned waitMs);
    ReceptionPlace(const ReceptionPlace&) = delete;
    ReceptionPlace& operator=(const ReceptionPlace&) = delete;
    ~ReceptionPlace();
    bool Taken() const { return taken_; }

private:
    bool taken_ = false;
};
