// Reading control files into the job record, the built-in banner's frame, banner templates,
// and the console's treatment of text from peers.
#include <gtest/gtest.h>

#include <cstring>

#include "server/banner.h"
#include "server/messages.h"
#include "server/job.h"
#include "server/parse.h"
#include "server_support.h"

namespace {

// The expected values hold what the job's fields keep, control characters included; replacing
// those is left to the console line.
struct Fields {
    std::string host, user, filename, banneruser, jobclass, jobname, dataname;
    // Set by an l line in the control file; an f line, as in the example job and the cut values,
    // leaves it false.
    bool literal = false;
};

struct ParseCase {
    const char* what;
    // Two entries show which values survive: of "Hpc1, Pjoe, None" and then "Ntwo, Pann", the host
    // pc1 stays while user and file name are replaced.
    std::vector<std::string> controlfiles;  // received one after another into the same job
    Fields fields;
    std::string console;  // the line of the job received as 100001 for LPT1
};

// Longer than the largest field cut below (131 octets), so one value serves the limits of 31, 99
// and 131 octets.
const std::string kLong(150, 'x');

// A missing N line leaves FileName empty and only the console line says <untitled>. A missing P
// line gives an empty user, hence "from @xxx". Where a hex escape is followed by a letter from a
// to f, the literal is split ("\x07" "bell"), because the compiler would otherwise read the b and
// e as further hex digits.
const ParseCase kParses[] = {
    {"example job", {vanttest::kExampleControl},
     {"pc1", "joe", "letter.txt", "joe", "", "report", "dfA001pc1", false},
     "Print request from joe@pc1 for file letter.txt received: job 100001 for LPT1, 0 octets.\n"},
    {"values are whole lines", {"HMy Host\nPJoe Doe\nJMonthly sales\nNMy Letter\nCA B\nLJoe D\nldf A\n"},
     {"My Host", "Joe Doe", "My Letter", "Joe D", "A B", "Monthly sales", "df A", true},
     "Print request from Joe Doe@My Host for file My Letter received: job 100001 for LPT1, 0 octets.\n"},
    {"values are cut to their fields", {"H" + kLong + "\nJ" + kLong + "\nN" + kLong + "\nf" + kLong + "\n"},
     {std::string(31, 'x'), "", std::string(131, 'x'), "", "", std::string(99, 'x'), std::string(31, 'x'), false},
     "Print request from @" + std::string(31, 'x') + " for file " + std::string(131, 'x') + " received: job 100001 for LPT1, 0 octets.\n"},
    {"no N line, ignored letters, last line without LF", {"Tt\nUdfA\nMjoe\npdfA\nHpc2\nPann"},
     {"pc2", "ann", "", "", "", "", "", false}, "Print request from ann@pc2 for file <untitled> received: job 100001 for LPT1, 0 octets.\n"},
    {"a second control file overrides the first", {"Hpc1\nPjoe\nNone\n", "Ntwo\nPann\n"},
     {"pc1", "ann", "two", "", "", "", "", false}, "Print request from ann@pc1 for file two received: job 100001 for LPT1, 0 octets.\n"},
    {"beyond 65535 octets", {std::string(70000, '\n') + "Hfar\nPaway\n"},
     {"far", "away", "", "", "", "", "", false}, "Print request from away@far for file <untitled> received: job 100001 for LPT1, 0 octets.\n"},
    {"control characters on the console", {"H\x1b[2Jpc\nPjoe\rx\nN\x07" "bell\x7f\n"},
     {"\x1b[2Jpc", "joe\rx", "\x07" "bell\x7f", "", "", "", "", false},
     "Print request from joe?x@?[2Jpc for file ?bell? received: job 100001 for LPT1, 0 octets.\n"},
};

// GoogleTest finds this overload through the type's namespace, so it must stay beside ParseCase;
// without it a failing case would be shown as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.what;
}

class Parse : public testing::TestWithParam<ParseCase> {};

TEST_P(Parse, FieldsAndConsoleLine)
{
    const ParseCase& c = GetParam();
    // Made once per case and not per control file, so the second file meets the values the first
    // one left.
    JobQueueEntry job = NewJob(ServerSettings {});
    std::string console;
    for (const std::string& control : c.controlfiles) {
        // The text arrives in pieces of at most 1000 octets, so the parser must read across
        // pieces. The 70011 octets of the long case make 71 pieces, the last one holding just the
        // H and P lines.
        for (size_t at = 0; at < control.size(); at += 1000) {
            size_t n = std::min<size_t>(1000, control.size() - at);
            job.ControlFile.Chain.Append(std::string_view(control.data() + at, n));
        }
        job.ControlFile.Size = control.size();  // the latest file's count only
        ParseControlFile(job);
    }
    // The queue's name is no part of the control files, so it is set by hand for the "for LPT1" of
    // the console line.
    CopyField(job.Queue, std::string("LPT1"));
    // Capturing starts after the parsing, so the comparison covers AnnounceReceivedJob's output
    // alone.
    testing::internal::CaptureStdout();
    AnnounceReceivedJob(job, 100001);
    console = testing::internal::GetCapturedStdout();
    // The fields are compared as zero-ended text, so a value cut to 31 octets must also have its
    // closing zero in place.
    EXPECT_EQ(job.Host, c.fields.host);
    EXPECT_EQ(job.User, c.fields.user);
    EXPECT_EQ(job.FileName, c.fields.filename);
    EXPECT_EQ(job.Banner.User, c.fields.banneruser);
    EXPECT_EQ(job.Banner.Class, c.fields.jobclass);
    EXPECT_EQ(job.Banner.JobName, c.fields.jobname);
    EXPECT_EQ(job.DataFile.Name, c.fields.dataname);
    EXPECT_EQ((job.Flags & kLiteralFlag) != 0, c.fields.literal);
    EXPECT_EQ(console, c.console);
}

INSTANTIATE_TEST_SUITE_P(Server, Parse, testing::ValuesIn(kParses));

// TEST uses a plain testing::Test here, not the fixture Parse; the parameterised suite is
// registered as Server/Parse, so the names do not clash.
TEST(Parse, EmptyChainIsLeftAlone)
{
    JobQueueEntry job = NewJob(ServerSettings {});
    testing::internal::CaptureStdout();
    ParseControlFile(job);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(BuiltInBanner, FrameOfElevenLinesSpellingVantBanner)
{
    std::string banner(Banner, kBannerLength);
    // Equal lengths mean that no zero octet lies within the text and that one follows it directly.
    ASSERT_EQ(std::strlen(Banner), kBannerLength);
    std::vector<std::string> lines;
    // A line is 78 octets and its LF, hence steps of 79; eleven lines make 869 octets.
    for (size_t at = 0; at < banner.size(); at += 79) {
        ASSERT_EQ(banner[at + 78], '\n');
        lines.push_back(banner.substr(at, 78));
    }
    ASSERT_EQ(lines.size(), 11u);
    const std::string edge = "/" + std::string(76, '*') + "/";
    // Two full rows of asterisks close the frame at the top and two at the bottom; rows 2 and 8
    // are blank inside it, which leaves rows 3 to 7 for the drawing.
    for (int n : {0, 1, 9, 10})
        EXPECT_EQ(lines[n], edge);
    std::string letters;  // the letters each column of the drawing is made of, left to right
    for (int n = 2; n <= 8; ++n) {
        EXPECT_EQ(lines[n].substr(0, 4), "/***");
        EXPECT_EQ(lines[n].substr(74), "***/");
        // 4 octets of frame, 70 of drawing and 4 of frame make up the 78.
        std::string field = lines[n].substr(4, 70);
        if (n == 2 || n == 8) {
            EXPECT_EQ(field, std::string(70, ' '));
            continue;
        }
        EXPECT_EQ(field.substr(0, 6), std::string(6, ' ')) << "the drawing begins in the seventh column";
        EXPECT_EQ(field.find_first_not_of(" VANTBER"), std::string::npos);
    }
    // Reading the drawing's columns: each letter is drawn with its own capital, in order.
    for (size_t col = 0; col < 70; ++col) {
        // Stays a space when the column is blank in the five rows, so gaps between letters add
        // nothing to the result.
        char seen = ' ';
        for (int n = 3; n <= 7; ++n)
            if (lines[n][4 + col] != ' ')
                seen = lines[n][4 + col];
        // A letter is several columns wide and counts once while it repeats. That also merges
        // neighbouring equal letters, so the ten letters of VANT BANNER come out as nine.
        if (seen != ' ' && (letters.empty() || letters.back() != seen))
            letters += seen;
    }
    EXPECT_EQ(letters, "VANTBANER") << "VANT BANNER, the two Ns of BANNER side by side";
}

struct TemplateCase {
    const char* what;
    std::string chunk;  // one read of the template
    std::string out;
};

// After a percent sign that begins no placeholder, the rest of the chunk goes out as it is: "%X%
// %H%" keeps its %H%. The zero octet case gives its length of 5, since a string made from the bare
// literal would end at the zero.
const TemplateCase kTemplates[] = {
    {"placeholders", "Job %J% for %U%", "Job report for joe"},
    {"all four", "%H%|%U%|%J%|%C%", "pc1|joe|report|staff"},
    {"first percent sign is no placeholder", "Save 10% on %H%", "Save 10% on %H%"},
    {"unknown letter", "%X% %H%", "%X% %H%"},
    {"placeholders are case-sensitive", "%h%", "%h%"},
    {"placeholder at the very end", "ab%H%", "abpc1"},
    {"cut placeholder at the end", "ab%H", "ab%H"},
    {"percent sign as the last octet read", "abc%", "abc%"},
    {"lone percent sign", "%", "%"},
    {"zero octet ends the search", std::string("a\0%H%", 5), std::string("a\0%H%", 5)},
};

void PrintTo(const TemplateCase& c, std::ostream* os)
{
    *os << c.what;
}

class Template : public testing::TestWithParam<TemplateCase> {};

TEST_P(Template, Chunk)
{
    const TemplateCase& c = GetParam();
    JobQueueEntry job = NewJob(ServerSettings {});
    // Four different values, so a placeholder filled from the wrong field shows in the output.
    std::strcpy(job.Host, "pc1");
    std::strcpy(job.Banner.User, "joe");
    std::strcpy(job.Banner.JobName, "report");
    std::strcpy(job.Banner.Class, "staff");
    // Exactly the octets read and the zero behind them, so that a look beyond shows under ASan.
    std::vector<char> buffer(c.chunk.begin(), c.chunk.end());
    buffer.push_back('\0');
    std::string out;
    // The length passed leaves out the added zero. The output may come in several pieces, so the
    // callback appends, by length, which also keeps zero octets.
    CopyTemplateChunk(buffer.data(), static_cast<int>(c.chunk.size()), job,
                      [&out](const char* data, size_t len) { out.append(data, len); });
    EXPECT_EQ(out, c.out) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Server, Template, testing::ValuesIn(kTemplates));

TEST(Console, PeerTextCannotSteerTheTerminal)
{
    // ESC, CR, tab and DEL each become one question mark, and LF stays because it ends the
    // console's own lines. In the next check A0 stays, being just above the C1 range of 80 to 9F,
    // and so does a C2 with no octet behind it.
    EXPECT_EQ(ConsoleText("a\x1b[31mb\rc\td\x7f\n"), "a?[31mb?c?d?\n");
    // C1 controls: CSI as UTF-8 (C2 9B) and as one octet (9B); letters around them stay,
    // also those whose UTF-8 form holds octets of that range (U+0100 is C4 80).
    EXPECT_EQ(ConsoleText("\xc2\x9b" "2J|\x9b" "2J|\xc2\x85|\xc3\xa9\xc4\x80\xe2\x82\xac|\xa0\xc2"),
              "?2J|?2J|?|\xc3\xa9\xc4\x80\xe2\x82\xac|\xa0\xc2");
    testing::internal::CaptureStdout();
    // The replacement covers the arguments of vant_printf too: ESC ] 0 ; would otherwise set the
    // terminal's title.
    vant_printf("from %s\n", "\x1b]0;owned\x07");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "from ?]0;owned?\n");
}

}  // namespace
