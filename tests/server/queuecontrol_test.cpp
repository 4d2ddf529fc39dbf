// The administrator's states in-process: printer states kept on disk with who and when, held,
// stopped, moved and first jobs as a device's printer prints them, and a move cut short.
#include <gtest/gtest.h>

#include <filesystem>

#include "server/dispatch.h"
#include "server/jobcontrol.h"
#include "server/jobstore.h"
#include "server/ownjobs.h"
#include "server/printerstate.h"
#include "server_support.h"

namespace {

std::string ControlOf(const std::string& tag, const std::string& user)
{
    return "Hpc1\nP" + user + "\nJ" + tag + "\nL" + user + "\nN" + tag + ".txt\nldfA001pc1\n";
}

// Queues the job tagged `tag` of `user` for `device` (data "TAG data\n"), held when `held`.
// Returns its number.
unsigned Queue(const std::string& tag, const char* device, const std::string& user = "joe", bool held = false)
{
    JobQueueEntry job = NewJob(vanttest::TestSettings);
    CopyField(job.Queue, device);
    const std::string control = ControlOf(tag, user);
    job.ControlFile.Chain.Append(control);
    job.ControlFile.Size = control.size();
    job.DataFile.Spool = SpoolFile::CreateUnnamed(JobQueueDirectory());
    EXPECT_TRUE(job.DataFile.Spool.Append(tag + " data\n"));
    job.DataFile.Size = job.DataFile.Received = tag.size() + 6;
    EXPECT_TRUE(EnqueueJob(job, held));
    return QueuedJobNumber(job.Queued.Path);
}

// Prints what LPT1's (or `device`'s) printer prints now, each job's data alone. Returns the
// number of jobs printed.
int PrintNow(const char* device = "LPT1")
{
    ServerSettings dataAlone;
    dataAlone.banner = dataAlone.printControl = false;
    return PrintDeviceJobs(device, dataAlone, false).printed;
}

// What the device holds after the jobs tagged `tags` printed, in that order (each job's data
// alone, then the line end that ends a job).
std::string Jobs(std::initializer_list<const char*> tags)
{
    std::string printed;
    for (const char* tag : tags)
        printed += std::string(tag) + " data\n\n";
    return printed;
}

JobSelection Numbers(std::vector<unsigned> numbers)
{
    JobSelection jobs;
    jobs.numbers = std::move(numbers);
    return jobs;
}

TEST(QueueControl, PrinterStatesAreKeptOnDiskForEveryNameOfThePrinterWithWhoAndWhen)
{
    vanttest::ResetSettings();
    vanttest::DeviceMachine machine("LPT5=out/lpt1.prn\n");
    const std::string lpt1 = DestinationKey("LPT1");

    ControlResult stopped = SetPrinting("LPT1", true, "root", "toner");
    ASSERT_TRUE(stopped.Done()) << stopped.problem;
    EXPECT_EQ(stopped.changes, std::vector<std::string> {"vant: printing on LPT1 stopped by root: toner\n"});
    ASSERT_TRUE(SetAccepting("LPT5", true, "ann@pc1", "paper jam").Done());
    ASSERT_TRUE(SetHoldNew("LPT1", true, "root").Done());

    PrinterState state = ReadPrinterState(lpt1);  // read afresh, as another process would
    EXPECT_TRUE(state.stopped.on);
    EXPECT_EQ(state.stopped.by, "root");
    EXPECT_NE(state.stopped.at, 0);
    EXPECT_EQ(state.rejected.by, "ann@pc1");
    EXPECT_EQ(state.rejected.reason, "paper jam");
    EXPECT_EQ(PrinterStateWords(state), "Stopped: toner; Rejecting jobs: paper jam; Holding new jobs");
    EXPECT_FALSE(ReadPrinterState(DestinationKey("LPT2")).stopped.on);

    ASSERT_TRUE(SetPrinting("LPT5", false, "root").Done());
    ASSERT_TRUE(SetAccepting("LPT1", false, "root").Done());
    ASSERT_TRUE(SetHoldNew("LPT1", false, "root").Done());
    state = ReadPrinterStates()[lpt1];
    EXPECT_EQ(PrinterStateWords(state), "");
    EXPECT_EQ(state.stopped.by, "root");  // who started it, and when, stay
    EXPECT_NE(state.stopped.at, 0);

    // A reason from the network cannot add a line to the state file.
    ASSERT_TRUE(SetAccepting("LPT1", true, "x", "a\nstopped 1 0 x forged").Done());
    EXPECT_FALSE(ReadPrinterState(lpt1).stopped.on);
    EXPECT_EQ(ReadPrinterState(lpt1).rejected.reason, "a?stopped 1 0 x forged");

    EXPECT_EQ(SetPrinting("NOSUCH", true, "root").problem, "vant: no printer NOSUCH\n");
}

TEST(QueueControl, HeldStoppedMovedAndFirstJobsPrintAsTheAdministratorSaid)
{
    vanttest::ResetSettings();
    vanttest::DeviceMachine machine;
    const unsigned aa = Queue("AA", "LPT1");
    const unsigned bb = Queue("BB", "LPT1", "ann");
    Queue("CC", "LPT1");

    // Held and stopped: nothing of them prints, the rest print in order once started.
    ControlResult held = HoldJobs(Numbers({bb}), true, "root");
    ASSERT_TRUE(held.Done()) << held.problem;
    EXPECT_EQ(held.changes.size(), 1u);
    ASSERT_TRUE(SetPrinting("LPT1", true, "root", "toner").Done());
    EXPECT_EQ(PrintNow(), 0);
    EXPECT_EQ(machine.Printed(), "");
    ASSERT_TRUE(SetPrinting("LPT1", false, "root").Done());
    EXPECT_EQ(PrintNow(), 2);
    EXPECT_EQ(machine.Printed(), Jobs({"AA", "CC"}));
    ASSERT_EQ(OwnJobs().size(), 1u);
    EXPECT_EQ(OwnJobStatus(OwnJobs()[0]), "Held");

    JobSelection anns;
    anns.printer = "LPT1";
    anns.users = {"ANN"};
    ASSERT_TRUE(HoldJobs(anns, false, "root").Done());
    EXPECT_EQ(PrintNow(), 1);
    EXPECT_EQ(machine.Printed(), Jobs({"AA", "CC", "BB"}));
    EXPECT_FALSE(HoldJobs(Numbers({aa}), true, "root").Done());  // printed: no such job

    // Moved: it prints on the other device; put first: before the older jobs.
    const unsigned dd = Queue("DD", "LPT1");
    ControlResult moved = MoveJobs(Numbers({dd}), "LPT2", "root");
    ASSERT_TRUE(moved.Done()) << moved.problem;
    EXPECT_EQ(PrintNow(), 0);
    EXPECT_EQ(PrintNow("LPT2"), 1);
    EXPECT_EQ(machine.Printed("out/lpt2.prn"), Jobs({"DD"}));
    Queue("EE", "LPT1");
    const unsigned ff = Queue("FF", "LPT1");
    JobSelection top = Numbers({ff});
    top.printer = "LPT1";
    ASSERT_TRUE(TopJobs(top, "root").Done());
    EXPECT_EQ(PrintNow(), 2);
    EXPECT_EQ(machine.Printed(), Jobs({"AA", "CC", "BB", "FF", "EE"}));
    EXPECT_FALSE(MoveJobs(Numbers({ff}), "NOSUCH", "root").Done());

    // A job that fails is its printer's last error, which the status shows with its time; a
    // stopped printer's failed job is not retried.
    std::filesystem::remove(machine.Path("out/lpt2.prn"));
    Queue("GG", "LPT2");
    EXPECT_EQ(PrintNow("LPT2"), 0);
    const PrinterState lpt2 = ReadPrinterState(DestinationKey("LPT2"));
    EXPECT_NE(lpt2.lastError.find("Error printing"), std::string::npos) << lpt2.lastError;
    EXPECT_NE(lpt2.lastErrorAt, 0);
    const std::string status = PrinterStatusText(PrinterStatuses());
    EXPECT_NE(status.find("LPT2     started   accepted        0     0       1  " +
                          StateTime(lpt2.lastErrorAt) + " " + lpt2.lastError + "\n"),
              std::string::npos)
        << status;
}

TEST(QueueControl, AJobQueuedForAReleaseStationWaitsHeldAndAMoveCutShortIsFinished)
{
    vanttest::ResetSettings();
    vanttest::DeviceMachine machine;
    Queue("HH", "LPT1", "joe", true);
    EXPECT_EQ(PrintNow(), 0);
    ASSERT_EQ(HeldJobPaths().size(), 1u);

    // The note of a move written, its output name and trailer not yet: the next taker finishes it.
    const std::string path = HeldJobPaths()[0];
    const std::string control = ControlOf("HH", "joe");
    std::filesystem::resize_file(path, std::filesystem::file_size(path) - 5);
    const std::string note = path.substr(0, path.size() - std::string(kHeldJobEnding).size()) + ".move";
    {
        std::FILE* file = std::fopen(note.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fprintf(file, "8 %zu LPT2", control.size());
        std::fclose(file);
    }
    JobQueueEntry job;
    ASSERT_TRUE(LoadQueuedJob(path, vanttest::TestSettings, job));
    EXPECT_STREQ(job.Queue, "LPT2");
    EXPECT_FALSE(std::filesystem::exists(note));
    job.DataFile.Spool.Close();  // its lock goes
    JobSelection all;
    all.all = true;
    ASSERT_TRUE(HoldJobs(all, false, "root").Done());
    EXPECT_EQ(PrintNow("LPT2"), 1);
    EXPECT_EQ(machine.Printed("out/lpt2.prn"), Jobs({"HH"}));
}

}  // namespace
