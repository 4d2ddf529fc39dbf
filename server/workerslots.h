// The workers' slots: one table in memory shared by the server and its workers, an entry for each
// worker slot, with one share (mapped before the first worker), one use (in the worker) and one
// release (by the server, once the slot's worker has ended). A slot holds what the worker's jobs
// claim of the job memory pool (so the server takes back what a worker that died held), whether
// it receives a job now (so jobs never take the last worker: one is always left for the
// reports), and the address of the client it serves (so a spare refuses an address that already
// has its share of the workers with no word from the server).
#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <optional>

#include "server/settings.h"
#include "socket/address.h"

constexpr unsigned kWorkerSlots = 4096;

// The table, a column for each field of a slot: a spare's look at who is served reads the
// small column of the serving flags, not every slot's whole row (each page of the shared table
// a worker reads costs it a page fault of its own).
struct WorkerSlotTable {
    pthread_mutex_t lock;  // of the clients: process-shared and robust (a worker killed holding it loses nothing)
    std::atomic<unsigned> receiving {0};                 // the slots receiving a job now
    std::atomic<uint64_t> memory[kWorkerSlots] {};       // what each slot's jobs claim of the job memory pool
    std::atomic<bool> receivingSlot[kWorkerSlots] {};    // the slot holds a ReceptionPlace
    bool serving[kWorkerSlots] {};                       // the slot serves its client (under the lock)
    std::optional<sock::Address> client[kWorkerSlots];   // the client's address without its port, when known
};

// The server's table, in memory shared with the workers it starts after the first call (with the
// job memory pool).
WorkerSlotTable& SharedWorkerSlots();

// The descriptor that holds the server's table, for a program the server runs to map it
// (AttachWorkerSlots). Returns it.
int WorkerSlotsDescriptor();
// Makes this process (a program the server ran) use the server's table held by `fd` before
// its first use. Returns false when it could not be mapped.
bool AttachWorkerSlots(int fd);

// Makes this process (a worker) use slot `slot`: its jobs' claims, its reception place and its
// client are kept there.
void UseWorkerSlot(unsigned slot);

// Takes back slot `slot` (its worker ended, or a spare that never served): what its jobs still
// claimed, its reception place, its client. Returns true when its worker was serving a client.
bool ReleaseWorkerSlot(unsigned slot);

// Admits the client at `address` to the worker of slot `slot`, unless the address already has
// ConnectionsPerAddress(settings) workers while no more than that many of settings.workers are
// free: one host may use what nobody else needs, never the rest. An address that is not known
// (nullopt) is always admitted. Returns true when admitted: the slot then serves it.
bool AdmitClient(unsigned slot, const std::optional<sock::Address>& address, const ServerSettings& settings);

// The slots whose workers serve a client now (in the server, or a child it started after the
// table was shared). Returns their number.
unsigned ServingWorkers();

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
