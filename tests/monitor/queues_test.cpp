// The port's spooler queue from the profile, the document being printed from the spooler, and
// the file-name rule.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "harness.h"
#include "monitor/queues.h"
#include "spooler/pmspl.h"
#include "spooler/store.h"

namespace {

// Printer values are fields ended by semicolons: port, a middle field, queue. LASER and SECOND
// share LPT1, so the order of the lines decides between OFFICE and OTHER. GHOST has no key in the
// queue section, while the keys that are there have empty values, so it is the key that counts.
constexpr const char* kProfile =
    "[PM_SPOOLER_PRINTER]\n"
    "NOQUEUE=LPT2;DRV;GHOST;\n"
    "LASER=LPT1;LASERJET;OFFICE;\n"
    "SECOND=LPT1;LASERJET;OTHER;\n"
    "PLOTTER=LPT3;PLOT;DRAWINGS-LONGNAME;\n"
    "BARE=LPT4;\n"
    "[PM_SPOOLER_QUEUE]\n"
    "OFFICE=\n"
    "OTHER=\n"
    "DRAWINGS-LONGNAME=\n"
    "[SPOOLER]\n"
    "Directory=spool\n";

class Queues : public testing::Test {
protected:
    // ETC and LIBPATH belong to the whole process and are not restored afterwards; setting both
    // before each test here undoes the redirections some tests make.
    void SetUp() override
    {
        machine.dir.Write("kest.ini", kProfile);
        setenv("ETC", machine.Etc().c_str(), 1);
        setenv("LIBPATH", KEST_LIB_DIR, 1);
    }
    harness::Machine machine;
};

TEST_F(Queues, FirstPrinterOfThePortWithAnExistingQueue)
{
    struct Case {
        const char* port;
        uint16_t qlen;
        uint16_t found;
        const char* queue;
    };
    // A length of 5 leaves room for four characters and the terminator, so DRAWINGS-LONGNAME comes
    // back as DRAW.
    const Case cases[] = {
        {"LPT1", 128, 1, "OFFICE"},
        {"lpt1", 128, 1, "OFFICE"},
        {"LPT2", 128, 0, "unchanged"},  // its queue is not in the profile
        {"LPT3", 5, 1, "DRAW"},         // cut to the buffer
        {"LPT4", 128, 0, "unchanged"},  // no queue field
        {"LPT9", 128, 0, "unchanged"},
    };
    for (const Case& c : cases) {
        // The preset text shows that a lookup returning 0 leaves the caller's buffer untouched.
        char queue[128] = "unchanged";
        EXPECT_EQ(PortQPresent(c.port, queue, c.qlen), c.found) << c.port;
        EXPECT_STREQ(queue, c.queue) << c.port;
    }
}

TEST_F(Queues, MissingProfileMeansNoQueue)
{
    setenv("ETC", machine.dir.Path("nowhere").c_str(), 1);
    char queue[128] = "";
    EXPECT_EQ(PortQPresent("LPT1", queue, sizeof queue), 0);
}

// Adds a job to OFFICE with `document` and `status`.
void AddJob(const char* document, USHORT status)
{
    SpoolJob job;
    job.queue = "OFFICE";
    job.owner = "ann";
    job.document = document;
    job.size = 100;
    job.status = status;
    // A failed assertion here leaves only this helper; the calling test is marked failed but runs
    // on.
    ASSERT_EQ(AddSpoolJob(job), NO_ERROR);
}

TEST_F(Queues, NameOfTheDocumentBeingPrinted)
{
    AddJob("C:\\REPORTS\\APRIL.TXT", PRJ_QS_SPOOLING);
    // JUNE comes before MAY and is printing too, but its added PRJ_INTERV flag makes the search
    // pass over it.
    AddJob("C:\\REPORTS\\JUNE.TXT", PRJ_QS_PRINTING | PRJ_INTERV);
    AddJob("C:\\REPORTS\\MAY.TXT", PRJ_QS_PRINTING);
    char qname[128] = "OFFICE";
    char* name = nullptr;
    FindFirstJobName(&name, qname, 3);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "MAY.TXT");
    EXPECT_STREQ(qname, "OFFICE");
    // The name is an array the caller owns and must release with delete[].
    delete[] name;
}

TEST_F(Queues, NoPrintingJobGivesNoName)
{
    AddJob("C:\\REPORTS\\APRIL.TXT", PRJ_QS_SPOOLING);
    AddJob("C:\\REPORTS\\JUNE.TXT", PRJ_QS_PRINTING | PRJ_ERROR);
    char qname[128] = "OFFICE";
    char* name = nullptr;
    FindFirstJobName(&name, qname, 3);
    EXPECT_EQ(name, nullptr);
    // Finding no printing job keeps the queue name; an unknown queue or an absent spooler empties
    // it.
    EXPECT_STREQ(qname, "OFFICE");
}

TEST_F(Queues, QueueUnknownToTheSpoolerIsForgotten)
{
    char qname[128] = "NOSUCHQ";
    char* name = nullptr;
    FindFirstJobName(&name, qname, 3);
    EXPECT_EQ(name, nullptr);
    EXPECT_STREQ(qname, "");
}

TEST_F(Queues, NoSpoolerNamesNothing)
{
    setenv("LIBPATH", machine.dir.Path("empty").c_str(), 1);
    char qname[128] = "OFFICE";
    char* name = nullptr;
    // The job is stored successfully even with LIBPATH redirected, so the null name can't come
    // from an empty queue.
    AddJob("C:\\REPORTS\\MAY.TXT", PRJ_QS_PRINTING);
    FindFirstJobName(&name, qname, 3);
    EXPECT_EQ(name, nullptr);
    EXPECT_STREQ(qname, "");
}

TEST(FileNameRule, LastComponent)
{
    // Backslash, slash and colon all end a component and the last one wins, so a trailing
    // separator gives an empty name.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\REPORTS\\MAY.TXT", "MAY.TXT"}, {"A:MEMO", "MEMO"}, {"MEMO", "MEMO"},
        {"C:\\X:Y\\Z", "Z"},  {"/home/ann/a.txt", "a.txt"},   {"C:\\DIR\\", ""},
        {"", ""},
    };
    for (auto [path, name] : cases)
        EXPECT_STREQ(FileName(path), name) << path;
}

}  // namespace
