// The queue reports of the connection handler over a spooler in the test process, so that each
// answer of the spooler can be chosen: the exact bytes of codes 0x03, 0x04 and 0x05 for the
// spooler present, missing, and lacking single entry points; the queue-name resolution; the
// status words; the checked, strictly read removal; lines of any length.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "server/job.h"
#include "server/reportqueues.h"
#include "server/reportjobs.h"
#include "server/report.h"
#include "report_support.h"
#include "server_support.h"
#include "spool_support.h"
#include "harness.h"
#include "tests/common/fake_spooler.h"

namespace {

using reporttest::F;
using reporttest::kJobHead;
using reporttest::kQueueHead;
using reporttest::kNotRootsOf;
using reporttest::kRemovalHead;
using reporttest::kRootOnly;
using reporttest::Refused;
using reporttest::Unknown;

// Checks the queue reports byte for byte against a fake spooler that lives in the test process.
// Populate fills it with known queues and jobs, a table row may then alter it, Exchange sends one
// command, and the answer must equal text built from the same line formats. Separate tests follow
// for vant's own queued jobs, for what removal really deletes, for very long lines, for the job
// record, for a client that stops reading and for the status words. The fake and the settings are
// shared by the process, so tests populate and reset before they rely on them.
std::string Listed(const char* token, const char* document, unsigned rank, unsigned long size, const char* word)
{
    return F("%5s\t%15s\t%6u\t%8lu\t%12s\r\n", token, document, rank, size, word);
}
// The number goes through a signed format, whereas Listed echoes the client's token as text:
// identifier 40000 is expected as 40000 - 65536 = -25536.
std::string AllJobs(int id, const char* document, unsigned rank, unsigned long size, const char* word)
{
    return F("%5d\t%15s\t%6u\t%8lu\t%12s\r\n", id, document, rank, size, word);
}
std::string Removal(const char* token, const char* document, unsigned rank, unsigned long size, const char* end)
{
    return F("%5s\t%15s\t%6u\t%8lu\t%s\r\n", token, document, rank, size, end);
}
// Two queues and four jobs: OFFICE prints to LPT1 and holds 12 and 7; BACK prints to LPT2,
// has neither printer nor driver text, is paused and pending, and holds 30; job 40 vanishes
// between the size question and the fetch.
void Populate()
{
    // The fake spooler outlives a single test, so what an earlier one changed or deleted must go
    // first.
    fake::Reset();
    auto& spooler = fake::Current();
    fake::Queue office;
    office.name = "OFFICE";
    office.printers = "LASER";
    // Thirteen characters, so that the queue table's cut to ten, LASERJET4P, shows.
    office.driver = "LASERJET4PLUS";
    office.destinations = "LPT1";
    // The listing follows this order, not the numbers. Job 40 still counts in the Jobs column, so
    // the table says 3 while two lines are listed.
    office.jobs = {12, 7, 40};
    fake::Queue back;
    back.name = "BACK";
    back.status = PRQ_PAUSED | PRQ_PENDING;
    back.destinations = "LPT2";
    back.jobs = {30};
    spooler.queues = {office, back};
    // A missing document and an empty one are both reported as <untitled>; jobs 7 and 30 cover one
    // each.
    auto job = [&](USHORT id, USHORT position, USHORT status, ULONG size, std::optional<std::string> document,
                   std::optional<std::string> owner) {
        fake::Job record;
        record.id = id;
        record.position = position;
        record.status = status;
        record.size = size;
        record.document = document;
        record.owner = owner;
        spooler.jobs[id] = record;
    };
    job(12, 1, PRJ_QS_PRINTING, 1234, "a document name of 20", "joe");
    job(7, 2, PRJ_ERROR | PRJ_DESTNOPAPER, 99, std::nullopt, "ann");
    job(40, 3, 0, 1, "gone", "joe");
    // The owner is in capitals so that a request by joe tests the comparison without case.
    job(30, 1, PRJ_DELETED, 5, "", "JOE");
    spooler.vanishing = {40};
}

struct Case {
    // Used unaltered as the test's name, so it must consist of letters, digits or underscores and
    // be unique within its table.
    const char* name;
    // A nullptr in a row becomes an empty function, and the test then leaves the populated spooler
    // as it is.
    std::function<void(fake::Spooler&)> change;  // of the populated spooler
    std::string command;
    std::string expected;                         // every octet of the report
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

std::string CaseName(const testing::TestParamInfo<Case>& param)
{
    return param.param.name;
}

class Reports : public testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        vanttest::ResetSettings();
        Populate();
        // A spool folder of the test's own: vant's own job queue is empty, whatever the
        // machine's /var/spool/kest holds.
        machine_.dir.Write("kest.ini", "[SPOOLER]\nDirectory=spool\n");
        ::setenv("ETC", machine_.Etc().c_str(), 1);
    }
    // The variable belongs to the process; left set, it would lead later tests to this machine's
    // folder.
    void TearDown() override { ::unsetenv("ETC"); }

    harness::Machine machine_;
};

// SetUp has populated the spooler by now, so a row's change meets the full data, and the next
// SetUp undoes it.
TEST_P(Reports, SendExactlyTheseBytes)
{
    const Case& c = GetParam();
    if (c.change)
        c.change(fake::Current());
    EXPECT_EQ(vanttest::Exchange(c.command), c.expected);
}

const std::string kOfficeJobs = AllJobs(12, "a document name of 20", 1, 1234, "Unknown") +
                                AllJobs(7, "<untitled>", 2, 99, "Error");
const std::string kQueues = kQueueHead + F("%10s\t%5u\t%8s\t%10s\t%8s\n", "OFFICE", 3u, "LASER", "LASERJET4P", "Idle") +
                            F("%10s\t%5u\t%8s\t%10s\t%8s\n", "BACK", 1u, "", "", "Paused") + "\n\n";

// A request matches a queue's name or its whole destinations string, without case. Listed
// identifiers are read loosely: leading digits count, modulo 65536, so 12abc is job 12, as are
// 65548 - 65536 and -65524 + 65536, and the token is echoed as sent. The word abc, the vanished 40
// and the absent 99 give no line. A carriage return spoils a queue name but not a number.
const Case kStatus[] = {
    {"QueueByName", nullptr, "\3OFFICE\n", kJobHead + kOfficeJobs},
    {"QueueNameIgnoringCase", nullptr, "\3office\n", kJobHead + kOfficeJobs},
    {"QueueByDestination", nullptr, "\3LPT1\n", kJobHead + kOfficeJobs},
    {"DestinationIgnoringCase", nullptr, "\3lpt2\n", kJobHead + AllJobs(30, "<untitled>", 1, 5, "Deleted")},
    {"FirstQueueOfADestinationWins",
     [](fake::Spooler& s) { s.queues[1].destinations = "LPT1"; }, "\3LPT1\n", kJobHead + kOfficeJobs},
    {"AWholeDestinationsStringOnly",
     [](fake::Spooler& s) { s.queues[0].destinations = "LPT1,LPT3"; }, "\3LPT1\n", kJobHead},
    {"UnknownQueue", nullptr, "\3NOPE\n", kJobHead},
    {"CarriageReturnOnTheQueueName", nullptr, "\3OFFICE\r\n", kJobHead},
    {"NoQueueToken", nullptr, "\3\n", kJobHead},
    {"ListedIdentifiers", nullptr, "\3OFFICE 12abc abc 30 40 99\n",
     kJobHead + Listed("12abc", "a document name of 20", 1, 1234, "Unknown") +
         Listed("30", "<untitled>", 1, 5, "Deleted")},
    {"ListedIdentifiersWhateverTheQueue", nullptr, "\3NOPE\t7\n", kJobHead + Listed("7", "<untitled>", 2, 99, "Error")},
    {"ListedIdentifiersModulo65536", nullptr, "\3OFFICE 65548 -65524\n",
     kJobHead + Listed("65548", "a document name of 20", 1, 1234, "Unknown") +
         Listed("-65524", "a document name of 20", 1, 1234, "Unknown")},
    {"LastIdentifierBeforeACarriageReturn", nullptr, "\3OFFICE 7\r\n",
     kJobHead + Listed("7\r", "<untitled>", 2, 99, "Error")},
    {"LongQueueTable", nullptr, "\4OFFICE\n", kQueues + kJobHead + kOfficeJobs},
    {"LongWithNoQueues", [](fake::Spooler& s) { s.queues.clear(); }, "\4OFFICE\n",
     kQueueHead + "\n\n" + kJobHead},
    {"LongWithListedIdentifiers", nullptr, "\4X 30\n", kQueues + kJobHead + Listed("30", "<untitled>", 1, 5, "Deleted")},
    {"ANegativeIdentifierInTheListing",
     [](fake::Spooler& s) {
         s.queues[0].jobs = {40000};
         s.jobs[40000] = s.jobs[12];
         // The copied record still says 12; without this its identifier would disagree with its
         // key.
         s.jobs[40000].id = 40000;
     },
     "\3OFFICE\n", kJobHead + AllJobs(40000 - 65536, "a document name of 20", 1, 1234, "Unknown")},
};
INSTANTIATE_TEST_SUITE_P(Status, Reports, testing::ValuesIn(kStatus), CaseName);

// Removal reads numbers strictly, unlike the listing: 12abc, +12 and 65537 are unknown, though a
// final carriage return is let through. An identifier the spooler does not know gets an unknown
// line, while job 40, which vanishes between the questions, gets none. The agent must match the
// owner, whole or with its host cut off, without case: joe@pc1 may remove job 30 of JOE. Naming a
// user chooses that user's jobs but gives no right to them: ann asking for joe's is refused.
const Case kRemoval[] = {
    {"ByTheOwner", nullptr, "\5OFFICE joe 12\n",
     kRemovalHead + Removal("12", "a document name of 20", 1, 1234, "-removed")},
    {"ByAnyoneElse", nullptr, "\5OFFICE joe 7\n",
     kRemovalHead + Removal("7", "<untitled>", 2, 99, "-remove failed") + Refused("the job is ann's, not joe's")},
    {"OwnerIgnoringCaseAndHost", nullptr, "\5OFFICE joe@pc1 30\n",
     kRemovalHead + Removal("30", "<untitled>", 1, 5, "-removed")},
    {"WholeAgentWithAHost", [](fake::Spooler& s) { s.jobs[12].owner = "joe@pc1"; }, "\5OFFICE JOE@PC1 12\n",
     kRemovalHead + Removal("12", "a document name of 20", 1, 1234, "-removed")},
    {"NoOwnerIsNamedByNoOne", [](fake::Spooler& s) { s.jobs[12].owner = std::nullopt; }, "\5OFFICE joe 12\n",
     kRemovalHead + Removal("12", "a document name of 20", 1, 1234, "-remove failed") + Refused("the job names no owner")},
    {"RefusedByTheSpooler", [](fake::Spooler& s) { s.undeletable = {12}; }, "\5OFFICE joe 12\n",
     kRemovalHead + Removal("12", "a document name of 20", 1, 1234, "-remove failed") +
         Refused("the spooler did not allow it")},
    {"StrictIdentifiers", nullptr, "\5OFFICE joe 99 65537 1x 12abc 0 -12 +12 12\r\n",
     kRemovalHead + Unknown("99") + Unknown("65537") + Unknown("1x") + Unknown("12abc") + Unknown("0") +
         Unknown("-12") + Unknown("+12") + Removal("12\r", "a document name of 20", 1, 1234, "-removed")},
    {"VanishedBetweenTheQuestions", nullptr, "\5OFFICE joe 40\n", kRemovalHead},
    {"NoIdentifiers", nullptr, "\5OFFICE joe\n", kRemovalHead},
    {"QueueAlone", nullptr, "\5OFFICE\n", kRemovalHead},
    {"QueuePlaysNoPart", nullptr, "\5NOPE ann 7\n", kRemovalHead + Removal("7", "<untitled>", 2, 99, "-removed")},
    // A user name, "all" or "-all" names jobs of the queue (by name or destination), shown by number.
    {"ByUserName", nullptr, "\5OFFICE joe joe\r\n",
     kRemovalHead + Removal("12", "a document name of 20", 1, 1234, "-removed")},
    {"AnotherUsersName", nullptr, "\5OFFICE ann joe\n",
     kRemovalHead + Removal("12", "a document name of 20", 1, 1234, "-remove failed") +
         Refused("the job is joe's, not ann's")},
    {"UserNameOnADestination", nullptr, "\5lpt2 joe@pc1 joe\n", kRemovalHead + Removal("30", "<untitled>", 1, 5, "-removed")},
    {"UserWithoutJobs", nullptr, "\5OFFICE bob bob\n", kRemovalHead},
    {"AllIsTheAgentsOwn", nullptr, "\5OFFICE ann all\n", kRemovalHead + Removal("7", "<untitled>", 2, 99, "-removed")},
    {"MinusAllLikewise", nullptr, "\5OFFICE joe -all\n",
     kRemovalHead + Removal("12", "a document name of 20", 1, 1234, "-removed")},
    {"RootIsNoOneWithoutAllowRemove", nullptr, "\5OFFICE root all joe 7\n",
     kRemovalHead + Refused("root removes every job only from an address in AllowRemove=") +
         Removal("12", "a document name of 20", 1, 1234, "-remove failed") + Refused(kNotRootsOf + "joe's, not root's" + kRootOnly) +
         Removal("7", "<untitled>", 2, 99, "-remove failed") + Refused(kNotRootsOf + "ann's, not root's" + kRootOnly)},
    // BSD's lprm run by root with "-" asks with the agent "-all": root's "all".
    {"BsdRootsMinusAllAgent", nullptr, "\5OFFICE -all\n",
     kRemovalHead + Refused("root removes every job only from an address in AllowRemove=")},
    {"UnknownQueue", nullptr, "\5NOPE joe joe all\n", kRemovalHead},
};
INSTANTIATE_TEST_SUITE_P(Removal, Reports, testing::ValuesIn(kRemoval), CaseName);

// What the failure table promises when the spooler, or one of its entry points, is missing.
const Case kDegraded[] = {
    {"NoLibraryLong", [](fake::Spooler& s) { s.present = false; }, "\4OFFICE\n", kJobHead},
    {"NoLibraryListed", [](fake::Spooler& s) { s.present = false; }, "\3OFFICE 12\n", kJobHead},
    {"NoLibraryRemoval", [](fake::Spooler& s) { s.present = false; }, "\5OFFICE joe 12 7\n",
     kRemovalHead + Unknown("12") + Unknown("7")},
    {"NoQueueEnumeration", [](fake::Spooler& s) { s.missing = {"DOSPRINTQENUM"}; }, "\4LPT1\n", kJobHead},
    {"NoQueueInfo", [](fake::Spooler& s) { s.missing = {"DOSPRINTQGETINFO"}; }, "\4OFFICE\n",
     kQueueHead + "\n\n" + kJobHead},
    {"NoJobEnumeration", [](fake::Spooler& s) { s.missing = {"DOSPRINTJOBENUM"}; }, "\3OFFICE 12\n",
     kJobHead + Listed("12", "a document name of 20", 1, 1234, "Unknown")},
    {"NoJobInfo", [](fake::Spooler& s) { s.missing = {"DOSPRINTJOBGETINFO"}; }, "\5OFFICE joe 12\n",
     kRemovalHead + Unknown("12")},
    {"NoJobDeletion", [](fake::Spooler& s) { s.missing = {"DOSPRINTJOBDEL"}; }, "\5OFFICE joe 12\n",
     kRemovalHead + Removal("12", "a document name of 20", 1, 1234, "-remove failed") +
         Refused("the spooler did not allow it")},
};
// A missing entry point costs its own part of the report, and the job or removal header still
// comes. Without the library the queue table is left out; without queue information it is there
// but empty. A listing drops a job it cannot ask about, whereas a removal calls it unknown.
INSTANTIATE_TEST_SUITE_P(Degraded, Reports, testing::ValuesIn(kDegraded), CaseName);

// vant's own jobs after the spooler's: for a device, or a queue whose destination it is; listed
// by number or owner; removed by number (whatever the queue named), by owner and with "all".
TEST(ReportOwnJobs, ListedForTheirDeviceAndItsQueueAndRemoved)
{
    vanttest::ResetSettings();
    Populate();
    vanttest::DeviceMachine machine;
    const unsigned letter = QueuedJobNumber(vanttest::LeaveFailedJob("joe", "letter.txt", "first job\n"));
    const unsigned notes = QueuedJobNumber(vanttest::LeaveFailedJob("ann", "notes.txt", "second\n"));
    const std::string head = reporttest::kOwnJobHead;
    auto line = [](unsigned number, const char* owner, const char* file, unsigned rank, unsigned size) {
        // The precision cuts the status to 40 characters, so the text ends at "the de". The time
        // is looked up by job number because it cannot be written into the test beforehand.
        return F("%6u\t%8s\t%15s\t%6u\t%8u\t%19s\t%12.40s\r\n", number, owner, file, rank, size,
                 vanttest::QueuedTimeOf(number).c_str(), "Failed: Error printing Data File: the device took no data for 60 s");
    };
    // Sizes are the octets of the contents: "first job" with its line feed is 10, "second" with
    // its own is 7.
    const std::string both = head + line(letter, "joe", "letter.txt", 1, 10) + line(notes, "ann", "notes.txt", 2, 7);
    EXPECT_EQ(vanttest::Exchange("\3OFFICE\n"), kJobHead + kOfficeJobs + both);
    EXPECT_EQ(vanttest::Exchange("\3lpt1\n"), kJobHead + kOfficeJobs + both);
    EXPECT_EQ(vanttest::Exchange("\4LPT1\n"), kQueues + kJobHead + kOfficeJobs + both);
    EXPECT_EQ(vanttest::Exchange("\3BACK\n"), kJobHead + AllJobs(30, "<untitled>", 1, 5, "Deleted"));
    // Ranks count the jobs shown: ann's job moves from 2 to 1 when joe's is left out. The removal
    // below still reports it with rank 2.
    EXPECT_EQ(vanttest::Exchange("\3LPT1 ann\n"), kJobHead + head + line(notes, "ann", "notes.txt", 1, 7))
        << "a listed owner";
    EXPECT_EQ(vanttest::Exchange("\3BACK ann\n"), kJobHead) << "a listed owner's jobs on another device";
    EXPECT_EQ(vanttest::Exchange("\3BACK " + std::to_string(letter) + "\n"),
              kJobHead + head + line(letter, "joe", "letter.txt", 1, 10))
        << "a listed number, whatever the queue";

    const std::string token = std::to_string(letter);
    // A refusal leaves the job in place; the removal by joe further down depends on that.
    EXPECT_EQ(vanttest::Exchange("\5BACK ann " + token + "\n"),
              kRemovalHead + Removal(token.c_str(), "letter.txt", 1, 10, "-remove failed") +
                  Refused("the job is joe's, not ann's"));
    // One "all" covers both sources, the spooler's job 7 first and then vant's own.
    EXPECT_EQ(vanttest::Exchange("\5LPT1 ann all\n"),
              kRemovalHead + Removal("7", "<untitled>", 2, 99, "-removed") +
                  Removal(std::to_string(notes).c_str(), "notes.txt", 2, 7, "-removed"));
    EXPECT_EQ(vanttest::Exchange("\5BACK joe " + token + "\n"),
              kRemovalHead + Removal(token.c_str(), "letter.txt", 1, 10, "-removed"));
    EXPECT_EQ(vanttest::FilesIn(machine.Path("spool/queue")), 0);
    // With no job of vant's own left, their header goes too. Job 7 went with ann's "all".
    EXPECT_EQ(vanttest::Exchange("\3LPT1\n"), kJobHead + AllJobs(12, "a document name of 20", 1, 1234, "Unknown"));

    // What a client wrote reaches other users' terminals without its control characters.
    vanttest::LeaveFailedJob("e\x1b[2Jvil", "a\x07" "b", "x");
    const std::string shown = vanttest::Exchange("\3LPT1\n");
    // Both control characters become one question mark each, so the columns hold: e?[2Jvil fills
    // its 8 and a?b is padded to 15.
    EXPECT_NE(shown.find("\te?[2Jvil\t            a?b\t"), std::string::npos) << shown;
    EXPECT_EQ(shown.find_first_of("\x1b\x07"), std::string::npos);
}

TEST(ReportRemoval, OnlyTheNamedJobIsDeletedAndOthersStay)
{
    vanttest::ResetSettings();
    Populate();
    // Job 7 belongs to ann, 65548 would be 12 modulo 65536 but is not accepted as a number here,
    // and the second 12 is already gone, so a single deletion is left.
    vanttest::Exchange("\5OFFICE joe 7 12 65548 12\n");
    auto& spooler = fake::Current();
    EXPECT_EQ(spooler.deleted, std::vector<USHORT>({12}));
    EXPECT_EQ(spooler.jobs.count(7), 1u);
    EXPECT_EQ(spooler.jobs.count(12), 0u);
}

TEST(ReportLines, AreNeverCutWhateverTheirLength)
{
    vanttest::ResetSettings();
    Populate();
    const std::string document(600, 'D');
    const std::string printers(400, 'P');
    fake::Current().jobs[12].document = document;
    fake::Current().queues[0].printers = printers;
    // Read as 12, since the listing takes the leading digits, and echoed at its full 402
    // characters.
    const std::string token = "12" + std::string(400, 'x');
    EXPECT_EQ(vanttest::Exchange("\3OFFICE " + token + "\n"),
              kJobHead + Listed(token.c_str(), document.c_str(), 1, 1234, "Unknown"));
    std::string queues = vanttest::Exchange("\4OFFICE\n");
    // The printer text runs on for all 400 characters, while the driver beside it is still cut to
    // ten.
    EXPECT_NE(queues.find(F("%10s\t%5u\t%s\t%10s\t%8s\n", "OFFICE", 3u, printers.c_str(), "LASERJET4P", "Idle")),
              std::string::npos);
}

TEST(ReportRemoval, TheAgentIsKeptInTheJobRecord)
{
    Populate();
    JobQueueEntry Job = NewJob(ServerSettings {});
    // SendReport is called directly, without a connection handler around it, so that the job
    // record can be inspected afterwards. Nobody reads the other end; replies this short fit the
    // socket's buffer.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    SendReport(pair[0], Job, "\5OFFICE mallory@far.away.example.org.with.a.long.name 12\n");
    EXPECT_STREQ(Job.User, std::string("mallory@far.away.example.org.with.a.long.name").substr(0, 31).c_str());
    SendReport(pair[0], Job, "\3LPT1\n");
    EXPECT_STREQ(Job.Queue, "OFFICE");
    close(pair[0]);
    close(pair[1]);
}

// A client that sends a status request for a long queue and then stops reading: vant's sends
// time out once, the rest of the report is dropped, and the connection ends (it used to wait
// out the send timeout once per line). What arrived is the report's beginning, without holes.
TEST(ReportLines, AClientThatStopsReadingCostsOneTimeout)
{
    vanttest::ResetSettings();
    Populate();
    auto& office = fake::Current().queues[0];
    // 2000 lines of 58 octets make 116000, far more than the small send buffer set below, so the
    // server's sends must block.
    for (USHORT id = 1000; id < 3000; ++id) {
        office.jobs.push_back(id);
        fake::Current().jobs[id] = fake::Current().jobs[12];
        fake::Current().jobs[id].id = id;
    }
    // Taken with a reading client and before the limit is lowered, as the yardstick for the cut
    // report.
    const std::string full = vanttest::Exchange("\3OFFICE\n");
    ASSERT_GT(full.size(), 100000u);

    vanttest::TestSettings.idleTimeoutMs = 50;  // milliseconds: the send timeout of each line without the mend
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int small = 1;  // the least the kernel allows
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_EQ(send(pair[0], "\3OFFICE\n", 8, MSG_NOSIGNAL), 8);
    std::promise<void> done;
    std::thread server([&] {
        vant(pair[1], vanttest::TestSettings);
        done.set_value();
    });
    // 2000 sends timing out at 50 ms each would take 100 s, so ten seconds tell one timeout from
    // one per line.
    bool ended = done.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended)
        shutdown(pair[0], SHUT_RDWR);  // lets a server still sending end at once
    // Reading has to wait until the server has ended: earlier it would empty the buffer and let
    // the sends go on.
    server.join();
    EXPECT_TRUE(ended) << "vant waited out the send timeout line after line";
    std::string got = vanttest::ReadToEnd(pair[0]);
    close(pair[0]);
    EXPECT_LT(got.size(), full.size());
    // Being a prefix of the full report shows that nothing was sent after a dropped line.
    EXPECT_EQ(got, full.substr(0, got.size()));
}

TEST(ReportWords, StatusWordsInTheirOrder)
{
    // Combined bits test the precedence: 0x000C, which is 0x0004 and 0x0008, gives Complete before
    // Interv, 0x0110 gives Error before Destnopaper, and 0x8800 gives Destpenchg before Deleted.
    // Bits without a word, as in 0x7003, fall to Unknown.
    struct {
        USHORT status;
        const char* word;
    } jobs[] = {
        {0, "Unknown"},          {3, "Unknown"},         {0x7003, "Unknown"},      {0x0004, "Complete"},
        {0x000C, "Complete"},    {0x0008, "Interv"},     {0x0110, "Error"},        {0x0020, "Destoffline"},
        {0x0040, "Destpaused"},  {0x0080, "Notify"},     {0x0100, "Destnopaper"},  {0x0200, "Destformchg"},
        {0x0400, "Destcrtchg"},  {0x0800, "Destpenchg"}, {0x8000, "Deleted"},      {0x8800, "Destpenchg"},
    };
    for (const auto& row : jobs)
        EXPECT_STREQ(JobStatusWord(row.status), row.word) << row.status;
    EXPECT_STREQ(QueueStatusWord(0), "Idle");
    EXPECT_STREQ(QueueStatusWord(PRQ_PENDING), "Pending");
    EXPECT_STREQ(QueueStatusWord(PRQ_PAUSED), "Paused");
    EXPECT_STREQ(QueueStatusWord(PRQ_PAUSED | PRQ_PENDING), "Paused");
}

}  // namespace
