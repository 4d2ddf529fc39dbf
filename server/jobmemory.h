// The memory jobs hold for their peers. Every allocation a job makes on behalf of its peer is
// claimed first: against the job's own limit and against one pool that all the jobs being
// received at once share (so N workers together take no more than one job could). A claim
// that either would exceed is refused: the allocation throws std::bad_alloc, which the
// reception answers with 0x02, "out of storage space", as it does when the heap itself refuses.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory_resource>

// The memory one job may hold, and all jobs together: half of the usable memory. Returns it,
// computed once.
constexpr unsigned kJobMemoryDivisor = 2;
uint64_t JobMemoryLimit();
// Octets of memory a file held in 1024-octet blocks takes per block: the block, its place in
// the chain and the heap's own bookkeeping.
constexpr uint64_t kBlockCost = 1088;
constexpr uint64_t kBlockBytes = 1024;

// The pool: what the jobs of the server and its workers hold together.
struct JobMemoryPool {
    std::atomic<uint64_t> used {0};
};
// The server's pool, in memory shared with the workers it starts after the first call.
JobMemoryPool& SharedJobMemory();
// Makes this process (a worker) count its claims on the pool in `slotClaims` as well (its
// worker slot's, server/workerslots, so that the server can take back what a worker that died
// still held); null: nowhere else.
void CountJobMemoryIn(std::atomic<uint64_t>* slotClaims);

// What one job holds. It is the memory resource of the job's own allocations, and takes
// claims for memory allocated elsewhere (the blocks of a received file). Everything claimed
// is released when it goes. It is moved with its job, never copied.
class JobMemory : public std::pmr::memory_resource {
public:
    explicit JobMemory(uint64_t limit = JobMemoryLimit(), JobMemoryPool& pool = SharedJobMemory());
    JobMemory(JobMemory&& other) noexcept;
    JobMemory& operator=(JobMemory&& other) noexcept;
    JobMemory(const JobMemory&) = delete;
    JobMemory& operator=(const JobMemory&) = delete;
    ~JobMemory() override;

    // Claims `octets` for memory the job allocates elsewhere. Returns true, or false (nothing
    // claimed) when the job's limit or the pool would be exceeded.
    bool Claim(uint64_t octets);
    // Gives back `octets` of what was claimed.
    void Release(uint64_t octets);
    // What the job holds now.
    uint64_t Held() const { return held_; }

private:
    void* do_allocate(size_t bytes, size_t alignment) override;
    void do_deallocate(void* block, size_t bytes, size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    uint64_t limit_;
    JobMemoryPool* pool_;
    uint64_t held_ = 0;
};
