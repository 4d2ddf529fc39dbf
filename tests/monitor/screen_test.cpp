// The status screen drawn into a file: job rows by list and state, the error texts, the row
// limit with "(more...)", stale rows after a list shrinks, the redraw rate, and the message
// line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "monitor/screen.h"
#include "monitor/settings.h"
#include "monitor_support.h"
#include "submit/settings.h"

namespace {

// Draws the status screen into a temporary file and compares the bytes, escape sequences included,
// with the expected ones. The fixture points screenfd at that file and sets a screen of 25 rows
// and 80 columns, on which the row numbers in the expected texts rest. The drawing tests queue
// jobs with Add, call a status function and take the output with Drawn, which returns only what
// was added since its last call. Row, error and message texts are checked as returned strings, and
// the terminal size through a pseudo-terminal.
class Screen : public monitortest::MonitorTest {
protected:
    void SetUp() override
    {
        out = std::tmpfile();
        screenfd = fileno(out);
        detached = 0;
        ScreenInit = 0;
        ModeData.row = 25;
        ModeData.col = 80;
        // A waiting row shows the tries used, which is this number minus the job's Retries: 4 - 2
        // gives "pending(2)", and 4 - 4 gives no number.
        retries = 4;
    }
    void TearDown() override
    {
        // The file is closed last, because screenfd still names its descriptor while the base
        // class tears down.
        MonitorTest::TearDown();
        std::fclose(out);
    }
    // What was drawn since the last call.
    std::string Drawn()
    {
        std::string text;
        char buf[4096];
        ssize_t got;
        // pread takes its own offset, so reading does not move the position at which a plain write
        // to the same descriptor would continue.
        while ((got = pread(screenfd, buf, sizeof buf, static_cast<off_t>(readpos + text.size()))) > 0)
            text.append(buf, static_cast<size_t>(got));
        readpos += text.size();
        return text;
    }
    // The entry stays in the list; the returned pointer lets a test change its sizes and errors
    // afterwards. A null name leaves the job without one.
    KestQueueEntry* Add(KestListEntry** list, const char* name)
    {
        KestListEntry* node = AddJob(list, nullptr);
        if (name != nullptr)
            SetJobName(JobOf(node), name);
        return JobOf(node);
    }
    std::FILE* out = nullptr;
    size_t readpos = 0;
};

TEST_F(Screen, RowsByListAndState)
{
    KestListEntry* scratch = nullptr;
    struct Case {
        bool waiting;
        uint64_t size, printed;
        uint16_t left, error;
        const char* name;
        std::string row;
        bool streaming = false;  // its stream has the server's word to send the data
    };
    const Case cases[] = {
        {false, 2048, 0, 4, 0, "REPORT.TXT", "   REPORT.TXT  \t\t-spooling\t2048 bytes\033[K\n"},
        {false, 2048, 1024, 4, 0, "REPORT.TXT", "   REPORT.TXT  \t\t-printing\t1024 bytes\033[K\n"},
        {false, 10, 5, 4, 0x500, "A", "   A           \t\t-printing\t(couldn't contact server)\033[K\n"},
        {false, 10, 0, 4, 0x600, "A", "   A           \t\t-spooling\t(couldn't send to server)\033[K\n"},
        {true, 10, 0, 2, 0x500, "QUARTERLY-REPORT.TXT", "   QUARTERLY-RE\t\t-pending(2)\t(couldn't contact server)\033[K\n"},
        {true, 10, 0, 3, 0, nullptr, "               \t\t-pending(1)\t                \033[K\n"},
        {true, 10, 0, 4, 0x300, "B", "   B           \t\t-pending\t(out of sockets)\033[K\n"},
        {true, 10, 0, 4, 0, "B", "   B           \t\t-pending\033[K\n"},
        {true, 10, 7, 4, 0, "B", "   B           \t\t-printing\t7 bytes\033[K\n"},
        {true, 10, 0, 4, 0, "A\033[2JB", "   A?[2JB      \t\t-pending\033[K\n"},
        // Sent while captured: "-printing" from the server's word on, before the first octet.
        {false, 1000, 0, 4, 0, "LPT1-job1", "   LPT1-job1   \t\t-printing\t0 bytes\033[K\n", true},
    };
    for (const Case& c : cases) {
        KestQueueEntry* job = Add(&scratch, c.name);
        job->Size = c.size;
        job->SizePrinted = c.printed;
        job->Retries = c.left;
        job->Error = c.error;
        job->streamSending = c.streaming;
        EXPECT_EQ(JobRow(*job, c.waiting), c.row);
    }
    while (scratch != nullptr)
        JobPtr dropped(DelList(&scratch, scratch, nullptr));
}

TEST_F(Screen, ErrorTexts)
{
    // The high byte is the index of the text: 0x500 is index 5. Short texts are padded to 16
    // characters, longer ones are not cut.
    EXPECT_STREQ(ErrorText(0), "                ");
    EXPECT_STREQ(ErrorText(0x100), "(unknown host)  ");
    EXPECT_STREQ(ErrorText(0x400), "(out of ports)  ");
    EXPECT_STREQ(ErrorText(0x500), "(couldn't contact server)");
    EXPECT_STREQ(ErrorText(0x700), "(empty file)    ");
    EXPECT_STREQ(ErrorText(0x800), "(general error) ");
    // Index 15 has an empty text of its own, while its neighbours 14 and 16 below count as
    // unknown.
    EXPECT_STREQ(ErrorText(0xF00), "");
    for (uint16_t index : {9, 10, 14, 16, 0xFF})
        EXPECT_STREQ(ErrorText(static_cast<uint16_t>(index << 8)), "(unknown error) ") << index;
}

TEST_F(Screen, ThirtyJobsOnTwentyFiveRows)
{
    for (int i = 0; i < 10; ++i)
        Add(&Pending, ("P" + std::to_string(i)).c_str());
    for (int i = 0; i < 20; ++i)
        Add(&Printing, ("W" + std::to_string(i)).c_str());
    UpdateStatus();
    std::string text = Drawn();
    ASSERT_EQ(text.rfind("\033[2;1H\n", 0), 0u) << "the rows begin on row 3";
    size_t rows = 0;
    // A job row ends in an erase and a newline. Rows 3 to 24 hold 22 jobs, here P0 to P9 and W0 to
    // W11. The "(more...)" mark takes no row, as it is put at column 68 of row 24, beside the last
    // job.
    for (size_t at = text.find("\033[K\n"); at != std::string::npos; at = text.find("\033[K\n", at + 1))
        ++rows;
    EXPECT_EQ(rows, 22u);
    EXPECT_NE(text.find("   P0 "), std::string::npos);
    EXPECT_LT(text.find("   P9 "), text.find("   W0 ")) << "pending jobs first, oldest first";
    EXPECT_NE(text.find("   W11 "), std::string::npos);
    EXPECT_EQ(text.find("   W12 "), std::string::npos) << "the 23rd job has no row";
    EXPECT_NE(text.find("\033[24;68H(more...)\033[K"), std::string::npos);
    EXPECT_EQ(text.find("\033[25;"), std::string::npos) << "the last row stays free";

    // The list shrinks: the rows used before are blanked.
    monitortest::ClearLists(monitor);
    Add(&Printing, "ONLY");
    UpdateStatus();
    text = Drawn();
    EXPECT_NE(text.find("   ONLY "), std::string::npos);
    // The one job uses row 3, so blanking starts at row 4. On row 24 the erase from column 1 also
    // removes the old "(more...)" mark.
    EXPECT_NE(text.find("\033[4;1H\033[K"), std::string::npos);
    EXPECT_NE(text.find("\033[24;1H\033[K"), std::string::npos);
    EXPECT_EQ(text.find("(more...)"), std::string::npos);
}

TEST_F(Screen, EmptyPrintingListAfterFullPendingCountsAsMore)
{
    ModeData.row = 5;  // rows 3 and 4 for jobs
    Add(&Pending, "A");
    Add(&Pending, "B");
    // Two pending jobs fill both rows exactly, which alone brings no mark. It appears once the
    // Printing list holds a job that finds no row.
    UpdateStatus();
    EXPECT_EQ(Drawn().find("(more...)"), std::string::npos);
    Add(&Printing, "C");
    UpdateStatus();
    EXPECT_NE(Drawn().find("\033[4;68H(more...)"), std::string::npos);
}

TEST_F(Screen, MessageLine)
{
    // Control characters inside the text become blanks, the final newline too, so the cursor stays
    // on the message row.
    EXPECT_EQ(MessageLine("Unable to connect\n"), "\033[25;3H\033[1;31mERROR:\033[0;37m Unable to connect \033[K");
    EXPECT_EQ(MessageLine("a\rb\tc"), "\033[25;3H\033[1;31mERROR:\033[0;37m a b c\033[K");
    // "ERROR:" begins at column 3 and the text at column 10, so 70 characters end at column 79 of
    // 80.
    std::string longtext(300, 'x');
    EXPECT_EQ(MessageLine(longtext), "\033[25;3H\033[1;31mERROR:\033[0;37m " + std::string(70, 'x') + "\033[K")
        << "cut so that the line never wraps and scrolls the screen";
}

TEST_F(Screen, MessageShowsForASecondThenIsErased)
{
    nobeep = 1;
    kestwatch_printf("Unable to connect\n");
    // The message is drawn and erased within the one call, so the file already holds both parts
    // when it is read.
    EXPECT_EQ(Drawn(), "\033[25;3H\033[1;31mERROR:\033[0;37m Unable to connect \033[K\033[25;3H\033[K");
}

TEST_F(Screen, DetachedMessagesArePlainLines)
{
    detached = 1;
    testing::internal::CaptureStderr();
    kestwatch_printf("Server Error\n");
    kestwatch_printf(": %s", "Server cannot open or write to printer");
    kestwatch_printf("\n");
    // Only a newline at the very end of a message ends the line; one inside it becomes a blank.
    // Text passed in through %s is treated the same way, and its escape character turns into a
    // blank as well.
    kestwatch_printf("two\nlines\n");
    kestwatch_printf(": %s", "no\rpaper\f\033[2J\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Server Error\n: Server cannot open or write to printer\ntwo lines\n: no paper  [2J\n");
    UpdateStatus();
    EXPECT_EQ(Drawn(), "") << "nothing is drawn when detached";
}

TEST(Video, SizeOfTheTerminal)
{
    // A terminal on standard output that reports a size, and one that reports none (0 x 0,
    // as a fresh pseudo-terminal does), which counts as 25 rows of 80 columns.
    struct Case {
        unsigned short rows, cols;
        USHORT row, col;
    };
    const Case cases[] = {{30, 100, 30, 100}, {0, 0, 25, 80}};
    for (const Case& c : cases) {
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
        ASSERT_GE(terminal, 0);
        winsize size {};
        size.ws_row = c.rows;
        size.ws_col = c.cols;
        ASSERT_EQ(ioctl(terminal, TIOCSWINSZ, &size), 0);
        // Buffered test output is flushed first, or it could end up in the pseudo-terminal once
        // descriptor 1 is replaced.
        std::fflush(stdout);
        int saved = dup(STDOUT_FILENO);
        dup2(terminal, STDOUT_FILENO);
        VIOMODEINFO mode;
        mode.cb = 34;
        // The result is only stored here and checked after standard output is restored, so that a
        // failure message reaches the real output.
        USHORT rc = VioGetMode(&mode, 0);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        close(terminal);
        close(master);
        EXPECT_EQ(rc, NO_ERROR);
        EXPECT_EQ(mode.row, c.row) << c.rows;
        EXPECT_EQ(mode.col, c.col) << c.cols;
    }
}

// How many redraws `text` holds (each begins by placing the cursor on row 2).
int Redraws(const std::string& text)
{
    int n = 0;
    for (size_t at = text.find("\033[2;1H\n"); at != std::string::npos; at = text.find("\033[2;1H\n", at + 1))
        ++n;
    return n;
}

TEST_F(Screen, ProgressRedrawsAtMostTenTimesASecondStateChangesAlways)
{
    KestQueueEntry* job = Add(&Pending, "GROWING");
    UpdateStatus();
    EXPECT_EQ(Redraws(Drawn()), 1);
    // Packets stored in quick succession: none is drawn within the interval, and the size
    // waits for the next redraw.
    for (int packet = 1; packet <= 50; ++packet) {
        // The last packet leaves 50 * 1020 = 51000 octets, the size looked for further down.
        job->Size = static_cast<uint64_t>(packet) * 1020;
        RefreshStatus(monitor);
    }
    EXPECT_EQ(Redraws(Drawn()), 0);
    // A change of state is drawn at once, whatever the interval.
    UpdateStatus();
    // The second call follows at once and must still draw, which shows that UpdateStatus does not
    // wait for the interval.
    UpdateStatus();
    EXPECT_EQ(Redraws(Drawn()), 2);
    // Progress left out is owed: drawn once by the idle look after the interval, not before.
    RefreshStatus(monitor);
    CatchUpStatus(monitor);
    EXPECT_EQ(Redraws(Drawn()), 0);
    // The extra 20 ms put the next look clearly past the interval.
    std::this_thread::sleep_for(std::chrono::milliseconds(kRedrawIntervalMs + 20));
    CatchUpStatus(monitor);
    std::string drawn = Drawn();
    EXPECT_EQ(Redraws(drawn), 1);
    EXPECT_NE(drawn.find("51000 bytes"), std::string::npos) << "the last size stored";
    CatchUpStatus(monitor);
    EXPECT_EQ(Redraws(Drawn()), 0) << "nothing owed any more";
    // Progress after the interval is drawn at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(kRedrawIntervalMs + 20));
    // Nothing is owed at this point, so the redraw comes from RefreshStatus itself, without
    // CatchUpStatus.
    RefreshStatus(monitor);
    EXPECT_EQ(Redraws(Drawn()), 1);
}

}  // namespace
