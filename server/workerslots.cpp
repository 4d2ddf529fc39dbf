// The workers receiving a job now.
#include "server/workerslots.h"

#include "platform/kernel.h"
#include "platform/process.h"

namespace {

constexpr unsigned kNoSlot = kJobMemorySlots;
unsigned ownSlot = kNoSlot;  // this worker's slot

}  // namespace

ReceptionTable& SharedReceptions()
{
    static ReceptionTable& table = MakeShared<ReceptionTable>();
    return table;
}

void UseReceptionSlot(unsigned slot)
{
    ownSlot = slot < kJobMemorySlots ? slot : kNoSlot;
}

void ReleaseReceptionSlot(unsigned slot)
{
    ReceptionTable& table = SharedReceptions();
    if (slot < kJobMemorySlots && table.receiving[slot].exchange(false))
        table.running.fetch_sub(1);
}

ReceptionPlace::ReceptionPlace(unsigned limit, unsigned waitMs)
{
    if (ownSlot == kNoSlot) {
        taken_ = true;
        return;
    }
    ReceptionTable& table = SharedReceptions();
    for (unsigned waited = 0;; waited += kReceptionPollMs) {
        if (table.running.fetch_add(1) < limit) {
            table.receiving[ownSlot] = true;
            taken_ = true;
            return;
        }
        table.running.fetch_sub(1);
        if (waited >= waitMs || StopRequested())
            return;
        DosSleep(kReceptionPollMs);
    }
}

ReceptionPlace::~ReceptionPlace()
{
    if (taken_ && ownSlot != kNoSlot)
        ReleaseReceptionSlot(ownSlot);
}
