// The minimum-rate rule of a connection: once `graceMs` have passed since the rule was set, a
// receive that finds nothing waiting fails when the connection has averaged fewer than the
// rule's octets a second since then. A receive waits at most until that moment: with `got`
// octets received, the average falls under the rate at max(grace, got / rate) after the start.
// The octets are counted by the kernel (TCP_INFO), so reads past this layer count too; other
// sockets are counted here.
#include "socket/minrate.h"

#include <netinet/in.h>
#include <linux/tcp.h>  // the kernel's tcp_info, with its octet counts
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>


namespace sock {
namespace {

using Clock = std::chrono::steady_clock;

struct RateRule {
    unsigned octetsPerSecond = 0;
    std::chrono::milliseconds grace {0};
    Clock::time_point start;
    uint64_t counted = 0;  // octets received through this layer
};

std::mutex rulesLock;
std::map<int, RateRule>& Rules()
{
    static std::map<int, RateRule> rules;
    return rules;
}

// The octets `s` has received since it was connected: the kernel's count for TCP, else `counted`.
uint64_t Received(int s, uint64_t counted)
{
    tcp_info info {};
    socklen_t len = sizeof info;
    if (::getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
        len >= offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return info.tcpi_bytes_received;
    return counted;
}

// The socket's receive limit (SO_RCVTIMEO); zero when it waits without limit.
std::chrono::milliseconds ReceiveLimit(int s)
{
    ::timeval tv {};
    socklen_t len = sizeof tv;
    if (::getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, &len) != 0)
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000);
}

void Count(int s, long got)
{
    if (got <= 0)
        return;
    std::lock_guard held(rulesLock);
    auto it = Rules().find(s);
    if (it != Rules().end())
        it->second.counted += static_cast<uint64_t>(got);
}

}  // namespace

int setminimumrate(int s, unsigned octetsPerSecond, unsigned graceMs)
{
    std::lock_guard held(rulesLock);
    if (octetsPerSecond == 0) {
        Rules().erase(s);
        return 0;
    }
    Rules()[s] = RateRule {octetsPerSecond, std::chrono::milliseconds(graceMs), Clock::now(), 0};
    return 0;
}

bool HasMinimumRate(int s)
{
    std::lock_guard held(rulesLock);
    return Rules().count(s) != 0;
}

void ForgetMinimumRate(int s)
{
    std::lock_guard held(rulesLock);
    Rules().erase(s);
}

long RecvAtMinimumRate(int s, void* buf, size_t len, int flags)
{
    const auto waitStart = Clock::now();
    std::optional<std::chrono::milliseconds> limit;  // asked for only when the receive must wait
    for (;;) {
        long got = ::recv(s, buf, len, flags | MSG_DONTWAIT);
        if (got >= 0) {
            if ((flags & MSG_PEEK) == 0)
                Count(s, got);  // peeked octets are counted when they are received
            return got;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN || (flags & MSG_DONTWAIT) != 0)
            return -1;
        if (!limit)
            limit = ReceiveLimit(s);
        if (WaitForOctets(s, *limit, waitStart) != 0)
            return -1;
    }
}

int WaitForOctets(int s, std::chrono::milliseconds limit, std::chrono::steady_clock::time_point waitStart)
{
    for (;;) {
        RateRule rule;
        bool ruled = false;
        {
            std::lock_guard held(rulesLock);
            auto it = Rules().find(s);
            if (it != Rules().end()) {
                rule = it->second;
                ruled = true;
            }
        }
        auto now = Clock::now();
        auto until = limit.count() > 0 ? waitStart + limit : Clock::time_point::max();
        bool rateFirst = false;
        if (ruled) {
            // The moment the average falls under the rate, unless more octets arrive first.
            uint64_t received = Received(s, rule.counted);
            auto earned = std::chrono::milliseconds(received * 1000 / rule.octetsPerSecond);
            auto broken = rule.start + std::max(rule.grace, earned);
            if (broken <= until) {
                until = broken;
                rateFirst = true;
            }
        }
        pollfd p {s, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0)
            return 0;  // octets (or the close) are waiting
        if (now >= until) {
            errno = rateFirst ? ETIMEDOUT : EAGAIN;
            return -1;
        }
        int64_t wait = until == Clock::time_point::max()
                           ? -1
                           : std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
        int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(wait, INT32_MAX)));
        if (ready > 0)
            return 0;
        if (ready < 0 && errno != EINTR)
            return -1;
    }
}

int waitreadable(int s)
{
    return WaitForOctets(s, ReceiveLimit(s), Clock::now());
}

}  // namespace sock
