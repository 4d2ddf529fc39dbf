// The pieces of serving many connections at once: the job memory pool and its claims, and the
// console's line about a worker's end.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory_resource>
#include <new>
#include <vector>

#include "platform/usablememory.h"
#include "server/jobmemory.h"
#include "server/workers.h"
#include "server/workerslots.h"
#include "server_support.h"

namespace {

// Both jobs claim from one pool, so the 600 held by the first leaves the second only 400 of the
// 1000, though the second has claimed nothing itself.
TEST(JobMemory, ClaimsCountAgainstTheJobAndThePoolItShares)
{
    JobMemoryPool pool;
    {
        // The inner scope ends the table and the jobs before the pool's count is read. The table
        // is declared after the job it allocates from, so it gives its bytes back while that job
        // still exists.
        JobMemory first(1000, pool);
        JobMemory second(1000, pool);
        EXPECT_TRUE(first.Claim(600));
        // 600 + 401 is 1001, one past the limit. A refused claim must leave the counts alone, or
        // the 400 claimed below would not fit exactly.
        EXPECT_FALSE(first.Claim(401)) << "beyond the job's own limit";
        EXPECT_FALSE(second.Claim(401)) << "beyond what the pool has left";
        EXPECT_TRUE(second.Claim(400));
        EXPECT_EQ(pool.used.load(), 1000u);
        second.Release(400);
        EXPECT_EQ(pool.used.load(), 600u);

        // The job's own allocations are claimed too; a refused one throws std::bad_alloc.
        std::pmr::vector<char> table(&second);
        table.reserve(300);
        EXPECT_EQ(second.Held(), 300u);
        // Growing needs the new block while the old one is still held. The job alone would reach
        // 800 of its 1000, but the pool would reach 600 + 300 + 500 = 1400, so the pool is what
        // refuses.
        EXPECT_THROW(table.reserve(500), std::bad_alloc);
        EXPECT_EQ(second.Held(), 300u) << "a refused allocation claims nothing";

        // The claim moves with the job and the source drops to zero, so the 600 is given back once
        // and not by both destructors.
        JobMemory moved(std::move(first));
        EXPECT_EQ(first.Held(), 0u);
        EXPECT_EQ(moved.Held(), 600u);
    }
    EXPECT_EQ(pool.used.load(), 0u) << "everything is given back when the jobs go";
}

TEST(JobMemory, WhatADeadWorkerHeldIsTakenBack)
{
    JobMemoryPool& pool = SharedJobMemory();  // shared with the child started below
    WorkerSlotTable& slots = SharedWorkerSlots();
    // The pool is shared by the whole process and may already hold claims, so the checks compare
    // with this starting value.
    uint64_t before = pool.used.load();
    pid_t worker = StartChild(RoleOf(Role::Worker).child, [] {
        // The child's claim is recorded under this slot as well as in the pool. _exit runs no
        // destructors, so that record is how the parent learns what to give back.
        UseWorkerSlot(7);
        JobMemory job;
        ::_exit(job.Claim(5000) ? 0 : 1);  // dies holding it
        return 1;
    });
    ASSERT_GT(worker, 0);
    ChildEnd end = WaitChild(worker);
    ASSERT_TRUE(end.exited);
    // Status 0 means the claim succeeded; otherwise the sums below would prove nothing.
    ASSERT_EQ(end.status, 0);
    EXPECT_EQ(pool.used.load(), before + 5000);
    EXPECT_EQ(slots.memory[7].load(), 5000u);
    ReleaseWorkerSlot(7);
    EXPECT_EQ(pool.used.load(), before);
    EXPECT_EQ(slots.memory[7].load(), 0u);
}

// The pool's limit follows the usable memory, which the control groups may limit.
TEST(JobMemory, LimitsOfTheProcesssControlGroupsAndTheGroupsAboveThem)
{
    harness::TempDir cg;
    cg.Write("system.slice/vant.service/memory.max", "max\n");
    cg.Write("system.slice/memory.max", "536870912\n");
    cg.Write("memory/jobs/x/memory.limit_in_bytes", "1073741824\n");
    cg.Write("memory/memory.limit_in_bytes", "9223372036854771712\n");
    struct {
        const char* self;  // the process's /proc/self/cgroup
        uint64_t limit;
    } cases[] = {
        {"0::/system.slice/vant.service\n", 536870912},        // a service below a limited slice
        {"4:memory:/jobs/x\n3:cpuset:/\n0::/\n", 1073741824},  // the older hierarchy
        {"4:cpu,memory:/jobs/x/\n", 1073741824},
        {"3:cpuset:/jobs/x\n0::/\n", UINT64_MAX},                // no group with a limit
        {"", UINT64_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CgroupMemoryLimit(cg.path, c.self), c.limit) << c.self;
    // Written after the loop because the fourth case also names the root group: with this file
    // present it would give 2147483648, not UINT64_MAX.
    cg.Write("memory.max", "2147483648\n");  // a container's own group is its root
    EXPECT_EQ(CgroupMemoryLimit(cg.path, "0::/\n"), 2147483648u);
}

TEST(Workers, WhatTheConsoleSaysOfAChildsEnd)
{
    struct {
        Role role;
        // The second value says whether the child exited: if so the third is its status, if not
        // the fourth is its signal. Status 9 therefore reads as out of memory, while signal 9
        // reads as killed.
        ChildEnd end;
        const char* report;
    } cases[] = {
        {Role::Worker, {1, true, 0, 0, false}, ""},
        {Role::Worker, {1, false, 0, SIGTERM, false}, ""},  // stopped with the server
        {Role::Worker, {1, false, 0, SIGSEGV, true},
         "vant: the worker serving a connection was ended by signal 11 (Segmentation fault), core dumped; that "
         "connection alone was lost\n"},
        {Role::Worker, {1, false, 0, SIGKILL, false},
         "vant: the worker serving a connection was ended by signal 9 (Killed); that connection alone was lost\n"},
        {Role::Worker, {1, true, 9, 0, false},
         "vant: the worker serving a connection ran out of memory; that connection alone was lost\n"},
        {Role::Worker, {1, true, 3, 0, false},
         "vant: the worker serving a connection ended with status 3; that connection alone was lost\n"},
        {Role::Printer, {1, true, 0, 0, false}, ""},
        {Role::Printer, {1, false, 0, SIGTERM, false}, ""},
        {Role::Printer, {1, false, 0, SIGSEGV, false},
         "vant: printer for LPT2 was ended by signal 11 (Segmentation fault); its job stays queued\n"},
        {Role::Printer, {1, true, 9, 0, false}, "vant: printer for LPT2 ran out of memory; its job stays queued\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LostChildReport(c.role, c.end, c.role == Role::Printer ? "LPT2" : ""), c.report);
}

}  // namespace
