// Sending the request and copying the answer.
#include "query/answer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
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
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return cutOff();
        // A wait limited by the time left ends at the cut-off, even when the kernel's timer
        // (in whole ticks, from a count of whole milliseconds) wakes a little before it.
        const bool lastWait = left <= limits.silenceMs;
        sock::setrecvtimeout(s, static_cast<unsigned>(std::min<long long>(left, limits.silenceMs)));
        long rc = sock::recv(s, buffer.data(), buffer.size(), 0);
        if (rc == 0)
            return kExitDone;
        if (rc < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && (lastWait || Clock::now() >= deadline))
            return cutOff();
        if (rc < 0)
            return Broken("Recv()");
        if (!WriteText(std::string_view(buffer.data(), static_cast<size_t>(rc)), out) ||
            std::fflush(out) != 0) {
            std::fprintf(stderr, "Unable to write the answer: %s\n", std::strerror(errno));
            return kExitOutput;
        }
    }
}
