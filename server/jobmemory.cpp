// Claims on the job memory pool.
#include "server/jobmemory.h"

#include <algorithm>
#include <new>
#include <utility>

#include "platform/usablememory.h"
#include "platform/process.h"

namespace {

// Counts claimed octets in the job's own held_, in the pool's shared atomic and, once
// CountJobMemoryIn has set a counter, in the worker's slot. Allocation claims before it asks the
// heap, and deallocation frees before it releases. Destruction and move assignment release what
// the job still holds.
std::atomic<uint64_t>* ownClaims = nullptr;  // this worker's slot's count of its claims

}  // namespace

uint64_t JobMemoryLimit()
{
    static const uint64_t limit = UsableMemory() / kJobMemoryDivisor;
    return limit;
}

JobMemoryPool& SharedJobMemory()
{
    JobMemoryLimit();  // computed once, before any worker starts
    static JobMemoryPool& pool = MakeShared<JobMemoryPool>();
    return pool;
}

void CountJobMemoryIn(std::atomic<uint64_t>* slotClaims)
{
    ownClaims = slotClaims;
}

JobMemory::JobMemory(uint64_t limit, JobMemoryPool& pool) : limit_(limit), pool_(&pool) {}

JobMemory::JobMemory(JobMemory&& other) noexcept
    : limit_(other.limit_), pool_(other.pool_), held_(std::exchange(other.held_, 0))
{
}

JobMemory& JobMemory::operator=(JobMemory&& other) noexcept
{
    if (this != &other) {
        // The old claims go back to the old pool, so this precedes the change of pool_.
        Release(held_);
        limit_ = other.limit_;
        pool_ = other.pool_;
        held_ = std::exchange(other.held_, 0);
    }
    return *this;
}

JobMemory::~JobMemory()
{
    Release(held_);
}

bool JobMemory::Claim(uint64_t octets)
{
    // held_ never exceeds limit_, so this subtraction cannot wrap, while held_ + octets could.
    if (octets > limit_ - held_)
        return false;
    uint64_t used = pool_->used.load();
    do {
        // A failed exchange reloads used, so the check runs again. The min stops wrapping: limit
        // 100 and used 120 leave 0.
        if (octets > limit_ - std::min(limit_, used))
            return false;
    } while (!pool_->used.compare_exchange_weak(used, used + octets));
    if (ownClaims != nullptr)
        ownClaims->fetch_add(octets);
    held_ += octets;
    return true;
}

void JobMemory::Release(uint64_t octets)
{
    // Capped so the counters cannot wrap: releasing 15 with 10 held gives back 10.
    octets = std::min(octets, held_);
    if (octets == 0)
        return;
    held_ -= octets;
    pool_->used.fetch_sub(octets);
    if (ownClaims != nullptr)
        ownClaims->fetch_sub(octets);
}

void* JobMemory::do_allocate(size_t bytes, size_t alignment)
{
    if (!Claim(bytes))
        throw std::bad_alloc();
    try {
        return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    } catch (...) {
        // The heap refused, so the claim must not outlive the attempt.
        Release(bytes);
        throw;
    }
}

void JobMemory::do_deallocate(void* block, size_t bytes, size_t alignment)
{
    std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
    Release(bytes);
}
