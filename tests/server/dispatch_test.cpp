// What the server prints when: a device's printer prints its queued jobs (under any of the
// device's names) oldest first, on a device that takes data or fails, with or without a stop of
// the server between parts; the pass over the whole queue; an interrupted job cut back on a file
// device; the retry intervals.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/process.h"
#include "platform/spoolfile.h"
#include "server/children.h"
#include "server/dispatch.h"
#include "server/jobstore.h"
#include "server/parse.h"
#include "spool_support.h"

namespace {

using vanttest::CrLf;

// The control file of the job tagged `tag` (two letters, which also open its data).
std::string ControlOf(const std::string& tag)
{
    return "Hpc1\nPjoe\nJ" + tag + "\nLjoe\nN" + tag + ".txt\nfdfA001pc1\n";
}

std::string DataOf(const std::string& tag)
{
    return tag + " data\n";
}

// A complete job tagged `tag` for `device`, its data in an unnamed file of the queue folder
// under `spool`, as reception leaves it (but for reading its control file). Returns the job, not
// yet queued.
JobQueueEntry ReceivedJob(const std::string& tag, const char* device, const std::string& spool)
{
    JobQueueEntry job = NewJob(vanttest::TestSettings);
    CopyField(job.Queue, device);
    const std::string control = ControlOf(tag);
    job.ControlFile.Chain.Append(control);
    job.ControlFile.Size = control.size();
    job.DataFile.Spool = SpoolFile::CreateUnnamed(spool + "/queue");
    EXPECT_TRUE(job.DataFile.Spool.Append(DataOf(tag)));
    job.DataFile.Size = job.DataFile.Received = DataOf(tag).size();
    return job;
}

// Leaves the job tagged `tag` for `device` in the queue folder, marked failed when `failed`, as
// a server that has ended leaves it. Returns the job, which holds its file.
JobQueueEntry LeaveQueued(const std::string& tag, const char* device, bool failed, const std::string& spool)
{
    JobQueueEntry job = ReceivedJob(tag, device, spool);
    EXPECT_TRUE(EnqueueJob(job));
    if (failed)
        MarkJobFailed(job);
    return job;
}

// All of the job tagged `tag` as the device gets it: banner, control file, data.
std::string Whole(const std::string& tag)
{
    return vanttest::BannerPage("pc1", "joe", tag, "") + CrLf(ControlOf(tag) + "\n") + CrLf(DataOf(tag) + "\n");
}

// The jobs in the queue folder in their order, each as its tag and "waiting" or "failed".
std::string QueueState(const std::string& spool)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(spool + "/queue"))
        if (entry.path().string().ends_with(kJobEnding))  // not the reason beside a failed job
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    std::string state;
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::string tag(2, '?');
        in.read(tag.data(), 2);
        state += (state.empty() ? "" : " ") + tag + (file.ends_with(kFailedJobEnding) ? " failed" : " waiting");
    }
    return state;
}

TEST(Dispatch, ADevicesPrinterPrintsItsJobsOldestFirstAndAFailureOrAStopLeavesTheRestQueued)
{
    // Queued: F1 failed on LPT1, OO failed on another device (LPT2, which works but is never
    // this printer's business), F2 failed on LPT5 (another name of LPT1's device), JJ waiting.
    const struct {
        const char* what;
        bool failedQueued;  // F1, OO and F2 are in the queue (else only OO)
        bool deviceWorks;
        bool stop;          // the server's stop comes while the first part prints
        std::string printed;
        const char* queue;  // the jobs left in the queue afterwards
    } cases[] = {
        {"no failed job, device works", false, true, false, Whole("JJ"), "OO failed"},
        {"no failed job, device works, stop", false, true, true, vanttest::BannerPage("pc1", "joe", "JJ", ""),
         "OO failed JJ waiting"},
        {"no failed job, device fails", false, false, false, "", "OO failed JJ failed"},
        {"no failed job, device fails, stop", false, false, true, "", "OO failed JJ waiting"},
        {"failed jobs, device works", true, true, false, Whole("F1") + Whole("F2") + Whole("JJ"), "OO failed"},
        {"failed jobs, device works, stop", true, true, true, vanttest::BannerPage("pc1", "joe", "F1", ""),
         "F1 failed OO failed F2 failed JJ waiting"},
        {"failed jobs, device fails", true, false, false, "", "F1 failed OO failed F2 failed JJ waiting"},
        {"failed jobs, device fails, stop", true, false, true, "", "F1 failed OO failed F2 failed JJ waiting"},
    };
    for (const auto& c : cases) {
        vanttest::ResetSettings();
        vanttest::DeviceMachine machine("LPT5=out/lpt1.prn\n");
        const std::string spool = machine.Path("spool");
        if (c.failedQueued)
            LeaveQueued("F1", "LPT1", true, spool);
        LeaveQueued("OO", "LPT2", true, spool);
        if (c.failedQueued)
            LeaveQueued("F2", "LPT5", true, spool);
        LeaveQueued("JJ", "LPT1", false, spool);
        if (!c.deviceWorks)
            std::filesystem::remove(machine.Path("out/lpt1.prn"));  // gone: nothing is made in its place

        // In a process of its own, since a stop stays requested once it came.
        pid_t pid = StartChild(RoleOf(Role::Printer).child, [&] {
            (void)!std::freopen("/dev/null", "w", stdout);  // the console's lines
            (void)!std::freopen("/dev/null", "w", stderr);
            if (c.stop)
                ::raise(SIGTERM);
            DeviceRun run = PrintDeviceJobs("LPT1", vanttest::TestSettings, false);
            return static_cast<int>(run.end);
        });
        ASSERT_GT(pid, 0);
        ChildEnd end = WaitChild(pid);
        const DeviceEnd expected = c.stop ? DeviceEnd::Stopped : !c.deviceWorks ? DeviceEnd::Failed : DeviceEnd::Done;
        EXPECT_TRUE(end.exited && end.status == static_cast<int>(expected)) << c.what << ": " << end.status;
        EXPECT_EQ(machine.Printed(), c.printed) << c.what;
        EXPECT_EQ(machine.Printed("out/lpt2.prn"), "") << c.what;
        EXPECT_EQ(QueueState(spool), c.queue) << c.what;
    }
}

TEST(Dispatch, TheQueuePassPrintsEachDeviceInOrderAndLeavesWhatAnotherHoldsOrWhatFailedJustNow)
{
    vanttest::ResetSettings();
    vanttest::TestSettings.printControl = false;
    vanttest::TestSettings.banner = false;
    vanttest::DeviceMachine machine;
    const std::string spool = machine.Path("spool");
    LeaveQueued("AA", "LPT1", false, spool);  // the job goes, its file stays: as a killed server leaves it
    LeaveQueued("FF", "LPT1", true, spool);   // failed: printed in its place
    LeaveQueued("BB", "LPT1", false, spool);
    JobQueueEntry held = LeaveQueued("HH", "LPT1", false, spool);  // a running server prints it
    ASSERT_TRUE(held.DataFile.Spool.Lock());
    LeaveQueued("RR", "LPT2", true, spool);  // LPT2's oldest job failed a moment ago: its retry waits
    LeaveQueued("R2", "LPT2", false, spool);
    machine.machine.dir.Write("spool/queue/00000000000000000001-1-0.job", "LPT1\nfdfA\n");  // no queued job
    EXPECT_EQ(vanttest::FilesIn(spool + "/queue"), 7);

    testing::internal::CaptureStdout();
    EXPECT_EQ(PrintQueuedJobs(vanttest::TestSettings), 3);
    std::string console = vanttest::WithoutPrintedLines(testing::internal::GetCapturedStdout());
    EXPECT_TRUE(console.starts_with("vant: retrying job ") && console.ends_with(" from joe@pc1 (FF.txt) on LPT1\n"))
        << console;
    EXPECT_EQ(machine.Printed(), CrLf(DataOf("AA") + "\n" + DataOf("FF") + "\n" + DataOf("BB") + "\n"));
    EXPECT_EQ(machine.Printed("out/lpt2.prn"), "");
    EXPECT_EQ(QueueState(spool), "HH waiting RR failed R2 waiting") << "the held job and LPT2's are left";
}

TEST(Dispatch, AnInterruptedJobOnAFileDeviceIsCutBackToWhereItBeganAndPrintedOnce)
{
    vanttest::ResetSettings();
    vanttest::DeviceMachine machine;
    const std::string spool = machine.Path("spool");
    machine.machine.dir.Write("out/lpt1.prn", "earlier jobs\n");
    {
        // A printer took CC, noted where it began, wrote part of it and was killed.
        JobQueueEntry printing = LeaveQueued("CC", "LPT1", false, spool);
        printing.DataFile.Spool.Close();  // the worker lets it go
        JobQueueEntry loaded;
        ASSERT_TRUE(LoadQueuedJob(printing.Queued.Path, vanttest::TestSettings, loaded));
        ASSERT_TRUE(NoteJobBegun(loaded, 13));
        machine.machine.dir.Write("out/lpt1.prn", "earlier jobs\n" + Whole("CC").substr(0, 500));
    }
    LeaveQueued("DD", "LPT1", false, spool);
    EXPECT_EQ(PrintQueuedJobs(vanttest::TestSettings), 2);
    EXPECT_EQ(machine.Printed(), "earlier jobs\n" + Whole("CC") + Whole("DD"));
    EXPECT_EQ(vanttest::FilesIn(spool + "/queue"), 0);
}

TEST(Dispatch, AJobQueuedByAnEarlierVantWithoutTheBeginningsFieldIsPrinted)
{
    vanttest::ResetSettings();
    vanttest::DeviceMachine machine;
    const std::string control = ControlOf("EE");
    char trailer[64];
    std::snprintf(trailer, sizeof trailer, "\n%020zu %020zu %04u vantjob\n", DataOf("EE").size(), control.size(), 4u);
    machine.machine.dir.Write("spool/queue/00000000000000000002-1-0.job", DataOf("EE") + control + "LPT1" + trailer);
    EXPECT_EQ(PrintQueuedJobs(vanttest::TestSettings), 1);
    EXPECT_EQ(machine.Printed(), Whole("EE"));
}

TEST(Dispatch, RetriesComeLessOftenUpToTheLimit)
{
    ServerSettings settings;
    settings.failedRetryMs = 60000;
    settings.failedRetryMaxMs = 16 * 60000;
    const std::pair<unsigned, long> cases[] = {{1, 60000}, {2, 120000}, {3, 240000}, {5, 960000}, {40, 960000}};
    for (auto [failures, ms] : cases)
        EXPECT_EQ(RetryInterval(failures, settings).count(), ms) << failures;
}

}  // namespace
