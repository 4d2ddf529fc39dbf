// What the server prints when: a received job after the failed jobs already queued for its
// device (under any of the device's names), on a device that takes data or fails, with or
// without a stop of the server between parts; and the start-up pass over the job queue.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/process.h"
#include "platform/spoolfile.h"
#include "server/dispatch.h"
#include "server/jobqueue.h"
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
    job.ControlFile.Chain.append(control);
    job.ControlFile.Size = control.size();
    job.DataFile.Spool = SpoolFile::CreateUnnamed(spool + "/queue");
    EXPECT_TRUE(job.DataFile.Spool.Append(DataOf(tag)));
    job.DataFile.Size = job.DataFile.Received = DataOf(tag).size();
    return job;
}

// Leaves the job tagged `tag` for `device` in the queue folder, marked failed when `failed`, as
// a server that has ended leaves it.
void LeaveQueued(const std::string& tag, const char* device, bool failed, const std::string& spool)
{
    JobQueueEntry job = ReceivedJob(tag, device, spool);
    ASSERT_TRUE(EnqueueJob(job));
    if (failed)
        MarkJobFailed(job);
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

TEST(Dispatch, AReceivedJobPrintsAfterItsDevicesFailedJobsAndAStopLeavesTheQueueAsItWas)
{
    // Queued before the received job JJ: F1 failed on LPT1, OO failed on another device (LPT2,
    // which works but is never this job's business), F2 failed on LPT5, another name of LPT1's
    // device.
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
        {"failed jobs, device fails", true, false, false, "", "F1 failed OO failed F2 failed JJ failed"},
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
        if (!c.deviceWorks)
            machine.machine.dir.Write("out", "no folder for the devices");

        // In a process of its own, since a stop stays requested once it came.
        pid_t pid = StartChild([&] {
            (void)!std::freopen("/dev/null", "w", stdout);  // the console's lines
            (void)!std::freopen("/dev/null", "w", stderr);
            if (c.stop) {
                CatchWorkerSignals();
                SetStopEndsWorker(false);
                ::raise(SIGTERM);
            }
            JobQueueEntry job = ReceivedJob("JJ", "LPT1", spool);
            ParseControlFile(job);
            PrintReceivedJob(job, vanttest::TestSettings);
            return 0;
        });
        ASSERT_GT(pid, 0);
        ChildEnd end = WaitChild(pid);
        EXPECT_TRUE(end.exited && end.status == 0) << c.what;
        EXPECT_EQ(machine.Printed(), c.printed) << c.what;
        EXPECT_EQ(machine.Printed("out/lpt2.prn"), "") << c.what;
        EXPECT_EQ(QueueState(spool), c.queue) << c.what;
    }
}

TEST(Dispatch, TheStartUpPassPrintsTheQueueOldestFirstAndOnlyWhatNoOtherServerHolds)
{
    vanttest::ResetSettings();
    vanttest::TestSettings.printControl = false;
    vanttest::TestSettings.banner = false;
    vanttest::DeviceMachine machine;
    const std::string spool = machine.Path("spool");
    LeaveQueued("AA", "LPT1", false, spool);  // the job goes, its file stays: as a killed server leaves it
    LeaveQueued("FF", "LPT1", true, spool);   // failed: printed before LPT1's next job
    LeaveQueued("BB", "LPT1", false, spool);
    JobQueueEntry held = ReceivedJob("HH", "LPT1", spool);  // a running server prints it
    ASSERT_TRUE(EnqueueJob(held));
    machine.machine.dir.Write("spool/queue/00000000000000000001-1-0.job", "LPT1\nfdfA\n");  // no queued job
    EXPECT_EQ(vanttest::FilesIn(spool + "/queue"), 5);

    testing::internal::CaptureStdout();
    EXPECT_EQ(PrintQueuedJobs(vanttest::TestSettings), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Print request from joe@pc1 for file AA.txt received.\n"
              "Print request from joe@pc1 for file BB.txt received.\n"
              "Print request from joe@pc1 for file FF.txt received.\n")
        << "each line as its job is read back: the failed job while BB prints";
    EXPECT_EQ(machine.Printed(), CrLf(DataOf("AA") + "\n" + DataOf("FF") + "\n" + DataOf("BB") + "\n"));
    EXPECT_EQ(QueueState(spool), "HH waiting") << "only the held job's file is left";
    DequeueJob(held);
    EXPECT_EQ(vanttest::FilesIn(spool + "/queue"), 0);
}

}  // namespace
