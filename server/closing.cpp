// Reading what a client sent before an early close, bounded in octets and time.
#include "server/closing.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "socket/socket.h"

// Repeats timed receives against one deadline and one octet budget; a failed or timed-out receive
// ends it just as the client's close does.
unsigned DrainBeforeClose(int ns)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kDrainMs);
    std::array<char, kDrainOctets> buffer;
    unsigned read = 0;
    while (read < kDrainOctets) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        // Trickled octets cannot stretch the total wait: once 400 ms are gone, this receive gets
        // 600.
        sock::setrecvtimeout(ns, static_cast<unsigned>(left));
        long got = sock::recv(ns, buffer.data(), kDrainOctets - read, 0);
        if (got <= 0)
            break;
        read += static_cast<unsigned>(got);
        // Each receive overwrites the buffer from its start, so the search covers just the new
        // octets.
        if (std::find(buffer.begin(), buffer.begin() + got, '\n') != buffer.begin() + got)
            break;
    }
    return read;
}
