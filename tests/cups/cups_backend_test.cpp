// The CUPS backend against a private cupsd: its queues with their states, its jobs with owner,
// name, size, state and position, and removal as cupsd's policy allows or refuses it.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include "cups.h"
#include "spooler/pmspl.h"
#include "spooler/cups.h"

namespace {

using harness::CupsServer;

// Prints `data` to `queue` as `user` with `title`. Returns the CUPS job number (0 on failure).
int Submit(const std::string& queue, const std::string& data, const std::string& user, const std::string& title)
{
    // cupsPrintFile sends the file's content before it returns, so the folder is needed no longer
    // than this call.
    harness::TempDir files;
    std::string path = files.Write("doc", data);
    // cupsUser returns a pointer into libcups' own storage, which cupsSetUser overwrites, so the
    // name is copied first.
    std::string before = cupsUser();
    cupsSetUser(user.c_str());
    int id = cupsPrintFile(queue.c_str(), path.c_str(), title.c_str(), 0, nullptr);
    // The user name is state kept by libcups; left at the submitter, it would apply to later
    // requests of the test too.
    cupsSetUser(before.c_str());
    return id;
}

TEST(CupsBackend, QueuesAreCupsDestinationsWithTheirStatesAndShortNames)
{
    KEST_REQUIRE_CUPS();
    KEST_REQUIRE_PRIVATE_NETWORK();
    CupsServer cups({{"rawq"}, {"held", true}, {"closed", false, false}, {"thirteenchars"}});
    ASSERT_TRUE(cups.Started()) << cups.Error();
    cups.UseInThisProcess();

    auto queues = CupsSpoolBackend().Queues();
    struct Expect {
        const char* name;
        USHORT status;
    };
    // The queues are expected sorted by name, not in the order they were created. A stopped queue
    // has status 1, one that takes no jobs has 2.
    const Expect expected[] = {{"closed", 0x0002}, {"held", 0x0001}, {"rawq", 0}};
    // A fatal check, because the loop below uses the index of a found queue to read the expected
    // array.
    ASSERT_EQ(queues.size(), std::size(expected));  // "thirteenchars" does not fit a record
    for (size_t i = 0; i < queues.size(); ++i) {
        EXPECT_EQ(queues[i].name, expected[i].name);
        EXPECT_EQ(queues[i].fsStatus, expected[i].status) << queues[i].name;
        EXPECT_EQ(queues[i].printers, "Local Raw Printer");  // its printer-make-and-model
        EXPECT_EQ(queues[i].driver, "Local Raw Printer");
    }
    // The lookup ignores case but returns the name as CUPS spells it. A queue left out of the list
    // cannot be found by name either.
    ASSERT_TRUE(CupsSpoolBackend().FindQueue("HELD"));
    EXPECT_EQ(CupsSpoolBackend().FindQueue("HELD")->name, "held");
    EXPECT_FALSE(CupsSpoolBackend().FindQueue("thirteenchars"));
}

TEST(CupsBackend, JobsCarryOwnerNameSizeStateAndPositionAndTheOwnerRemovesThem)
{
    KEST_REQUIRE_CUPS();
    KEST_REQUIRE_PRIVATE_NETWORK();
    CupsServer cups({{"held", true}});
    ASSERT_TRUE(cups.Started()) << cups.Error();
    cups.UseInThisProcess();

    // The queue is stopped, so both jobs stay in it while they are examined.
    int first = Submit("held", std::string(3000, 'a'), "joe", "letter.txt");
    int second = Submit("held", "b", "ann", "memo");
    ASSERT_GT(first, 0) << cupsLastErrorString();
    ASSERT_GT(second, 0) << cupsLastErrorString();

    SpoolJobList jobs = CupsSpoolBackend().Jobs();
    ASSERT_EQ(jobs->jobs.size(), 2u);
    // This refers into the list, so the list must be kept for as long as the job is used.
    const SpoolJob& job = jobs->jobs[0];
    EXPECT_EQ(job.id, first);
    EXPECT_EQ(job.queue, "held");
    EXPECT_EQ(job.owner, "joe");
    EXPECT_EQ(job.document, "letter.txt");
    // 3000 bytes are rounded up to 3 kilobytes, which come back as 3072 bytes.
    EXPECT_EQ(job.size, 3u * 1024);     // CUPS counts kilobytes
    EXPECT_EQ(job.status, 0x0040);      // queued, its queue stopped: "Destpaused"
    EXPECT_GT(job.submitted, 0u);
    USHORT position = 0;
    auto found = CupsSpoolBackend().FindJob(static_cast<USHORT>(second), &position);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->owner, "ann");
    EXPECT_EQ(position, 2);

    // Only the job number is passed, and Submit has put the user name back, yet joe's job must go.
    // A second attempt finds no job.
    EXPECT_EQ(CupsSpoolBackend().DeleteJob(static_cast<USHORT>(first)), NO_ERROR);
    EXPECT_EQ(CupsSpoolBackend().DeleteJob(static_cast<USHORT>(first)), NERR_JobNotFound);
    ASSERT_EQ(cups.Jobs().size(), 1u);
    EXPECT_EQ(cups.Jobs()[0].id, second);
    // Positions count from 1 among the jobs still waiting, so the second job moves from 2 to 1.
    EXPECT_EQ(CupsSpoolBackend().FindJob(static_cast<USHORT>(second), &position)->id, second);
    EXPECT_EQ(position, 1);
}

TEST(CupsBackend, RemovalIsRefusedWhenCupsPolicyDoesNotLetTheOwnerCancel)
{
    KEST_REQUIRE_CUPS();
    KEST_REQUIRE_PRIVATE_NETWORK();
    // The limit for Cancel-Job takes precedence over the one for all operations: joe may print,
    // but only system users may cancel.
    std::string onlySystem = "<Policy default>\n"
                             "  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                             "  <Limit Cancel-Job>\n    Require user @SYSTEM\n    Order deny,allow\n  </Limit>\n"
                             "</Policy>\n";
    CupsServer cups({{"held", true}}, 631, onlySystem);
    ASSERT_TRUE(cups.Started()) << cups.Error();
    cups.UseInThisProcess();

    int id = Submit("held", "data", "joe", "kept");
    ASSERT_GT(id, 0) << cupsLastErrorString();
    EXPECT_EQ(CupsSpoolBackend().DeleteJob(static_cast<USHORT>(id)), ERROR_ACCESS_DENIED);
    EXPECT_EQ(cups.Jobs().size(), 1u);
}

TEST(CupsBackend, WithoutCupsdThereAreNoQueuesAndChangesFail)
{
    KEST_REQUIRE_CUPS();
    KEST_REQUIRE_PRIVATE_NETWORK();
    CupsServer cups;
    ASSERT_TRUE(cups.Started()) << cups.Error();
    cups.UseInThisProcess();
    // Stopped only after this process was pointed at it, so the requests below go to a server that
    // no longer answers.
    cups.Stop();
    EXPECT_TRUE(CupsSpoolBackend().Queues().empty());
    EXPECT_TRUE(CupsSpoolBackend().Jobs()->jobs.empty());
    EXPECT_EQ(CupsSpoolBackend().DeleteJob(1), NERR_JobNotFound);
}

}  // namespace
