// The stand-in spooler, libpmspl.so, through the binding as the programs call it: queues and
// printers from the profile, jobs as files, the records at each level, the two-call convention
// with 2123 and 234, unique identifiers, removal, and a reader beside a remover. Also spoolctl.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "common/dosprint.h"
#include "common/spooler.h"
#include "spooler/store.h"
#include "spooler_support.h"
#include "tests/support/harness.h"

namespace {

// LASER spells the queue OFFICE and INK spells it office, so tests that expect LPT1,LPT2 also
// cover matching without regard to case. HOLD and EMPTY have no printer. The [SPOOLER] section has
// to stay last, because the unknown backend test appends a Backend line to this text and needs it
// to land there.
const char* kProfile =
    "[PM_SPOOLER_PRINTER]\n"
    "LASER=LPT1;LASERJET;OFFICE;\n"
    "INK=LPT2;DESKJET500XL;office;\n"
    "SLOW=COM1;PLOTTER;BACK;\n"
    "[PM_SPOOLER_QUEUE]\n"
    "OFFICE=\n"
    "BACK=paused\n"
    "HOLD=pending\n"
    "EMPTY=\n"
    "[SPOOLER]\n"
    "Directory=spool\n";

// gtest builds a new fixture object for each test, so each starts with its own folder and profile
// and an empty store; tests may therefore count on exact identifiers and job counts.
class Spooler : public testing::Test {
protected:
    void SetUp() override
    {
        machine.dir.Write("kest.ini", kProfile);
        // Set in this process for the calls the tests make directly. Programs started through
        // Spoolctl get their environment from machine.Env() instead.
        setenv("ETC", machine.Etc().c_str(), 1);
        setenv("LIBPATH", (harness::BinDir() + "/../lib").c_str(), 1);
    }

    // Adds a job to `queue`. Returns its identifier.
    USHORT Add(const std::string& queue, const std::string& owner = "joe", const std::string& document = "",
               ULONG size = 0, USHORT status = 0)
    {
        return spoolertest::AddJob(queue, owner, document, size, status);
    }

    // The record of `level` for queue `name` by the two calls (probe expecting 2123).
    std::vector<BYTE> QueueInfo(const char* name, USHORT level)
    {
        // The checks here are EXPECT and not ASSERT because ASSERT returns without a value and so
        // does not compile in a helper that returns one.
        USHORT needed = 0;
        EXPECT_EQ(MyDosPrintQGetInfo(nullptr, name, level, nullptr, 0, &needed), NERR_BufTooSmall);
        std::vector<BYTE> buffer(needed);
        // One octet short is still too small, with the same size asked for.
        USHORT again = 0;
        EXPECT_EQ(MyDosPrintQGetInfo(nullptr, name, level, buffer.data(), needed - 1, &again), NERR_BufTooSmall);
        EXPECT_EQ(again, needed);
        EXPECT_EQ(MyDosPrintQGetInfo(nullptr, name, level, buffer.data(), needed, &needed), NO_ERROR);
        // The record's strings lie in the same block, behind pointers. Returning the local vector
        // hands its block over instead of copying it, so those pointers stay valid as long as the
        // caller keeps the result.
        return buffer;
    }

    std::vector<BYTE> JobInfo(USHORT id, USHORT level)
    {
        USHORT needed = 0;
        EXPECT_EQ(MyDosPrintJobGetInfo(nullptr, id, level, nullptr, 0, &needed), NERR_BufTooSmall);
        std::vector<BYTE> buffer(needed);
        EXPECT_EQ(MyDosPrintJobGetInfo(nullptr, id, level, buffer.data(), needed, &needed), NO_ERROR);
        return buffer;
    }

    // The identifiers of `queue` by the two calls (probe expecting 234).
    std::vector<USHORT> JobIds(const char* queue)
    {
        // Not for an empty queue: that one answers NO_ERROR to the probe, which fails the first
        // check here.
        USHORT returned = 0, total = 0;
        EXPECT_EQ(MyDosPrintJobEnum(nullptr, queue, 0, nullptr, 0, &returned, &total), ERROR_MORE_DATA);
        std::vector<USHORT> ids(total);
        // The buffer size is in octets and an identifier takes two, so 3 jobs need 6.
        EXPECT_EQ(MyDosPrintJobEnum(nullptr, queue, 0, reinterpret_cast<BYTE*>(ids.data()),
                                    static_cast<USHORT>(2 * total), &returned, &total),
                  NO_ERROR);
        EXPECT_EQ(returned, total);
        return ids;
    }

    // The arguments come by value because the program's own path is put in front of them. The
    // result carries the exit status and both output streams, which the tests check separately.
    harness::RunResult Spoolctl(std::vector<std::string> args)
    {
        harness::RunOptions options;
        options.env = machine.Env();
        args.insert(args.begin(), harness::Bin("spoolctl"));
        return harness::Run(args, options);
    }

    harness::Machine machine;
};

// The spooler's typed client over the stand-in: the questions the server and the monitor ask.
TEST_F(Spooler, TheClientAsksQueuesAndJobs)
{
    USHORT first = Add("OFFICE", "joe", "C:\\DOCS\\LETTER.TXT", 100, PRJ_QS_PRINTING);
    USHORT second = Add("OFFICE", "ann", "memo", 200);
    EXPECT_EQ(spooler::QueueNames(), (std::vector<std::string> {"OFFICE", "BACK", "HOLD", "EMPTY"}));
    EXPECT_EQ(spooler::QueueDestinations("OFFICE"), "LPT1,LPT2");
    // The port matches without regard to case, but against the whole destination text: BACK's is
    // just COM1, while OFFICE's is LPT1,LPT2 and so matches neither port alone.
    EXPECT_EQ(spooler::QueueForPort("com1"), "BACK");
    EXPECT_EQ(spooler::QueueForPort("LPT1"), std::nullopt) << "destinations are compared whole";
    EXPECT_EQ(spooler::QueueJobIds("OFFICE"), (std::vector<USHORT> {first, second}));
    EXPECT_EQ(spooler::QueueJobIds("EMPTY"), std::nullopt) << "an empty queue answers 0 to the size call";

    spooler::QueueWithJobs office = spooler::QueueAndJobs("OFFICE");
    // An ASSERT, since the lines below read the queue record and index the jobs, which hold
    // something only when the answer is Filled.
    ASSERT_EQ(office.answer, spooler::Answer::Filled);
    EXPECT_STREQ(office.queue.pszName, "OFFICE");
    ASSERT_EQ(office.jobs.size(), 2u);
    EXPECT_EQ(office.jobs[0].uJobId, first);
    EXPECT_EQ(office.jobs[0].fsStatus, PRJ_QS_PRINTING);
    EXPECT_STREQ(office.jobs[1].pszUserName, "ann");
    EXPECT_EQ(spooler::QueueAndJobs("NOPE").answer, spooler::Answer::Unknown);

    auto details = spooler::JobFullDetails(first);
    ASSERT_TRUE(details);
    EXPECT_STREQ(details->record.pszDocument, "C:\\DOCS\\LETTER.TXT");
    EXPECT_EQ(spooler::JobDetails(second)->record.ulSize, 200u);
    EXPECT_EQ(spooler::RemoveJob(second), NO_ERROR);
    EXPECT_FALSE(spooler::JobExists(second));
}

TEST_F(Spooler, QueuesComeFromTheProfile)
{
    USHORT returned = 0, total = 0;
    // The answer is left unchecked here; the call serves to learn the total for sizing the buffer.
    MyDosPrintQEnum(nullptr, 0, nullptr, 0, &returned, &total);
    ASSERT_EQ(total, 4);
    // Level 0 records are names in slots of fixed width, so name i starts at PRQINFO0_SIZE * i.
    std::vector<char> names(PRQINFO0_SIZE * total);
    auto* buffer = reinterpret_cast<BYTE*>(names.data());
    EXPECT_EQ(MyDosPrintQEnum(nullptr, 0, buffer, static_cast<USHORT>(names.size()), &returned, &total), NO_ERROR);
    ASSERT_EQ(returned, 4);
    const char* expected[] = {"OFFICE", "BACK", "HOLD", "EMPTY"};
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(&names[PRQINFO0_SIZE * i], expected[i]);
    // Room for two slots and 12 octets more, too little for a third: the call fills the two whole
    // ones, reports 2 and says there is more.
    EXPECT_EQ(MyDosPrintQEnum(nullptr, 0, buffer, 2 * PRQINFO0_SIZE + 12, &returned, &total), ERROR_MORE_DATA);
    EXPECT_EQ(returned, 2);

    BYTE line[256];
    USHORT needed = 0;
    EXPECT_EQ(MyDosPrintQGetInfo(nullptr, "OFFICE", 0, line, sizeof line, &needed), NO_ERROR);
    EXPECT_EQ(MyDosPrintQGetInfo(nullptr, "office", 0, line, sizeof line, &needed), NO_ERROR);
    // A port is not accepted in place of a queue name, although LPT1 is a destination of OFFICE.
    EXPECT_EQ(MyDosPrintQGetInfo(nullptr, "LPT1", 0, line, sizeof line, &needed), NERR_QNotFound);
    // The stray carriage return counts as part of the name. Were it trimmed, this probe would
    // answer NERR_BufTooSmall, as for OFFICE.
    EXPECT_EQ(MyDosPrintQGetInfo(nullptr, "OFFICE\r", 1, nullptr, 0, &needed), NERR_QNotFound);
    // A server name is refused even though the queue exists here.
    EXPECT_EQ(MyDosPrintQGetInfo("otherhost", "OFFICE", 0, line, sizeof line, &needed), ERROR_NOT_SUPPORTED);

    // Accounts for the one job that the OFFICE row below expects.
    Add("OFFICE");
    auto level1 = QueueInfo("OFFICE", 1);
    EXPECT_STREQ(reinterpret_cast<_PRQINFO*>(level1.data())->pszDestinations, "LPT1,LPT2");
    // The temporary vector lives until the end of the full expression, which includes the
    // comparison, so the string is still there when it is read. Keeping the pointer for a later
    // statement would leave it dangling.
    EXPECT_STREQ(reinterpret_cast<_PRQINFO*>(QueueInfo("BACK", 1).data())->pszDestinations, "COM1");
    EXPECT_STREQ(reinterpret_cast<_PRQINFO*>(QueueInfo("EMPTY", 1).data())->pszDestinations, "");

    // With two printers on a queue, the driver reported is that of the first in the profile:
    // LASERJET from LASER, not DESKJET500XL from INK. A queue without printers gives empty
    // strings.
    struct Row {
        const char* queue;
        const char* printers;
        const char* driver;
        USHORT status;
        USHORT jobs;
    } rows[] = {
        {"OFFICE", "LASER,INK", "LASERJET", 0, 1},
        {"BACK", "SLOW", "PLOTTER", PRQ_PAUSED, 0},
        {"HOLD", "", "", PRQ_PENDING, 0},
    };
    for (const auto& row : rows) {
        auto info = QueueInfo(row.queue, 3);
        const auto* queue = reinterpret_cast<_PRQINFO3*>(info.data());
        EXPECT_STREQ(queue->pszName, row.queue);
        EXPECT_STREQ(queue->pszPrinters, row.printers);
        EXPECT_STREQ(queue->pszDriverName, row.driver);
        EXPECT_EQ(queue->fsStatus, row.status) << row.queue;
        EXPECT_EQ(queue->cJobs, row.jobs) << row.queue;
    }
}

TEST_F(Spooler, JobsAtEachLevel)
{
    USHORT first = Add("OFFICE", "joe", "C:\\REPORTS\\MAY.TXT", 1234, PRJ_QS_PRINTING);
    USHORT other = Add("BACK", "ann", "plot", 5, 0);
    // Added under the lower-case name, yet listed below with the jobs of OFFICE.
    USHORT second = Add("office", "ann", "", 99, PRJ_ERROR | PRJ_DESTNOPAPER);
    EXPECT_EQ(std::set<USHORT>({first, other, second}).size(), 3u);  // unique across queues

    EXPECT_EQ(JobIds("OFFICE"), std::vector<USHORT>({first, second}));
    // Starts at 9 so that the 0 checked below must have been written by the call.
    USHORT returned = 9, total = 9;
    EXPECT_EQ(MyDosPrintJobEnum(nullptr, "EMPTY", 0, nullptr, 0, &returned, &total), NO_ERROR);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(MyDosPrintJobEnum(nullptr, "", 0, nullptr, 0, &returned, &total), NERR_QNotFound);
    EXPECT_EQ(MyDosPrintJobEnum(nullptr, "NOPE", 0, nullptr, 0, &returned, &total), NERR_QNotFound);

    auto info = JobInfo(second, 2);
    const auto* job = reinterpret_cast<_PRJINFO2*>(info.data());
    EXPECT_EQ(job->uJobId, second);
    // Positions count within one queue: this is the third job added, but the second in OFFICE, as
    // the one between them went to BACK.
    EXPECT_EQ(job->uPosition, 2);
    EXPECT_EQ(job->fsStatus, PRJ_ERROR | PRJ_DESTNOPAPER);
    EXPECT_EQ(job->ulSize, 99u);
    EXPECT_STREQ(job->pszDocument, "");
    EXPECT_STREQ(job->pszUserName, "ann");

    auto info3 = JobInfo(first, 3);
    const auto* job3 = reinterpret_cast<_PRJINFO3*>(info3.data());
    EXPECT_STREQ(job3->pszDocument, "C:\\REPORTS\\MAY.TXT");
    EXPECT_STREQ(job3->pszQueue, "OFFICE");
    EXPECT_EQ(job3->uPosition, 1);

    USHORT needed = 0;
    EXPECT_EQ(MyDosPrintJobGetInfo(nullptr, 0, 2, nullptr, 0, &needed), NERR_JobNotFound);
    // The store is new and second was the last identifier given out, so the next number belongs to
    // no job yet.
    EXPECT_EQ(MyDosPrintJobGetInfo(nullptr, static_cast<USHORT>(second + 1), 2, nullptr, 0, &needed), NERR_JobNotFound);

    // Level 4: the queue record, then its jobs' records, as the port monitor reads them.
    auto level4 = QueueInfo("OFFICE", 4);
    const auto* queue = reinterpret_cast<_PRQINFO3*>(level4.data());
    // Must hold before jobs[1] is read below, since the records follow the queue record directly
    // and there are as many as cJobs says.
    ASSERT_EQ(queue->cJobs, 2);
    const auto* jobs = reinterpret_cast<_PRJINFO2*>(level4.data() + sizeof(_PRQINFO3));
    EXPECT_EQ(jobs[0].uJobId, first);
    EXPECT_EQ(jobs[0].fsStatus, PRJ_QS_PRINTING);
    EXPECT_EQ(jobs[1].uJobId, second);
    EXPECT_STREQ(jobs[0].pszDocument, "C:\\REPORTS\\MAY.TXT");
}

TEST_F(Spooler, RemovalTakesTheJobFileAway)
{
    USHORT first = Add("OFFICE");
    USHORT second = Add("OFFICE");
    const std::string jobs = machine.dir.Path("spool/jobs");
    EXPECT_TRUE(std::filesystem::exists(jobs + "/" + std::to_string(first) + ".job"));
    EXPECT_EQ(MyDosPrintJobDel(nullptr, first), NO_ERROR);
    EXPECT_FALSE(std::filesystem::exists(jobs + "/" + std::to_string(first) + ".job"));
    // Removing the same job twice is reported as an unknown job and not as a success.
    EXPECT_EQ(MyDosPrintJobDel(nullptr, first), NERR_JobNotFound);
    EXPECT_EQ(JobIds("OFFICE"), std::vector<USHORT>({second}));
    // The position is worked out from the jobs that remain: this one was 2 and moves up to 1 once
    // the first is gone.
    EXPECT_EQ(reinterpret_cast<_PRJINFO2*>(JobInfo(second, 2).data())->uPosition, 1);

    // Every file was written whole and renamed: no temporary is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(jobs)) {
        // Besides the job files, the folder holds the store's own state and lock files, so those
        // two names are allowed.
        std::string name = entry.path().filename();
        EXPECT_TRUE(name == std::to_string(second) + ".job" || name == "state" || name == ".lock") << name;
    }
}

TEST_F(Spooler, AJobFileRemovedByHandIsGone)
{
    USHORT first = Add("OFFICE");
    USHORT second = Add("OFFICE");
    // Also makes this process read the jobs before the file goes, so that the checks below show it
    // noticing a change made behind its back.
    ASSERT_EQ(JobIds("OFFICE"), std::vector<USHORT>({first, second}));
    // A folder's modification time moves in clock steps. An unlink within the same step as the
    // last Add could leave that time as it was, and the jobs already read would still look
    // current.
    usleep(20000);  // past the folder clock's tick
    ASSERT_EQ(unlink(machine.dir.Path("spool/jobs/" + std::to_string(first) + ".job").c_str()), 0);
    EXPECT_EQ(JobIds("OFFICE"), std::vector<USHORT>({second}));
    USHORT needed = 0;
    EXPECT_EQ(MyDosPrintJobGetInfo(nullptr, first, 2, nullptr, 0, &needed), NERR_JobNotFound);
}

TEST_F(Spooler, IdentifiersWrapAroundPastJobsStillThere)
{
    USHORT low = Add("OFFICE");
    ASSERT_EQ(low, 1);
    // Sets the counter to the last 16-bit value, so the wrap is reached with one more job instead
    // of 65534.
    machine.dir.Write("spool/jobs/state", "next=65535\nsequence=1\ngeneration=1\n");
    EXPECT_EQ(Add("OFFICE"), 65535);
    // After 65535 the count starts over: 0 is not a job identifier and 1 belongs to the first job,
    // which leaves 2.
    EXPECT_EQ(Add("OFFICE"), 2);  // 1 is still taken
    // The order is that of adding and not of number, so 65535 stands before 2.
    EXPECT_EQ(JobIds("OFFICE"), std::vector<USHORT>({1, 65535, 2}));
}

TEST_F(Spooler, LevelFourStopsAtWhatSixteenBitsCanDescribe)
{
    // The document names alone take 300 * 250 = 75000 octets, more than the 65535 a USHORT size
    // can state, so level 4 has to leave jobs out. A hundred of them take 25000, which leaves
    // ample room for their records.
    const std::string document(250, 'd');
    for (int i = 0; i < 300; ++i)
        Add("OFFICE", "joe", document);
    auto level4 = QueueInfo("OFFICE", 4);
    const auto* queue = reinterpret_cast<_PRQINFO3*>(level4.data());
    EXPECT_GT(queue->cJobs, 100);
    EXPECT_LT(queue->cJobs, 300);
    const auto* jobs = reinterpret_cast<_PRJINFO2*>(level4.data() + sizeof(_PRQINFO3));
    // The last job that was let in must have its whole string, not one cut off at the end of the
    // buffer.
    EXPECT_EQ(std::string(jobs[queue->cJobs - 1].pszDocument), document);
    // Positions start at 1, so the last one equals the count when no job was skipped on the way.
    EXPECT_EQ(jobs[queue->cJobs - 1].uPosition, queue->cJobs);
}

TEST_F(Spooler, AReaderBesideARemoverSeesWholeJobsOrNone)
{
    constexpr int kCycles = 150;
    // These jobs stay throughout, which is what lets the reader demand at least 20 identifiers in
    // each round.
    for (int i = 0; i < 20; ++i)
        Add("OFFICE", "joe", "keep");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The remover: adds and removes jobs of the same queue as fast as it can.
        for (int i = 0; i < kCycles; ++i) {
            // The child reports through its exit code and leaves by _exit, since a gtest assertion
            // here would fail only in the child's copy of the test, and a normal return would go
            // on to run the rest of the tests twice.
            SpoolJob job;
            job.queue = "OFFICE";
            job.owner = "churn";
            job.document = "churn";
            if (AddSpoolJob(job) != NO_ERROR || DeleteSpoolJob(job.id) != NO_ERROR)
                _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    int rounds = 0;
    // With WNOHANG, waitpid gives 0 while the child still runs, so reading goes on for as long as
    // there is churn, up to 10000 rounds.
    for (; rounds < 10000 && waitpid(child, &status, WNOHANG) == 0; ++rounds) {
        USHORT returned = 0, total = 0;
        std::vector<USHORT> ids(64);
        // 128 octets hold 64 identifiers. The child removes each job before it adds the next, so
        // at most 21 exist at a time and the buffer is big enough without a probe.
        USHORT rc = MyDosPrintJobEnum(nullptr, "OFFICE", 0, reinterpret_cast<BYTE*>(ids.data()), 128, &returned, &total);
        ASSERT_EQ(rc, NO_ERROR);
        ASSERT_GE(returned, 20);
        for (USHORT i = 0; i < returned; ++i) {
            BYTE buffer[1024];
            USHORT needed = 0;
            rc = MyDosPrintJobGetInfo(nullptr, ids[i], 2, buffer, sizeof buffer, &needed);
            // The job may be removed between the listing and this question, so not found is a
            // proper answer; anything else, such as a spooler error from a half-written file, is
            // not.
            ASSERT_TRUE(rc == NO_ERROR || rc == NERR_JobNotFound) << rc;
            if (rc == NO_ERROR) {
                const auto* job = reinterpret_cast<_PRJINFO2*>(buffer);
                ASSERT_EQ(job->uJobId, ids[i]);
                ASSERT_TRUE(std::string(job->pszDocument) == "keep" || std::string(job->pszDocument) == "churn");
            }
        }
    }
    // At 10000 the loop ended without collecting the child, so wait for it here. In the other case
    // it has been collected and its status is already in place.
    if (rounds == 10000)
        waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(JobIds("OFFICE").size(), 20u);
}

TEST_F(Spooler, SpoolctlAddsListsPausesAndRemoves)
{
    auto added = Spoolctl({"add", "OFFICE", "--owner", "joe", "--document", "May report", "--size", "1234",
                           "--status", "3"});
    ASSERT_EQ(added.status, 0) << added.err;
    ASSERT_GE(added.out.size(), 2u);
    // The first character that is not a digit must be the last one, so the output is a bare number
    // and a newline that scripts can use as it is.
    EXPECT_EQ(added.out.find_first_not_of("0123456789"), added.out.size() - 1) << added.out;
    EXPECT_EQ(added.out.back(), '\n');
    const std::string id = added.out.substr(0, added.out.size() - 1);
    auto other = Spoolctl({"add", "BACK"});
    ASSERT_EQ(other.status, 0) << other.err;

    auto listed = Spoolctl({"list", "OFFICE"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_NE(listed.out.find("May report"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("1234"), std::string::npos);
    EXPECT_EQ(listed.out.find("BACK"), std::string::npos) << listed.out;
    EXPECT_NE(Spoolctl({"list"}).out.find("BACK"), std::string::npos);

    // A job added without a status, so that continuing it can be seen to bring back PRJ_QS_QUEUED.
    auto plain = Spoolctl({"add", "OFFICE"});
    const std::string queued = plain.out.substr(0, plain.out.size() - 1);
    EXPECT_EQ(Spoolctl({"pause", queued}).status, 0);
    // Read from the store by this process after another one changed it, so this also shows that
    // the change reached the files.
    EXPECT_EQ(FindSpoolJob(static_cast<USHORT>(std::stoi(queued)))->status, PRJ_QS_PAUSED);
    EXPECT_EQ(Spoolctl({"continue", queued}).status, 0);
    EXPECT_EQ(FindSpoolJob(static_cast<USHORT>(std::stoi(queued)))->status, PRJ_QS_QUEUED);

    EXPECT_EQ(Spoolctl({"rm", id}).status, 0);
    EXPECT_EQ(Spoolctl({"list", "OFFICE"}).out.find("May report"), std::string::npos);

    // Each refusal must exit with 1, explain itself on the error stream and print nothing on
    // standard output. The row that removes id relies on the removal above having succeeded; the
    // last row adds a letter to a valid identifier, which must not be read as the number before
    // it.
    struct Refused {
        std::vector<std::string> args;
        std::string message;
    } refused[] = {
        {{}, "usage: spoolctl"},
        {{"frob"}, "usage: spoolctl"},
        {{"add"}, "usage: spoolctl"},
        {{"add", "NOPE"}, "no queue named 'NOPE'"},
        {{"add", "OFFICE", "--size", "12k"}, "--size takes a number"},
        {{"add", "OFFICE", "--status", "65536"}, "--status takes a number"},
        {{"add", "OFFICE", "--owner"}, "needs a value"},
        {{"add", "OFFICE", "--colour", "red"}, "unknown option '--colour'"},
        {{"add", "OFFICE", "--document", std::string(300, 'x')}, "at most 255 characters"},
        {{"list", "NOPE"}, "no queue named 'NOPE'"},
        {{"rm", id}, "no job " + id},
        {{"rm", "65536"}, "a job identifier is a number from 1 to 65535"},
        {{"rm", "0"}, "a job identifier is a number from 1 to 65535"},
        {{"pause", other.out.substr(0, other.out.size() - 1) + "x"}, "a job identifier"},
    };
    for (const auto& row : refused) {
        auto result = Spoolctl(row.args);
        EXPECT_EQ(result.status, 1) << row.message;
        EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

// The backend is chosen once per process, so the library is asked in a process of its own (this
// test again, marked by kBackendChild) whose profile names a backend there is not.
constexpr const char* kBackendChild = "KEST_SPOOLER_TEST_UNKNOWN_BACKEND";

TEST_F(Spooler, AnUnknownBackendAnswersSpoolerErrorToEveryOperation)
{
    // Without the mark this is the parent, which only runs the test again and judges the result.
    // The mark in the child's environment sends it on to the checks below and keeps it from
    // starting yet another process.
    if (std::getenv(kBackendChild) == nullptr) {
        harness::RunOptions options;
        options.env = {kBackendChild + std::string("=1")};
        auto child = harness::Run({"/proc/self/exe", "--gtest_filter=Spooler.AnUnknownBackend*"}, options);
        EXPECT_EQ(child.status, 0) << child.out << child.err;
        // The exit status is not enough: a filter that matches nothing also exits with 0. The
        // filter text has to keep matching this test's name.
        EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
        return;
    }
    USHORT id = Add("OFFICE");  // in the store, which the library does not ask
    // Written before the first library call of this process, as the backend is settled once; the
    // Add above goes straight to the store.
    machine.dir.Write("kest.ini", std::string(kProfile) + "Backend=elsewhere\n");
    BYTE buffer[512];
    USHORT count = 0, total = 0, needed = 0;
    EXPECT_EQ(MyDosPrintQEnum(nullptr, 0, buffer, sizeof buffer, &count, &total), NERR_SpoolerError);
    EXPECT_EQ(MyDosPrintQGetInfo(nullptr, "OFFICE", 3, buffer, sizeof buffer, &needed), NERR_SpoolerError);
    EXPECT_EQ(MyDosPrintJobEnum(nullptr, "OFFICE", 0, buffer, sizeof buffer, &count, &total), NERR_SpoolerError);
    EXPECT_EQ(MyDosPrintJobGetInfo(nullptr, id, 2, buffer, sizeof buffer, &needed), NERR_SpoolerError);
    EXPECT_EQ(MyDosPrintJobPause(nullptr, id), NERR_SpoolerError);
    EXPECT_EQ(MyDosPrintJobContinue(nullptr, id), NERR_SpoolerError);
    EXPECT_EQ(MyDosPrintJobDel(nullptr, id), NERR_SpoolerError);
    // A remote spooler is still not served, and the job is still in the store.
    EXPECT_EQ(MyDosPrintJobDel("\\\\OTHER", id), ERROR_NOT_SUPPORTED);
    // Asks the store itself, since the library would answer with an error whether the job is there
    // or not.
    EXPECT_TRUE(FindSpoolJob(id).has_value());
}

TEST_F(Spooler, SpoolctlListFailsWhenTheJobsCannotBeRead)
{
    // A plain file where the folder belongs makes reading fail in a way that differs from a folder
    // not yet made, which the end of the test covers.
    machine.dir.Write("spool/jobs", "not a folder\n");
    auto listed = Spoolctl({"list"});
    EXPECT_EQ(listed.status, 1);
    EXPECT_NE(listed.err.find("cannot read the jobs"), std::string::npos) << listed.err;
    EXPECT_EQ(listed.out, "");
    // A spooler without a jobs folder yet simply holds no jobs.
    ASSERT_EQ(unlink(machine.dir.Path("spool/jobs").c_str()), 0);
    EXPECT_EQ(Spoolctl({"list"}).status, 0);
}

// Each change keeps the folder's index (appended to, and written anew once it holds more than
// twice its jobs), so a reader takes the jobs from it and reads no job file: job files spoiled
// in place, which the folder does not show, leave spoolctl's listing as it was.
TEST_F(Spooler, EachChangeKeepsTheIndexThatReadersTakeTheJobsFrom)
{
    USHORT first = Add("OFFICE", "joe", "first", 100);
    USHORT second = Add("OFFICE", "ann", "second", 200);
    USHORT third = Add("BACK", "bob", "third", 300, PRJ_QS_PRINTING);
    ASSERT_EQ(MyDosPrintJobPause(nullptr, second), NO_ERROR);
    ASSERT_EQ(MyDosPrintJobDel(nullptr, first), NO_ERROR);
    // Two hundred changes against two jobs that stay, far past the point where the index is
    // written anew, so the listing depends on both the rewriting and the appending.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(MyDosPrintJobDel(nullptr, Add("OFFICE", "churn")), NO_ERROR);
    // Added after the churn, and it has the highest identifier so far; the unfinished entry below
    // takes the next one, which must not turn up in the listing.
    USHORT fourth = Add("OFFICE", "eve", "fourth", 400);
    // A change being appended when a reader looks is not taken: the entries up to the last key are.
    {
        std::ofstream index(machine.dir.Path("spool/jobs.index"), std::ios::app);
        index << "id=" << fourth + 1 << "\nqueue=OFFICE\n";
    }
    // Truncating an existing file changes the file but not its folder's modification time, so
    // nothing tells a reader that the index is out of date.
    for (USHORT id : {second, third, fourth})
        std::ofstream(machine.dir.Path("spool/jobs/" + std::to_string(id) + ".job"), std::ios::trunc) << "spoiled\n";

    auto line = [](USHORT id, const char* queue, const char* owner, unsigned size, unsigned status, const char* doc) {
        char text[128];
        // Has to agree with the columns spoolctl prints, as the listing is compared octet for
        // octet.
        std::snprintf(text, sizeof text, "%5u %-12s %-12s %8u %6u %s\n", id, queue, owner, size, status, doc);
        return std::string(text);
    };
    auto listed = Spoolctl({"list"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // Skips the heading, which ends at the first newline.
    EXPECT_EQ(listed.out.substr(listed.out.find('\n') + 1),
              line(second, "OFFICE", "ann", 200, PRJ_QS_PAUSED, "second") +
                  line(third, "BACK", "bob", 300, PRJ_QS_PRINTING, "third") +
                  line(fourth, "OFFICE", "eve", 400, PRJ_QS_QUEUED, "fourth"));
}

// A change made when the index misses one made by hand reads the job files again: the job
// removed by hand does not come back.
TEST_F(Spooler, AJobFileRemovedByHandStaysGoneAfterTheNextChange)
{
    USHORT first = Add("OFFICE");
    USHORT second = Add("OFFICE");
    usleep(20000);  // past the folder clock's tick
    ASSERT_EQ(unlink(machine.dir.Path("spool/jobs/" + std::to_string(first) + ".job").c_str()), 0);
    // This change must not build on the index as it stood, where first is still listed.
    USHORT third = Add("OFFICE");
    EXPECT_EQ(JobIds("OFFICE"), std::vector<USHORT>({second, third}));
    auto listed = Spoolctl({"list"});
    // Three lines: the heading and the two jobs left.
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 3) << listed.out;
}

// A process forked from one that holds the jobs (as vant's workers are) answers from the jobs as
// they are when it is asked: a change made after the fork shows to its job and queue questions,
// both while the folder's last change is recent and once it has settled.
TEST_F(Spooler, AReaderForkedBeforeAChangeSeesIt)
{
    for (useconds_t settle : {0u, 150000u}) {
        USHORT kept = Add("OFFICE");
        USHORT gone = Add("OFFICE");
        usleep(settle);
        // Makes this process hold the jobs before the fork, so the child starts with a copy that
        // is about to go out of date.
        ASSERT_EQ(JobIds("OFFICE"), std::vector<USHORT>({kept, gone}));
        int changed[2];
        ASSERT_EQ(pipe(changed), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            USHORT added = 0;
            // Blocks until the parent has made its changes. The identifier comes through the pipe
            // because the child's copy of the variables dates from before the job was added.
            if (read(changed[0], &added, sizeof added) != sizeof added)
                _exit(2);
            BYTE buffer[1024];
            USHORT needed = 0, returned = 0, total = 0;
            // All three questions must reflect the change: the removed job is unknown, the added
            // one is found, and the queue lists two, kept at index 0 and added at index 1.
            bool right = MyDosPrintJobGetInfo(nullptr, gone, 2, buffer, sizeof buffer, &needed) == NERR_JobNotFound &&
                         MyDosPrintJobGetInfo(nullptr, added, 2, buffer, sizeof buffer, &needed) == NO_ERROR &&
                         MyDosPrintJobEnum(nullptr, "OFFICE", 0, buffer, sizeof buffer, &returned, &total) == NO_ERROR &&
                         returned == 2 && reinterpret_cast<USHORT*>(buffer)[1] == added;
            _exit(right ? 0 : 1);
        }
        ASSERT_EQ(MyDosPrintJobDel(nullptr, gone), NO_ERROR);
        USHORT added = Add("OFFICE");
        // Sent after both changes, so the child cannot ask too early.
        ASSERT_EQ(write(changed[1], &added, sizeof added), static_cast<ssize_t>(sizeof added));
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "settle " << settle << " status " << status;
        close(changed[0]);
        close(changed[1]);
        // Empties the queue again, as the next round expects exactly its own two jobs in it.
        ASSERT_EQ(MyDosPrintJobDel(nullptr, kept), NO_ERROR);
        ASSERT_EQ(MyDosPrintJobDel(nullptr, added), NO_ERROR);
    }
}

}  // namespace

namespace {

TEST_F(Spooler, SpoolctlAsRootMakesWhatTheSpoolDirectorysOwnerOwns)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as the spool directory's owner is done as root";
    // The spool directory belongs to the server's user (nobody here); its jobs folder does not
    // exist yet, so spoolctl makes it.
    const std::string spool = machine.dir.Path("spool");
    ::mkdir(spool.c_str(), 0755);
    // Changing the owner to another user takes root, hence the skip above.
    ASSERT_EQ(::chown(spool.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(machine.dir.path.c_str(), 0755), 0);  // the server's user may reach it
    auto added = Spoolctl({"add", "OFFICE"});
    ASSERT_EQ(added.status, 0) << added.err;
    struct stat jobs {};
    ASSERT_EQ(::stat((spool + "/jobs").c_str(), &jobs), 0);
    EXPECT_EQ(jobs.st_uid, 65534u) << "not root's: the server can still remove its jobs";
    EXPECT_EQ(Spoolctl({"rm", added.out.substr(0, added.out.size() - 1)}).status, 0);
}

// What spoolctl makes (the jobs folder, the job files, the index) is open to no more users than
// the spool directory is, whatever the umask of whoever runs it; the umask still takes bits away.
TEST_F(Spooler, SpoolctlsFilesFollowTheSpoolDirectorysModes)
{
    struct Case {
        mode_t spool, umask, folder, file;
    };
    // The folder mode is the spool directory's less the umask, and the file mode is that without
    // the execute bits: 0777 less 027 gives 0750 for folders and 0640 for files.
    for (const Case& row : {Case {0750, 022, 0750, 0640}, Case {0775, 002, 0775, 0664}, Case {0777, 027, 0750, 0640}}) {
        SCOPED_TRACE(testing::Message() << std::oct << "spool " << row.spool << ", umask " << row.umask);
        const std::string spool = machine.dir.Path("spool");
        std::filesystem::remove_all(spool);
        ASSERT_EQ(::mkdir(spool.c_str(), 0700), 0);
        // The mode given to mkdir is cut by this process's umask, whereas chmod sets it exactly.
        ASSERT_EQ(::chmod(spool.c_str(), row.spool), 0);
        // The child inherits this umask. It is put back before the first ASSERT on the results,
        // since a failing one returns at once and would leave it set for later tests.
        const mode_t before = ::umask(row.umask);
        auto added = Spoolctl({"add", "OFFICE"});
        auto other = Spoolctl({"add", "OFFICE"});  // the index is written by now
        ::umask(before);
        ASSERT_EQ(added.status, 0) << added.err;
        ASSERT_EQ(other.status, 0) << other.err;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(spool)) {
            struct stat made {};
            ASSERT_EQ(::stat(entry.path().c_str(), &made), 0);
            // The mask 07777 takes in the set-id and sticky bits as well, so none of those may
            // appear either.
            EXPECT_EQ(made.st_mode & 07777, S_ISDIR(made.st_mode) ? row.folder : row.file) << entry.path();
        }
    }
}

}  // namespace
