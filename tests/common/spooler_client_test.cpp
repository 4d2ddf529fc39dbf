// The spooler's typed client against a spooler in the test process: each question's calls,
// what a missing library, a vanishing job or a refused removal give, and the 16-bit limits of
// the buffers it asks with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/spooler.h"
#include "fake_spooler.h"

namespace {

class SpoolerClient : public testing::Test {
protected:
    void SetUp() override
    {
        fake::Reset();
        // OFFICE prints on LPT1 and holds jobs 14 and 15; BARE has no printers, driver or
        // destinations (null pointers).
        fake::Current().queues = {fake::Queue {"OFFICE", 0, "LASER1", "LASERJET", "LPT1", {14, 15}},
                                  fake::Queue {"BARE", 0, std::nullopt, std::nullopt, std::nullopt, {}}};
        fake::Job job;
        job.id = 14;
        job.position = 1;
        job.size = 1234;
        job.document = "letter.txt";
        job.owner = "joe";
        fake::Current().jobs[14] = job;
        job.id = 15;
        job.position = 2;
        job.document = std::nullopt;
        fake::Current().jobs[15] = job;
    }
    std::vector<std::string>& Calls() { return fake::Current().calls; }
};

// First, while nothing is bound yet in this process (the binding keeps what it bound).
TEST_F(SpoolerClient, WithoutTheLibraryNothingIsKnown)
{
    fake::Current().present = false;
    EXPECT_EQ(spooler::QueueNames(), std::nullopt);
    EXPECT_FALSE(spooler::QueueExists("OFFICE"));
    EXPECT_EQ(spooler::QueueDestinations("OFFICE"), std::nullopt);
    EXPECT_EQ(spooler::QueueForPort("LPT1"), std::nullopt);
    EXPECT_EQ(spooler::QueueJobIds("OFFICE"), std::nullopt);
    EXPECT_FALSE(spooler::JobExists(14));
    EXPECT_EQ(spooler::JobDetails(14), std::nullopt);
    EXPECT_EQ(spooler::QueueAndJobs("OFFICE").answer, spooler::Answer::Unknown);
    EXPECT_EQ(spooler::RemoveJob(14), ERROR_NOT_SUPPORTED);
}

TEST_F(SpoolerClient, QueueQuestions)
{
    EXPECT_EQ(spooler::QueueNames(), (std::vector<std::string> {"OFFICE", "BARE"}));
    EXPECT_TRUE(spooler::QueueExists("office"));
    EXPECT_FALSE(spooler::QueueExists("NOPE"));
    EXPECT_EQ(spooler::QueueDestinations("OFFICE"), "LPT1");
    EXPECT_EQ(spooler::QueueDestinations("BARE"), "") << "no destinations read as empty";
    EXPECT_EQ(spooler::QueueDestinations("NOPE"), std::nullopt);
    EXPECT_EQ(spooler::QueueForPort("lpt1"), "OFFICE") << "ports compare ignoring case";
    EXPECT_EQ(spooler::QueueForPort(""), std::nullopt) << "a queue without destinations prints nowhere";
    auto details = spooler::QueueDetails("OFFICE");
    ASSERT_TRUE(details);
    EXPECT_STREQ(details->record.pszName, "OFFICE");
    EXPECT_STREQ(details->record.pszDriverName, "LASERJET");
    EXPECT_EQ(details->record.cJobs, 2);
    EXPECT_EQ(spooler::QueueJobIds("OFFICE"), (std::vector<USHORT> {14, 15}));
    EXPECT_EQ(spooler::QueueJobIds("NOPE"), std::nullopt);
}

TEST_F(SpoolerClient, EachRecordIsAskedWithItsSizeCallThenFetched)
{
    Calls().clear();
    auto job = spooler::JobDetails(14);
    ASSERT_TRUE(job);
    EXPECT_EQ(Calls(), (std::vector<std::string> {"DOSPRINTJOBGETINFO (null) 14 2 0",
                                                  "DOSPRINTJOBGETINFO (null) 14 2 " + std::to_string(job->buffer.size())}));
    // The texts lead into the buffer kept with the record, also after a move.
    spooler::Filled<_PRJINFO2> moved = std::move(*job);
    EXPECT_STREQ(moved.record.pszDocument, "letter.txt");
    EXPECT_STREQ(moved.record.pszUserName, "joe");
    EXPECT_EQ(moved.record.ulSize, 1234u);
    EXPECT_EQ(spooler::JobDetails(15)->record.pszDocument, nullptr);

    Calls().clear();
    EXPECT_EQ(spooler::JobDetails(99), std::nullopt);
    EXPECT_EQ(Calls().size(), 1u) << "an unknown job is not fetched";
}

TEST_F(SpoolerClient, JobsThatVanishOrStay)
{
    fake::Current().vanishing = {14};
    EXPECT_TRUE(spooler::JobExists(14)) << "the size call still knows it";
    EXPECT_EQ(spooler::JobDetails(14), std::nullopt) << "gone at the fetch";
    fake::Current().undeletable = {15};
    EXPECT_EQ(spooler::RemoveJob(15), ERROR_ACCESS_DENIED);
    EXPECT_EQ(spooler::RemoveJob(14), NO_ERROR);
    EXPECT_EQ(spooler::RemoveJob(14), NERR_JobNotFound);
    EXPECT_EQ(fake::Current().deleted, (std::vector<USHORT> {15, 14, 14}));
}

TEST_F(SpoolerClient, BufferSizesStayWithinSixteenBits)
{
    // 6000 names need 78,000 octets: the client asks for the whole names that fit in 65,535,
    // and a spooler answering that more remain (234) gives no listing.
    fake::Current().queues.resize(6000);
    for (size_t i = 0; i < 6000; ++i)
        fake::Current().queues[i].name = std::string(1, 'Q').append(std::to_string(i));
    Calls().clear();
    EXPECT_EQ(spooler::QueueNames(), std::nullopt);
    ASSERT_EQ(Calls().size(), 2u);
    EXPECT_EQ(Calls()[1], "DOSPRINTQENUM (null) 0 65533");

    fake::Current().queues[0].name = "BIG";
    fake::Current().queues[0].jobs.assign(40000, 14);
    Calls().clear();
    EXPECT_EQ(spooler::QueueJobIds("BIG"), std::nullopt);
    ASSERT_EQ(Calls().size(), 2u);
    EXPECT_EQ(Calls()[1], "DOSPRINTJOBENUM (null) BIG 0 65534");
}

}  // namespace
