// How a server's reply is read and explained.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "submit/reply.h"

namespace {

// Feeds recv_reply prepared octets through a local socket pair and checks its result and the
// explanation it prints. One end of the pair plays the server: it writes a reply and closes,
// writes in two parts, or stays silent. A result of 0 means acknowledged and 1 covers refusals, a
// closed connection and a timeout alike, so only the printed text tells those apart.
struct ReplyCase {
    std::string reply;  // what the server sends; empty: it closes
    int result;
    std::string printed;
};

TEST(RecvReply, EachKindOfReply)
{
    // The first octet is the status, shown as a signed number: 0xff gives -1. A whole line of text
    // without a status is shown as it is, but with a stray octet after it the first letter counts
    // as the status, so "i" gives 105. Of a reason, only the first line with text is shown, with
    // its blanks tidied and control characters dropped. The zero replies state their length, since
    // a plain literal would end at the zero.
    const ReplyCase cases[] = {
        {std::string(1, '\0'), 0, ""},
        {std::string("\0junk", 5), 0, ""},
        {"\1", 1, "Server Error\n: Server cannot open or write to printer\n"},
        {"\2disk full\n", 1, "Server Error\n: Out of storage space: disk full\n"},
        {"\1no paper", 1, "Server Error\n: Server cannot open or write to printer: no paper\n"},
        {"invalid printer name\n", 1, "Server Error\n: invalid printer name\n"},
        {"invalid printer name\n\1", 1, "Server Error\n: Unknown error: 105\n"},
        {"x", 1, "Server Error\n: Unknown error: 120\n"},
        {"\xff", 1, "Server Error\n: Unknown error: -1\n"},
        {"\x07hello", 1, "Server Error\n: Unknown error: 7: hello\n"},
        {"\3no such queue\n", 1, "Server Error\n: Unknown error: 3: no such queue\n"},
        {"\3\n  first\tline \nsecond\n", 1, "Server Error\n: Unknown error: 3: first line\n"},
        {"\3bell\a and \x1b[2Jescape\0hidden", 1, "Server Error\n: Unknown error: 3: bell and [2Jescape\n"},
        {"\1no paper\n\1", 1, "Server Error\n: Server cannot open or write to printer: no paper\n"},
        {"\2two\nlines\n", 1, "Server Error\n: Out of storage space: two\n"},
        {"\xfe\xff", 1, "Server Error\n: Unknown error: -2\n"},
        {"", 1, "Server closed connection prematurely\n"},
    };
    StandardOutputConsole console;
    for (const auto& c : cases) {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        if (!c.reply.empty()) {
            ASSERT_EQ(write(pair[1], c.reply.data(), c.reply.size()), static_cast<ssize_t>(c.reply.size()));
        }
        // Octets already written stay readable after the close, and the end of the connection
        // follows them, so recv_reply cannot block here.
        close(pair[1]);
        char buf[256];
        testing::internal::CaptureStdout();
        int result = recv_reply(pair[0], buf, sizeof buf, console);
        std::string printed = testing::internal::GetCapturedStdout();
        close(pair[0]);
        EXPECT_EQ(result, c.result) << "reply " << testing::PrintToString(c.reply);
        EXPECT_EQ(printed, c.printed) << "reply " << testing::PrintToString(c.reply);
    }
}

// A status octet whose reason arrives in a later segment still has it shown.
TEST(RecvReply, ReasonThatFollowsItsStatusOctetIsShown)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_EQ(write(pair[1], "\3", 1), 1);
    std::thread later([&] {
        // The pause lets recv_reply take the status octet alone before the reason arrives.
        usleep(100 * 1000);
        (void)!write(pair[1], "queue is gone\n", 14);
    });
    char buf[256];
    StandardOutputConsole console;
    testing::internal::CaptureStdout();
    // The server's end is still open during the call, so the reply has to be finished by its line
    // end and not by a close.
    EXPECT_EQ(recv_reply(pair[0], buf, sizeof buf, console), 1);
    // Joined before the descriptors are closed, since the thread writes to one of them.
    later.join();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Server Error\n: Unknown error: 3: queue is gone\n");
    close(pair[0]);
    close(pair[1]);
}

TEST(RecvReply, SilentServerTimesOut)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    timeval tv {0, 200000};
    // Makes a blocking read give up after 200 ms. The other end stays open and unwritten, because
    // closing it would be reported as a closed connection instead.
    setsockopt(pair[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[256];
    StandardOutputConsole console;
    testing::internal::CaptureStdout();
    EXPECT_EQ(recv_reply(pair[0], buf, sizeof buf, console), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unable to receive response: timed out\n");
    close(pair[0]);
    close(pair[1]);
}

}  // namespace
