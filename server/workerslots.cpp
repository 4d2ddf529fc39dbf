// The shared table of the worker slots.
#include "server/workerslots.h"

#include <algorithm>

#include "platform/kernel.h"
#include "platform/process.h"
#include "server/jobmemory.h"

namespace {

// One past the last valid index, so it never names an entry; ownSlot is tested against it before
// it indexes the table.
constexpr unsigned kNoSlot = kWorkerSlots;
unsigned ownSlot = kNoSlot;  // this worker's slot
int tableFd = -1;                   // the descriptor that holds the table
WorkerSlotTable* attached = nullptr;  // the server's table, in a program it ran

WorkerSlotTable& Table()
{
    // Set up once, on the first call, so the choice between an attached table and a new one is
    // final from then on.
    static WorkerSlotTable& table = []() -> WorkerSlotTable& {
        if (attached != nullptr)
            return *attached;
        SharedJobMemory();  // the pool the slots' claims count against, shared as well
        WorkerSlotTable& made = *new (MapSharedFile(sizeof(WorkerSlotTable), tableFd)) WorkerSlotTable();
        InitSharedLock(made.lock);
        return made;
    }();
    return table;
}

// The lock of the table's clients while it lives.
class Held : public SharedLockHeld {
public:
    explicit Held(WorkerSlotTable& table) : SharedLockHeld(table.lock) {}
};

// Gives back the reception place of `slot`, when it holds one.
void EndReception(WorkerSlotTable& table, unsigned slot)
{
    // The exchange lets only one caller see true, so a place given back by both the destructor and
    // ReleaseWorkerSlot lowers the count once.
    if (table.receivingSlot[slot].exchange(false))
        table.receiving.fetch_sub(1);
}

}  // namespace

WorkerSlotTable& SharedWorkerSlots()
{
    return Table();
}

int WorkerSlotsDescriptor()
{
    // Builds the table if need be, since tableFd stays -1 until then.
    Table();
    return tableFd;
}

bool AttachWorkerSlots(int fd)
{
    attached = static_cast<WorkerSlotTable*>(MapSharedFrom(fd, sizeof(WorkerSlotTable)));
    return attached != nullptr;
}

unsigned ServingWorkers()
{
    WorkerSlotTable& table = Table();
    Held held(table);
    return static_cast<unsigned>(std::count(std::begin(table.serving), std::end(table.serving), true));
}

void UseWorkerSlot(unsigned slot)
{
    ownSlot = slot < kWorkerSlots ? slot : kNoSlot;
    CountJobMemoryIn(ownSlot != kNoSlot ? &Table().memory[ownSlot] : nullptr);
}

bool ReleaseWorkerSlot(unsigned slot)
{
    if (slot >= kWorkerSlots)
        return false;
    WorkerSlotTable& table = Table();
    // Swapping in 0 hands the claim back once: a second release of the slot subtracts nothing.
    SharedJobMemory().used.fetch_sub(table.memory[slot].exchange(0));
    EndReception(table, slot);
    Held held(table);
    const bool served = table.serving[slot];
    table.serving[slot] = false;
    table.client[slot].reset();
    return served;
}

bool AdmitClient(unsigned slot, const std::optional<sock::Address>& address, const ServerSettings& settings)
{
    if (slot >= kWorkerSlots)
        return true;
    std::optional<sock::Address> host = address;
    // Address equality compares ports too, so two connections from one host would otherwise count
    // as different clients.
    if (host)
        host->port = 0;  // one client host, whichever port it comes from
    WorkerSlotTable& table = Table();
    // Held from the count to the marking of the slot, so two spares cannot both pass on the same
    // count.
    Held held(table);
    unsigned serving = 0, fromAddress = 0;
    for (unsigned other = 0; other < kWorkerSlots; ++other) {
        if (!table.serving[other] || other == slot)
            continue;
        ++serving;
        fromAddress += host && host == table.client[other] ? 1 : 0;
    }
    const unsigned share = ConnectionsPerAddress(settings);
    // The min keeps the unsigned subtraction from wrapping: 12 serving with 10 workers gives 0
    // free.
    const unsigned free = settings.workers - std::min(settings.workers, serving);
    // With 10 workers and a share of 3, a host that has 3 is refused when 7 serve (3 free) but
    // admitted when 6 do (4 free).
    if (host && fromAddress >= share && free <= share)
        return false;
    table.client[slot] = host;
    table.serving[slot] = true;
    return true;
}

ReceptionPlace::ReceptionPlace(unsigned limit, unsigned waitMs)
{
    if (ownSlot == kNoSlot) {
        taken_ = true;
        return;
    }
    WorkerSlotTable& table = Table();
    for (unsigned waited = 0;; waited += kReceptionPollMs) {
        // fetch_add returns the count before this one: with a limit of 3, 0 to 2 get a place, and
        // 3 is undone below.
        if (table.receiving.fetch_add(1) < limit) {
            table.receivingSlot[ownSlot] = true;
            taken_ = true;
            return;
        }
        table.receiving.fetch_sub(1);
        // Tested after a try, so a waitMs of 0 still tries once; 50 tries at 0, 20, 40 and 60.
        if (waited >= waitMs || StopRequested())
            return;
        DosSleep(kReceptionPollMs);
    }
}

ReceptionPlace::~ReceptionPlace()
{
    if (taken_ && ownSlot != kNoSlot)
        EndReception(Table(), ownSlot);
}
