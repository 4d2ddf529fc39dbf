// The status page's parts in-process: what the server answers for each method and path, how
// client text is made safe for HTML and JSON, how Status= is read, and the page and JSON of a
// small set of facts.
#include <gtest/gtest.h>

#include "server/access.h"
#include "server/destination.h"
#include "server/jobcontrol.h"
#include "server/statusfacts.h"
#include "server/statusjson.h"
#include "server/statuspage.h"
#include "server/statusserver.h"
#include "server/webtext.h"
#include "server_support.h"
#include "spool_support.h"

namespace {

// The method is judged before the path: POST to "/nothing" is NotAllowed, not NotFound. Both are
// compared exactly, so "get" is no GET, and a trailing slash, a doubled slash or capitals make a
// path unknown.
TEST(StatusRoute, OnlyGetAndHeadOfItsPaths)
{
    struct Case {
        const char* method;
        const char* path;
        StatusResource answer;
    } cases[] = {
        {"GET", "/", StatusResource::Page},
        {"HEAD", "/", StatusResource::Page},
        {"GET", "/status.json", StatusResource::Json},
        {"HEAD", "/status.json", StatusResource::Json},
        {"GET", "/metrics", StatusResource::Metrics},
        {"GET", "/metrics/", StatusResource::NotFound},
        {"GET", "", StatusResource::NotFound},
        {"GET", "//", StatusResource::NotFound},
        {"GET", "/status.json/", StatusResource::NotFound},
        {"GET", "/STATUS.JSON", StatusResource::NotFound},
        {"POST", "/", StatusResource::NotAllowed},
        {"POST", "/nothing", StatusResource::NotAllowed},
        {"PUT", "/status.json", StatusResource::NotAllowed},
        {"OPTIONS", "/", StatusResource::NotAllowed},
        {"get", "/", StatusResource::NotAllowed},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StatusRoute(c.method, c.path), c.answer) << c.method << " " << c.path;
}

TEST(WebText, ClientTextIsTextInHtmlAndJson)
{
    // In the last row no octet belongs to valid UTF-8, so each is read as Latin-1: ed becomes c3
    // ad, a0 becomes c2 a0, and 80 is a C1 control and becomes "?". The literal before it is in
    // two pieces because a hex escape takes every hex digit that follows, and the 1 would join
    // \x9b.
    struct Case {
        std::string from;
        const char* html;
        const char* json;
    } cases[] = {
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;",
         R"("\u003cscript\u003ealert(1)\u003c/script\u003e")"},
        {"a\"b'c&d", "a&quot;b&#39;c&amp;d", R"("a\"b'c\u0026d")"},
        {"back\\slash", "back\\slash", R"("back\\slash")"},
        {"line\nfeed\ttab\x1b[2J", "line?feed?tab?[2J", R"("line?feed?tab?[2J")"},
        {"caf\xc3\xa9", "caf\xc3\xa9", "\"caf\xc3\xa9\""},           // UTF-8 kept
        {"caf\xe9", "caf\xc3\xa9", "\"caf\xc3\xa9\""},               // Latin-1 made UTF-8
        {"\xc2\x9b" "1m", "?1m", R"("?1m")"},                          // C1 control in UTF-8
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0?", "\"\xc3\xad\xc2\xa0?\""},  // a surrogate is no UTF-8
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HtmlText(c.from), c.html) << c.from;
        EXPECT_EQ(JsonString(c.from), c.json) << c.from;
    }
}

// A port from 1 to 65535 is required, brackets go with IPv6 and with nothing else, and host names
// are refused. Blanks around the setting are dropped, but a second address after the first refuses
// the whole text.
TEST(StatusSetting, AddressWithPort)
{
    struct Case {
        const char* text;
        const char* address;  // as AddressPortText gives it; null: refused
    } cases[] = {
        {"127.0.0.1:8515", "127.0.0.1:8515"},
        {" [::1]:631 ", "[::1]:631"},
        {"0.0.0.0:80", "0.0.0.0:80"},
        {"127.0.0.1", nullptr},
        {"127.0.0.1:0", nullptr},
        {"127.0.0.1:65536", nullptr},
        {"::1:8515", nullptr},
        {"[127.0.0.1]:80", nullptr},
        {"localhost:8515", nullptr},
        {"127.0.0.1:8515 ::1", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        // Accepted text is checked by writing the parsed address back. The "(refused)" stand-by
        // keeps an unexpected refusal from dereferencing an empty optional, so the row fails with
        // a readable message instead.
        std::optional<sock::Address> read = ParseAddressPort(c.text);
        if (c.address == nullptr)
            EXPECT_FALSE(read) << c.text;
        else
            EXPECT_EQ(read ? sock::AddressPortText(*read) : "(refused)", c.address) << c.text;
    }
}

TEST(StatusPageText, TimesAgesSizes)
{
    EXPECT_EQ(PageTime(0), "1970-01-01 00:00:00 UTC");
    EXPECT_EQ(PageTime(1798972991), "2027-01-03 10:43:11 UTC");
    // Ages are cut, not rounded (3599 s is still 59 min), and from an hour on show two units: 3900
    // s is 1 h 5 min. A negative age, from a time later than the look, is shown as 0 s.
    const std::pair<int64_t, const char*> ages[] = {{-5, "0 s"}, {59, "59 s"}, {60, "1 min"}, {3599, "59 min"},
                                                    {3600 + 300, "1 h 5 min"}, {2 * 86400 + 4 * 3600, "2 d 4 h"}};
    for (const auto& [seconds, text] : ages)
        EXPECT_EQ(PageAge(seconds), text);
    // Below 1024 the count is exact; above it the size has one decimal, 1536 / 1024 giving 1.5.
    // The last value needs the uint64_t, since 3 shifted by 40 does not fit an int.
    const std::pair<uint64_t, const char*> sizes[] = {{0, "0 B"}, {1023, "1023 B"}, {1536, "1.5 KiB"},
                                                      {20u << 20, "20.0 MiB"}, {uint64_t(3) << 40, "3.0 TiB"}};
    for (const auto& [octets, text] : sizes)
        EXPECT_EQ(PageSize(octets), text);
}

// A failed printer with its waiting jobs: the page and the JSON say the same, and a name that is
// markup stays text in both.
TEST(StatusDocuments, FailedPrinterWithWaitingJobs)
{
    // The facts are filled in by hand and every time is an offset from takenAt, so the expected
    // ages and times are exact and don't depend on the clock.
    StatusFacts facts;
    facts.takenAt = 1798972991;
    facts.host = "printhost";
    PrinterFact printer;
    printer.name = "LPT3";
    printer.destination = "/dev/usb/lp0";
    printer.state = PrinterCondition::Failing;
    printer.lastError = "printer LPT3 is not there";
    printer.lastErrorAt = facts.takenAt - 30;
    // Jobs() gives a counter that can be assigned. The two counts are set to agree with the two
    // jobs built below.
    printer.Jobs(JobState::Failed) = 1;
    printer.Jobs(JobState::Waiting) = 1;
    facts.printers.push_back(printer);
    JobFact failed {100001, "LPT3", "<b>eve</b>", "<script>alert(1)</script>", 9, JobState::Failed,
                    "printer LPT3 is not there", facts.takenAt - 90, facts.takenAt - 30};
    // The closing 0 is the time of the last change; as no change happened, the JSON must give it
    // as null rather than as 1970.
    JobFact waiting {100002, "LPT3", "bob", "report.txt", 2048, JobState::Waiting, "", facts.takenAt - 60, 0};
    facts.jobs = {failed, waiting};
    PrinterCounts counts;
    counts.printer = "LPT3";
    counts.received = 104;
    counts.printed = 100;
    counts.failed = 1;
    counts.octets = 100 * 1024;
    // The refusals are indexed by reason. The page shows their sum and the reasons that occurred,
    // "3 (access 2, no_room 1)", while the JSON lists every reason, zeros included.
    counts.refused[static_cast<size_t>(Refusal::Access)] = 2;
    counts.refused[static_cast<size_t>(Refusal::NoRoom)] = 1;
    facts.counters = {counts};

    const std::string page = StatusPage(facts);
    // This searches the whole page, so it holds only while the page has no script element of its
    // own; the same goes for <b> below.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_NE(page.find("<td>&lt;b&gt;eve&lt;/b&gt;</td><td>&lt;script&gt;alert(1)&lt;/script&gt;</td>"), std::string::npos)
        << page;
    EXPECT_NE(page.find("<td class=\"failing\">failing</td>"), std::string::npos) << page;
    // The error was noted 30 s before the look at 10:43:11, hence 10:42:41.
    EXPECT_NE(page.find("printer LPT3 is not there (2027-01-03 10:42:41 UTC)"), std::string::npos) << page;
    EXPECT_NE(page.find("<td class=\"n\">2.0 KiB</td><td class=\"n\">1 min</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"10\">"), std::string::npos);
    EXPECT_NE(page.find("<tr><td>LPT3</td><td class=\"n\">104</td><td class=\"n\">100</td><td class=\"n\">1</td>"
                        "<td class=\"n\">3 (access 2, no_room 1)</td><td class=\"n\">100.0 KiB</td></tr>"),
              std::string::npos)
        << page;

    const std::string json = StatusJson(facts);
    EXPECT_EQ(json.find('<'), std::string::npos);
    EXPECT_NE(json.find(R"("schema":"vant-status","version":1)"), std::string::npos) << json;
    // A failing printer still accepts jobs: the state and "accepting" are separate facts.
    EXPECT_NE(json.find(R"("state":"failing","accepting":true,"stateReason":"",)"
                        R"("lastError":{"text":"printer LPT3 is not there","at":1798972961},)"
                        R"("jobs":{"waiting":1,"printing":0,"held":0,"failed":1,"in-cups":0,"printed":0}})"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(R"({"number":100002,"printer":"LPT3","state":"waiting","owner":"bob","name":"report.txt",)"
                        R"("size":2048,"queuedAt":1798972931,"ageSeconds":60,"changedAt":null,"reason":""})"),
              std::string::npos)
        << json;
    // The line break stands in an ordinary literal between the raw ones, because a raw literal
    // would keep \n as two characters.
    EXPECT_NE(json.find(R"("counters":[)" "\n  "
                        R"({"printer":"LPT3","received":104,"printed":100,"failed":1,"refused":{"access":2,"unknown_printer":0,)"
                        R"("not_ready":0,"rejected":0,"no_room":1,"spool_folder":0,"no_worker":0,"bad_request":0},)"
                        R"("octetsPrinted":102400})"),
              std::string::npos)
        << json;
}

// A deep queue: the page lists the oldest jobs and says how many more the JSON has.
TEST(StatusDocuments, PageListsAtMostItsRows)
{
    StatusFacts facts;
    // Names count from 0, so the last row shown is kPageJobRows - 1 and the two jobs left over are
    // kPageJobRows and kPageJobRows + 1.
    for (unsigned n = 0; n < kPageJobRows + 2; ++n)
        facts.jobs.push_back(JobFact {100001 + n, "LPT1", "bob", "job" + std::to_string(n), 1, JobState::Waiting, "", 0, 0});
    const std::string page = StatusPage(facts);
    // The closing </td> is part of the search so that a shorter number can't match the start of a
    // longer one.
    EXPECT_NE(page.find("<td>job" + std::to_string(kPageJobRows - 1) + "</td>"), std::string::npos);
    EXPECT_EQ(page.find("<td>job" + std::to_string(kPageJobRows) + "</td>"), std::string::npos);
    EXPECT_NE(page.find("<p>And 2 more jobs, queued later"), std::string::npos);
    EXPECT_NE(StatusJson(facts).find("\"name\":\"job" + std::to_string(kPageJobRows + 1) + "\""), std::string::npos);
}

// One look gathers the facts of the queue and the printers' states from disk: a failed printer
// with its waiting job and its last error, a stopped printer with a held job, an idle one that
// keeps the error it had last.
TEST(StatusFactsGathered, FromTheQueueAndThePrintersStates)
{
    // This must come first: it points ETC at the temporary folder, whose kest.ini names the spool
    // the calls below work in.
    vanttest::DeviceMachine machine("LPT3=out/missing/lpt3.dev\n");
    vanttest::LeaveFailedJob("alice", "a.txt", "twelve octet", "LPT3");
    const std::string waiting = vanttest::LeaveFailedJob("bob", "b.txt", "x", "LPT3");
    std::string held = vanttest::LeaveFailedJob("carol", "c.txt", "x", "LPT2");
    // Every job was left failed; clearing two of them leaves alice's failed and bob's waiting, and
    // lets carol's be held next.
    for (const std::string& path : {waiting, held}) {
        JobQueueEntry job;
        ASSERT_TRUE(LoadQueuedJob(path, ServerSettings {}, job));
        ClearJobFailure(job);
    }
    JobSelection carol;
    carol.users = {"carol"};
    EXPECT_TRUE(HoldJobs(carol, true, "admin").Done());
    // Here true stops the printer, as the Stopped state expected below shows.
    EXPECT_TRUE(SetPrinting("LPT2", true, "admin", "paper jam").Done());
    // The error is filed under the destination's key, not the printer's name. LPT1 has no jobs, so
    // it must come out idle and still show this error.
    NotePrinterError(DestinationKey("LPT1"), "an error of long ago");

    const StatusFacts facts = GatherStatusFacts();
    EXPECT_EQ(facts.problem, "");
    // An assertion that ends the test, since the next lines index three printers. LPT1 is listed
    // although it has no job.
    ASSERT_EQ(facts.printers.size(), 3u);
    const PrinterFact& lpt1 = facts.printers[0];
    const PrinterFact& lpt2 = facts.printers[1];
    const PrinterFact& lpt3 = facts.printers[2];
    EXPECT_EQ(lpt1.state, PrinterCondition::Idle);
    EXPECT_EQ(lpt1.lastError, "an error of long ago");
    EXPECT_EQ(lpt2.state, PrinterCondition::Stopped);
    EXPECT_NE(lpt2.stateReason.find("paper jam"), std::string::npos) << lpt2.stateReason;
    EXPECT_EQ(lpt2.Jobs(JobState::Held), 1u);
    EXPECT_EQ(lpt3.state, PrinterCondition::Failing);
    EXPECT_EQ(lpt3.Jobs(JobState::Failed), 1u);
    EXPECT_EQ(lpt3.Jobs(JobState::Waiting), 1u);
    // The text LeaveFailedJob noted stays the printer's last error even though the failure of
    // bob's job, the later of the two, was cleared.
    EXPECT_EQ(lpt3.lastError, "Error printing Data File: the device took no data for 60 s");
    EXPECT_NE(lpt3.lastErrorAt, 0);

    ASSERT_EQ(facts.jobs.size(), 3u);
    // Jobs come in the order they were queued, across printers: two for LPT3, then carol's for
    // LPT2.
    const JobState states[] = {JobState::Failed, JobState::Waiting, JobState::Held};
    const char* owners[] = {"alice", "bob", "carol"};
    for (size_t i = 0; i < facts.jobs.size(); ++i) {
        EXPECT_EQ(facts.jobs[i].state, states[i]) << i;
        EXPECT_EQ(facts.jobs[i].owner, owners[i]);
        // The queue times come from the real clock, so only a bound of 60 s is checked.
        EXPECT_LE(facts.takenAt - facts.jobs[i].queuedAt, 60) << "queued a moment ago";
    }
    EXPECT_EQ(facts.jobs[0].size, 12u);
    EXPECT_EQ(facts.jobs[0].name, "a.txt");
}

}  // namespace
