// A pool's entry read into its members, every malformed one refused with why; which members take
// a pool's jobs, and what a failure on one does; the keeping times of printed jobs.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/spoolfile.h"
#include "server/destination.h"
#include "server/jobcontrol.h"
#include "server/jobstore.h"
#include "server/pools.h"
#include "server/printeroptions.h"
#include "server_support.h"

namespace {

// The jobs printer `name` takes up, in the order it prints them (its walk, to the end). Returns
// their paths.
std::vector<std::string> PrinterJobs(const std::string& name)
{
    std::vector<std::string> paths;
    PrinterWalk walk(name);
    // Next() gives an empty optional at the end of the walk, which ends the loop. The walk only
    // offers jobs: nothing here takes one, so the same job can show up for several members.
    while (std::optional<QueuedJob> job = walk.Next())
        paths.push_back(job->path);
    return paths;
}

TEST(Pools, EntriesReadIntoMembersOrRefusedWithWhy)
{
    harness::Machine machine;
    // The 1 replaces a value left by an earlier test, since the environment outlives the test that
    // set it. It has to be set before the first lookup of a destination.
    setenv("ETC", machine.Etc().c_str(), 1);
    // Each refused entry breaks one rule. TWICE names two different words, but PRN and LPT1 are
    // the same printer, so duplicates are found by device and not by spelling. LONG's member has
    // 43 characters, over the limit of 31.
    machine.dir.Write("kest.ini",
                      "[DEVICES]\nLPT1=out/lpt1.prn\nLPT2=out/lpt2.prn\nPRINTER9=socket://127.0.0.1:9100\nOFFICE=cups:office\n"
                      "POOL=pool:LPT1, lpt2 ,PRINTER9\nINNER=pool:POOL,LPT1\nEMPTY=pool:\nGAP=pool:LPT1,,LPT2\n"
                      "TWICE=pool:LPT1,PRN\nGONE=pool:LPT1,NOWHERE\nCUPSY=pool:LPT1,OFFICE\n"
                      "LONG=pool:LPT1,socket://a-very-long-host-name.example:9100\n");
    const struct {
        const char* name;
        const char* text;  // as vant -t names it
    } cases[] = {
        {"POOL", "a pool of LPT1, lpt2, PRINTER9"},
        {"INNER", "none (member POOL is a pool)"},
        {"EMPTY", "none (an empty member)"},
        {"GAP", "none (an empty member)"},
        {"TWICE", "none (member PRN is named twice)"},
        {"GONE", "none (member NOWHERE leads nowhere)"},
        {"CUPSY", "none (member OFFICE is a CUPS queue, which keeps its own jobs)"},
        {"LONG", "none (member socket://a-very-long-host-name.example:9100 is longer than 31 characters: name it in [DEVICES])"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DestinationText(FindDestination(c.name)), c.text) << c.name;
    // Looked up in lower case: the name is found whatever its case, and the output keeps the
    // spelling asked for. The members likewise keep the entry's spelling (lpt2), with the blanks
    // around the commas dropped.
    const Destination pool = FindDestination("pool");
    EXPECT_EQ(pool.kind, DestinationKind::Pool);
    EXPECT_EQ(pool.output, "pool");
    EXPECT_EQ(PoolMembers(pool), (std::vector<std::string> {"LPT1", "lpt2", "PRINTER9"}));
    EXPECT_NE(DestinationKey("POOL"), DestinationKey("LPT1")) << "a pool is a place of its own";
    EXPECT_EQ(DestinationKey("pool"), DestinationKey("POOL"));
    EXPECT_NE(DestinationProblem().find("[DEVICES] INNER=pool:POOL,LPT1: member POOL is a pool\n"), std::string::npos)
        << "the start refuses it";
}

// Queues a job for `printer` as a worker does. Returns its file in the queue.
std::string QueueJob(const std::string& printer)
{
    JobQueueEntry job = NewJob(ServerSettings {});
    CopyField(job.Queue, printer);
    const std::string control = "Hpc1\nPjoe\nNmemo\nldfA001pc1\n";
    job.ControlFile.Chain.Append(control);
    // Both sizes are set by hand and must match the octets appended: the control file's length
    // here, the 5 of "memo\n" below.
    job.ControlFile.Size = control.size();
    // Comes before CreateUnnamed, which needs the directory to be there for its file.
    EXPECT_EQ(JobQueueProblem(JobQueueDirectory()), "");  // made when missing
    job.DataFile.Spool = SpoolFile::CreateUnnamed(JobQueueDirectory());
    EXPECT_TRUE(job.DataFile.Spool.Append(std::string("memo\n")));
    job.DataFile.Size = job.DataFile.Received = 5;
    EXPECT_TRUE(EnqueueJob(job));
    return job.Queued.Path;
}

// One job goes through the whole test, and each stage builds on the state the one before left:
// offered to both members, taken and failed on LPT1, offered to LPT2 alone, then held back by
// stopped printers.
TEST(Pools, AMemberThatFailedTakesNoPoolJobUntilItsRetryAndTheJobGoesBackWhole)
{
    harness::Machine machine;
    setenv("ETC", machine.Etc().c_str(), 1);
    machine.dir.Write("kest.ini", "[DEVICES]\nLPT1=out/lpt1.prn\nLPT2=out/lpt2.prn\nHALL=pool:LPT1,LPT2\n"
                                  "[SPOOLER]\nDirectory=spool\n");
    machine.dir.Write("out/lpt1.prn", "");
    machine.dir.Write("out/lpt2.prn", "");
    const std::string path = QueueJob("HALL");
    // Tells for a destination key whether a printer already runs there; this one says that none
    // does. The number before it is how many printers may still be started.
    const auto none = [](const std::string&) { return false; };
    using Members = std::vector<std::string>;
    EXPECT_EQ(MembersToStart("HALL", 1, none), Members {"LPT1"}) << "one job: the first member";
    EXPECT_EQ(MembersToStart("HALL", 2, none), (Members {"LPT1", "LPT2"}));
    EXPECT_EQ(PrinterJobs("LPT2"), Members {path});

    // LPT1 takes it and stalls: the job goes back to the pool whole, LPT1 waits for its retry.
    {
        JobQueueEntry Job;
        ASSERT_TRUE(LoadQueuedJob(path, ServerSettings {}, Job));
        // Asked before the job is taken, while its Queue still names the pool HALL; TakeForMember
        // then puts the member's name there.
        ASSERT_TRUE(TakesPoolJob("LPT1", Job));
        TakeForMember(Job, "LPT1");
        EXPECT_STREQ(Job.Queue, "LPT1");
        EXPECT_EQ(JobMember(path), "LPT1") << "where the reports say it prints";
        PrintOutcome outcome;
        // The error number decides the words of the report: ETIMEDOUT becomes "took no data", in
        // place of the text noted with it.
        outcome.Note("Error printing Data File!\n", ETIMEDOUT);
        testing::internal::CaptureStdout();
        // The function turns the count of failures into the wait before the retry. One failure
        // gives an hour, so the retry cannot fall due while the checks below expect LPT1 to be
        // passed over.
        ReturnToPool(Job, outcome, ServerSettings {}, [](unsigned failures) { return std::chrono::hours(failures); });
        EXPECT_NE(testing::internal::GetCapturedStdout().find(
                      "vant: job 100001 from joe@pc1 (memo) failed on LPT1 and goes back to pool HALL for another printer: "
                      "printer LPT1 took no data for 60 s\n"),
                  std::string::npos);
        EXPECT_STREQ(Job.Queue, "HALL");
        EXPECT_EQ(JobMember(path), "");
    }
    EXPECT_EQ(WaitingJobPaths(), Members {path}) << "waiting, not failed";
    EXPECT_FALSE(MemberFit("LPT1"));
    // Failures are kept under the destination's key, not under the name the pool uses for it.
    EXPECT_EQ(MemberFailureOf(DestinationKey("LPT1")).failures, 1u);
    EXPECT_EQ(PrinterJobs("LPT1"), Members {}) << "no pool's job until its retry";
    EXPECT_EQ(PrinterJobs("LPT2"), Members {path});
    // The same call gave LPT1 before the failure: an unfit member is skipped and does not use up
    // the one start allowed.
    EXPECT_EQ(MembersToStart("HALL", 1, none), Members {"LPT2"});
    EXPECT_EQ(MembersToStart("HALL", 2, [](const std::string& key) { return key == DestinationKey("LPT2"); }), Members {})
        << "LPT2's printer runs and takes it; LPT1 waits";

    // A printed job clears the failure; a stopped member takes no pool's job, a stopped pool none.
    NoteMemberWorks("LPT1");
    EXPECT_TRUE(MemberFit("LPT1"));
    // True stops the printer, false would start it again.
    EXPECT_TRUE(SetPrinting("LPT2", true, "root").Done());
    EXPECT_EQ(MembersToStart("HALL", 2, none), Members {"LPT1"});
    EXPECT_TRUE(SetPrinting("HALL", true, "root").Done());
    EXPECT_EQ(MembersToStart("HALL", 2, none), Members {});
    // LPT1 itself is neither stopped nor failed by now; the stop on HALL alone keeps the job from
    // it.
    EXPECT_EQ(PrinterJobs("LPT1"), Members {});
}

TEST(Pools, KeepingTimesOfPrintedJobs)
{
    // Seconds expected, or nullopt for a refused value. A bare number counts seconds and the unit
    // may be in either case. 4000d is 345600000 s, which would fit the type, so it is refused by a
    // limit on the time and not by overflow.
    const struct {
        const char* value;
        std::optional<long long> seconds;
    } cases[] = {
        {"0", 0},         {"90", 90},           {"30m", 1800},        {"1h", 3600},      {"7D", 7 * 86400},
        {"", std::nullopt}, {"h", std::nullopt}, {"1hour", std::nullopt}, {"-5", std::nullopt}, {"1.5h", std::nullopt},
        {"99999999999999", std::nullopt}, {"4000d", std::nullopt},
    };
    for (const auto& c : cases) {
        auto time = KeepTimeValue(c.value);
        // Compared as optionals, so that "0", a valid time of no seconds, stays distinct from a
        // refused value.
        EXPECT_EQ(time ? std::optional<long long>(time->count()) : std::nullopt, c.seconds) << c.value;
    }
    // The largest unit that divides the time evenly is used: 3600 s is 1h and not 60m, while 90 s
    // is no whole number of minutes and stays in seconds.
    EXPECT_EQ(KeepTimeText(std::chrono::seconds(3600)), "1h");
    EXPECT_EQ(KeepTimeText(std::chrono::seconds(90)), "90s");
}

}  // namespace
