// The control file the clients write, job numbers and base names.
#include <gtest/gtest.h>

#include "common/controlfile.h"

namespace {

// Checks the text composed from a set of control file fields, the splitting of such text into
// letter and value pairs, and the numbering of jobs. The sample fields feed the composing tests.
// The numbering tests pass clock milliseconds, a process number and a state object that links the
// calls of one run, so a fresh state stands for a fresh run.
ControlFileFields Example(DataFormat format)
{
    ControlFileFields fields;
    fields.host = "pc5";
    fields.user = "pc-user";
    fields.job = "REPORT.TXT";
    fields.jobclass = "192.0.2.7";
    fields.datafile = "d" + JobBaseName(42, "192.0.2.7");
    fields.format = format;
    return fields;
}

TEST(ControlFile, ExampleJobInEachFormat)
{
    const std::string head = "Hpc5\nPpc-user\nJREPORT.TXT\nC192.0.2.7\nLpc-user\n";
    const std::string tail = "Udfs042192.0.2.7\nNREPORT.TXT\n";
    struct Case {
        DataFormat format;
        std::string dataline;
    } cases[] = {
        {DataFormat::Text, "fdfs042192.0.2.7\n"},
        {DataFormat::Literal, "ldfs042192.0.2.7\n"},
        {DataFormat::Pr, "TREPORT.TXT\npdfs042192.0.2.7\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ComposeControlFile(Example(c.format)), head + c.dataline + tail);
}

TEST(ControlFile, ControlCharactersCannotAddLines)
{
    ControlFileFields fields = Example(DataFormat::Text);
    fields.job = "a\nPmallory\x1b[2J";
    fields.user = "u\r\n";
    std::string text = ComposeControlFile(fields);
    EXPECT_NE(text.find("Ja?Pmallory?[2J\n"), std::string::npos);
    EXPECT_NE(text.find("Pu??\n"), std::string::npos);
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    // Five head lines, one data line and two tail lines make eight; a newline let through from job
    // or user would raise the count.
    EXPECT_EQ(lines, 8u);
    EXPECT_EQ(WireText(std::string("x\x7fy\tz", 5)), "x?y?z");
}

TEST(ControlFile, ClockJobNumbersDifferByProcess)
{
    // The clock part is seconds / 4, offset by the process id.
    EXPECT_EQ(ClockJobNumber(4000, 0), 1);
    EXPECT_EQ(ClockJobNumber(4000, 10), 11);
    EXPECT_EQ(ClockJobNumber(4000, 915 + 10), 11);
    EXPECT_EQ(ClockJobNumber(914 * 4000, 1), 0) << "wraps at 915";
    // The clock wraps at 65536 seconds before the division.
    EXPECT_EQ(ClockJobNumber(65536u * 1000 + 8000, 0), 2);
    EXPECT_EQ(JobBaseName(7, "10.1.2.3"), "fs00710.1.2.3");
}

TEST(ControlFile, SplitsLinesByFirstCharacter)
{
    // The empty line yields no entry, and the last line counts without a closing newline.
    auto lines = SplitControlFile("JMonthly sales\nNMy Letter\n\nfdfA001pc1");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].letter, 'J');
    EXPECT_EQ(lines[0].value, "Monthly sales");
    EXPECT_EQ(lines[1].value, "My Letter");
    EXPECT_EQ(lines[2].letter, 'f');
    EXPECT_EQ(lines[2].value, "dfA001pc1");
}

}  // namespace

// A job forwarded to another server: every line as its client sent it, the data file named in
// the far end's form, the lines of a further data file (whose octets the first now carries)
// left out.
TEST(ControlFile, ForwardedJobsKeepTheirLines)
{
    const struct {
        const char* data;  // the first data file's name
        const char* base;  // the name the forwarded job takes
    } names[] = {
        {"dfA123pc1.example.com", "A123pc1.example.com"},
        {"dfB007pc1", "A007pc1"},
        {"dfs042127.0.0.1", "A042127.0.0.1"},
        {"data.txt", "A009relay"},
        {"dfA12pc1", "A009relay"},
        {"dfA123", "A009relay"},
        {"dfA123bad/host", "A009relay"},
    };
    for (const auto& n : names)
        EXPECT_EQ(ForwardBaseName(n.data, 9, "relay"), n.base) << n.data;
    EXPECT_EQ(ForwardBaseName("", 1234, "bad host"), "A234localhost");

    const std::string control = "Hpc1\nPjoe\nJreport\nCA\nLjoe\nldfA001pc1\nldfA001pc1\nldfB001pc1\n"
                                "UdfA001pc1\nUdfB001pc1\nNreport.pcl\nMx\n";
    EXPECT_EQ(FirstDataFile(control), "dfA001pc1");
    EXPECT_EQ(ForwardedControlFile(control, "A777relay"),
              "Hpc1\nPjoe\nJreport\nCA\nLjoe\nldfA777relay\nldfA777relay\nUdfA777relay\nNreport.pcl\nMx\n");
    EXPECT_EQ(FirstDataFile("Hpc1\nPjoe\n"), "");
}
