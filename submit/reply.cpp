// Reading and explaining one reply of the print server.
#include <poll.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/lpd.h"
#include "socket/socket.h"
#include "submit/reply.h"

namespace {

// Whether `c` is a printable ASCII character (space to tilde).
bool Printable(char c)
{
    return c >= 0x20 && c <= 0x7E;
}

// Whether the reply carries text: at least two octets, and every octet from the second one to
// the first zero octet (or the end) printable or white space.
bool oktoprint(const char* buf, size_t len)
{
    if (len < 2)
        return false;
    for (size_t i = 1; i < len && buf[i] != '\0'; ++i) {
        char c = buf[i];
        if (!(Printable(c) || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'))
            return false;
    }
    return true;
}

// A status octet that arrived alone is given this long for its reason to follow.
constexpr int kReasonWaitMs = 500;

// Reads more of a reply whose status octet came alone into `buf` after its first `have`
// octets (at most `len` in all), waiting at most kReasonWaitMs. Returns the octets now held.
size_t AwaitReason(int s, char* buf, size_t have, size_t len)
{
    pollfd ready {s, POLLIN, 0};
    if (have >= len || ::poll(&ready, 1, kReasonWaitMs) != 1)
        return have;
    long got = sock::recv(s, buf + have, len - have, 0);
    return got > 0 ? have + static_cast<size_t>(got) : have;
}

}  // namespace

std::string ServerReason(std::string_view text)
{
    std::string reason;
    for (char c : text) {
        if (c == '\0')
            break;
        if (c == '\n' || c == '\r') {
            if (!reason.empty())
                break;
            continue;
        }
        if (Printable(c) || c == '\t')
            reason += Printable(c) ? c : ' ';
    }
    size_t first = reason.find_first_not_of(' ');
    size_t last = reason.find_last_not_of(' ');
    return first == std::string::npos ? "" : reason.substr(first, last - first + 1);
}

std::string FailureReason(int error)
{
    if (error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT || error == EINPROGRESS)
        return "timed out";
    std::string text = std::strerror(error);
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

Reply ReadReply(int s, char* buf, size_t len, Console& console)
{
    long got = sock::recv(s, buf, len, 0);
    if (got < 0) {
        Reply failed {ReplyKind::Failed, errno};
        console.Printf("Unable to receive response: %s\n", FailureReason(failed.error).c_str());
        return failed;
    }
    if (got == 0) {
        console.Printf("Server closed connection prematurely\n");
        return {ReplyKind::Closed, 0};
    }
    size_t n = static_cast<size_t>(got);
    if (buf[0] == ack)
        return {ReplyKind::Acknowledged, 0};

    bool hasText = oktoprint(buf, n);
    console.Printf("Server Error\n");
    if (std::isprint(static_cast<unsigned char>(buf[0])) && hasText) {
        // A reply of text alone: shown whole, up to its first zero octet.
        size_t shown = strnlen(buf, n);
        console.Printf(": %.*s", static_cast<int>(shown), buf);
        if (buf[shown - 1] != '\n')
            console.Printf("\n");
        return {ReplyKind::Refused, 0, static_cast<unsigned char>(buf[0]), ServerReason(std::string_view(buf, shown))};
    }
    if (std::isprint(static_cast<unsigned char>(buf[0]))) {
        console.Printf(": Unknown error: %d\n", static_cast<int>(buf[0]));
        return {ReplyKind::Refused, 0, static_cast<unsigned char>(buf[0])};
    }

    // A status octet: its meaning, then the reason the server gave after it, on one line.
    if (n == 1)
        n = AwaitReason(s, buf, n, len);
    switch (buf[0]) {
    case nack:
        console.Printf(": Server cannot open or write to printer");
        break;
    case nospace:
        console.Printf(": Out of storage space");
        break;
    default:
        console.Printf(": Unknown error: %d", static_cast<int>(static_cast<signed char>(buf[0])));
    }
    std::string reason = ServerReason(std::string_view(buf + 1, n - 1));
    if (!reason.empty())
        console.Printf(": %s", reason.c_str());
    console.Printf("\n");
    return {ReplyKind::Refused, 0, static_cast<unsigned char>(buf[0]), reason};
}

int recv_reply(int s, char* buf, size_t len, Console& console)
{
    return ReadReply(s, buf, len, console).kind == ReplyKind::Acknowledged ? 0 : 1;
}
