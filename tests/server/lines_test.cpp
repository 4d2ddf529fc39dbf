// Reading lines from a connection, and the block chains that hold a received file.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "server/getcommand.h"
#include "server/job.h"
#include "server_support.h"

namespace {

struct LineCase {
    const char* what;
    std::string sent;     // what the peer sends before it closes
    uint16_t len;
    // What GetCommand returns: `len` less the octets stored, so 6 octets with len 512 give 506.
    // One octet is kept back for the NUL, so a full buffer gives 1, which leaves 0 for a peer that
    // closed before the LF and -1 for a failed receive.
    int result;
    // An LF that was read is kept at the end of the line; a line cut for length has none.
    std::string line;     // the line read (without its terminator)
    std::string left;     // what stays in the connection
};

// The two cases with len 256 stand on either side of the limit: 254 octets and the LF just fit in
// 255, while with 255 octets the LF stays behind in the connection.
const LineCase kLines[] = {
    {"whole line", "\2LPT1\nrest", 512, 512 - 6, "\2LPT1\n", "rest"},
    {"empty line", "\n", 512, 511, "\n", ""},
    {"line of len - 2 and its LF", std::string(254, 'a') + "\nx", 256, 1, std::string(254, 'a') + "\n", "x"},
    {"line of len - 1 is cut", std::string(255, 'a') + "\n", 256, 1, std::string(255, 'a'), "\n"},
    {"600 octets with len 512", std::string(600, 'b'), 512, 1, std::string(511, 'b'), std::string(89, 'b')},
    {"closed before the LF", "\2LPT1", 512, 0, "", ""},
    {"closed at once", "", 512, 0, "", ""},
    {"CR is an ordinary octet", "\2LPT1\r\n", 512, 512 - 7, "\2LPT1\r\n", ""},
};

class Lines : public testing::TestWithParam<LineCase> {};

TEST_P(Lines, ReadAndLeftOver)
{
    const LineCase& c = GetParam();
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_EQ(::write(pair[0], c.sent.data(), c.sent.size()), static_cast<ssize_t>(c.sent.size()));
    ::shutdown(pair[0], SHUT_WR);
    // Filled with a nonzero octet, so that the NUL checked below can only have been written by
    // GetCommand.
    std::vector<char> line(c.len + 8, '\x7f');
    EXPECT_EQ(GetCommand(pair[1], line.data(), c.len, '\n'), c.result) << c.what;
    if (c.result > 0) {
        EXPECT_EQ(std::string(line.data()), c.line) << c.what;
        EXPECT_EQ(line[c.line.size()], '\0');
    }
    // Shows that nothing past the line was consumed: what follows it belongs to the next read.
    EXPECT_EQ(vanttest::ReadToEnd(pair[1], 1000), c.left) << c.what;
    ::close(pair[0]);
    ::close(pair[1]);
}

INSTANTIATE_TEST_SUITE_P(Server, Lines, testing::ValuesIn(kLines));

// GoogleTest finds this by argument-dependent lookup, so it must stay in LineCase's namespace; a
// case is then shown by its description instead of its raw octets.
void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.what;
}

TEST(Lines, FailedReceiveIsMinusOne)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // 50 ms. The other end stays open, so the read ends by this time-out and not by end of stream,
    // which would give 0.
    timeval brief {0, 50 * 1000};
    ::setsockopt(pair[1], SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief);
    ASSERT_EQ(::write(pair[0], "\2LP", 3), 3);
    char line[512];
    EXPECT_EQ(GetCommand(pair[1], line, sizeof line, '\n'), -1) << "a time-out is a failed receive";
    ::close(pair[0]);
    ::close(pair[1]);
}

// The blocks of a chain, oldest first, as strings.
std::vector<std::string> Blocks(const FileQueueEntry& file)
{
    std::vector<std::string> blocks;
    file.Chain.ForEachBlock([&blocks](std::string_view block) {
        blocks.emplace_back(block);
        return true;
    });
    return blocks;
}

// Letters in rotation, starting `from` places into the alphabet. 1024 is no multiple of 26, so
// successive full blocks start with different letters ('a', 'k', 'u') and a swapped pair would
// show.
std::string Pattern(size_t n, size_t from = 0)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>('a' + (from + i) % 26);
    return s;
}

TEST(Chains, BlocksFillInArrivalOrder)
{
    // A copy first fills the last block. With three pieces of 700, the second puts 324 octets in
    // the first block and 376 in a new one; the third adds 648 there and leaves 52 for the last.
    struct {
        std::vector<size_t> pieces;  // sizes of successive copies
        std::vector<size_t> blocks;  // expected block sizes, oldest first
    } cases[] = {
        {{1024}, {1024}},
        {{1025}, {1024, 1}},
        {{700, 700, 700}, {1024, 1024, 52}},
        {{2100}, {1024, 1024, 52}},
        {{1, 1023, 1}, {1024, 1}},
        {{3000, 48}, {1024, 1024, 1000}},
    };
    for (const auto& c : cases) {
        JobQueueEntry job = NewJob(ServerSettings {});
        std::string all;
        for (size_t piece : c.pieces) {
            std::string bytes = Pattern(piece, all.size());
            job.ControlFile.Chain.Append(bytes);
            all += bytes;
        }
        std::vector<std::string> blocks = Blocks(job.ControlFile);
        // Stops the test on a mismatch, since the loop below indexes both lists by the same count.
        ASSERT_EQ(blocks.size(), c.blocks.size());
        std::string joined;
        for (size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i].size(), c.blocks[i]);
            joined += blocks[i];
        }
        EXPECT_EQ(joined, all);
        EXPECT_EQ(job.ControlFile.Chain.Block(job.ControlFile.Chain.BlockCount() - 1).size(), c.blocks.back());
        EXPECT_EQ(job.ControlFile.Chain.Size(), all.size());
        EXPECT_EQ(job.ControlFile.Chain.BlockCount(), c.blocks.size());
        job.ControlFile.Chain.Clear();
        EXPECT_TRUE(job.ControlFile.Chain.Empty());
    }
}

TEST(Chains, NewJobAndEmptyRelease)
{
    // TestSettings is shared between tests and changed further down, so each test that uses it
    // starts by resetting it.
    vanttest::ResetSettings();
    JobQueueEntry job = NewJob(vanttest::TestSettings);
    EXPECT_EQ(job.Flags, kControlFlag | kBannerFlag);
    EXPECT_FALSE(job.DataFile.Spool.IsOpen()) << "no spool file before the first data file";
    EXPECT_EQ(job.ControlFile.Chain.BlockSize(), kJobBlockSize);
    EXPECT_EQ(job.ControlFile.Chain.BlockCount(), 0u);
    EXPECT_EQ(job.Queue[0], '\0');
    vanttest::TestSettings.printControl = false;
    vanttest::TestSettings.banner = false;
    job = NewJob(vanttest::TestSettings);
    EXPECT_EQ(job.Flags, 0);
}

TEST(Chains, TwoDataFilesPrintAsOnePiece)
{
    vanttest::ResetSettings();
    vanttest::DeviceMachine machine;
    vanttest::TestSettings.printControl = false;
    vanttest::TestSettings.banner = false;
    // The second file starts at 'h' although the first ends at 'v', so files printed in the wrong
    // order would not match.
    std::string first = Pattern(100), second = Pattern(200, 7);
    // The count after \3 is a separate literal because an octal escape takes up to three digits:
    // "\3100" would be read as \310 and a '0'. Each file's closing zero octet is added as a char,
    // since a literal would end at it.
    std::string script = "\2LPT1\n\3" "100 dfA001pc1\n" + first + '\0' + "\3" "200 dfA002pc1\n" + second + '\0' +
                         "\2" + std::to_string(vanttest::kExampleControl.size()) + " cfA001pc1\n" +
                         vanttest::kExampleControl + '\0';
    testing::internal::CaptureStdout();
    EXPECT_EQ(vanttest::Exchange(script), std::string(8, '\0'));
    testing::internal::GetCapturedStdout();
    // The single CR LF comes after the second file, with nothing put between the two.
    EXPECT_EQ(machine.Printed(), first + second + "\r\n");
}

}  // namespace
