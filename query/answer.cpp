// Sending the request and copying the answer.
#include "query/answer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "query/connection.h"
#include "socket/socket.h"

namespace {

// Reports a failed send or receive; a time-out is shown as one.
int Broken(const char* label)
{
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        errno = ETIMEDOUT;
    sock::perror(label);
    return kExitConnection;
}

// Reports that the answer cannot be written out. Returns kExitOutput.
int Unwritable()
{
    std::fprintf(stderr, "Unable to write the answer: %s\n", std::strerror(errno));
    return kExitOutput;
}

// Writes each kAnswerChunk-octet chunk of `received` up to its first zero octet. Returns false
// when `out` takes less.
bool WriteText(std::string_view received, std::FILE* out)
{
    while (!received.empty()) {
        std::string_view chunk = received.substr(0, kAnswerChunk);
        received.remove_prefix(chunk.size());
        chunk = chunk.substr(0, chunk.find('\0'));
        if (std::fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size())
            return false;
    }
    return true;
}

// Whether `octet`, the answer's first, is a status octet rather than text: a server that
// refuses the request answers 0x01 (or 0x02 for no room), with or without a reason after it.
bool IsRefusalOctet(unsigned char octet)
{
    return (octet >= 0x01 && octet <= 0x08) || (octet >= 0x0E && octet <= 0x1F) || octet == 0x7F;
}

// The line that shows a refusal with status octet `octet` and the reason `text` that came
// after it (its printable characters; none for a bare octet). Returns it, LF-ended.
std::string RefusalLine(unsigned char octet, std::string_view text)
{
    std::string reason;
    for (char c : text)
        if (c >= 0x20 && c <= 0x7E)
            reason += c;
        else if (c == '\t')
            reason += ' ';
    while (!reason.empty() && reason.back() == ' ')
        reason.pop_back();
    std::string line = "The server refused the request";
    if (octet == 0x02)
        line += ": it has no room";
    else if (octet != 0x01)
        line += " (status octet " + std::to_string(octet) + ")";
    return line + (reason.empty() ? "." : ": " + reason.substr(reason.find_first_not_of(' '))) + "\n";
}

}  // namespace

int SendRequest(int s, std::string_view line)
{
    while (!line.empty()) {
        long sent = sock::send(s, line.data(), line.size(), 0);
        if (sent <= 0)
            return Broken("Send()");
        line.remove_prefix(static_cast<size_t>(sent));
    }
    return kExitDone;
}

int CopyAnswer(int s, std::FILE* out, AnswerLimits limits)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits.totalMs);
    auto cutOff = [&limits] {
        std::fprintf(stderr, "The answer did not end within %u minutes.\n", limits.totalMs / 60000);
        std::fflush(stderr);
        return kExitConnection;
    };
    std::vector<char> buffer(kAnswerReceive);
    bool judged = false;    // the answer's first octet has been looked at
    int refusedWith = -1;   // the status octet of a refusal whose reason line is still coming
    std::string reason;     // what came of that line so far
    auto showRefusal = [&] {
        std::string line = RefusalLine(static_cast<unsigned char>(refusedWith), reason);
        refusedWith = -1;
        return std::fputs(line.c_str(), out) >= 0;
    };
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return cutOff();
        // A wait limited by the time left ends at the cut-off, even when the kernel's timer
        // (in whole ticks, from a count of whole milliseconds) wakes a little before it.
        const bool lastWait = left <= limits.silenceMs;
        sock::setrecvtimeout(s, static_cast<unsigned>(std::min<long long>(left, limits.silenceMs)));
        long rc = sock::recv(s, buffer.data(), buffer.size(), 0);
        if (rc == 0) {
            if (refusedWith >= 0 && (!showRefusal() || std::fflush(out) != 0))
                return Unwritable();
            return kExitDone;
        }
        if (rc < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && (lastWait || Clock::now() >= deadline))
            return cutOff();
        if (rc < 0)
            return Broken("Recv()");
        std::string_view received(buffer.data(), static_cast<size_t>(rc));
        if (!judged) {
            judged = true;
            if (IsRefusalOctet(static_cast<unsigned char>(received[0]))) {
                refusedWith = static_cast<unsigned char>(received[0]);
                received.remove_prefix(1);
            }
        }
        if (refusedWith >= 0) {
            // The reason runs to its line's end (or a zero octet, after which the rest of what
            // came is no text); a line that never ends is shown once it fills a chunk.
            size_t end = received.find_first_of(std::string_view("\n\0", 2));
            reason.append(received.substr(0, end));
            if (end == std::string_view::npos && reason.size() < kAnswerChunk)
                continue;
            const bool zero = end != std::string_view::npos && received[end] == '\0';
            received = end == std::string_view::npos || zero ? std::string_view() : received.substr(end + 1);
            if (!showRefusal())
                return Unwritable();
        }
        if (!WriteText(received, out) || std::fflush(out) != 0)
            return Unwritable();
    }
}
