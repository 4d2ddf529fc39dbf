// Fuzz target: kestwatch's handling of the port's packets, with its text conversion. The first
// octet picks binary (odd) or text mode (even, CR LF becomes LF); the rest is a run of packets,
// each a length octet pair (low first) and that many octets (a length past the input takes
// what is left). HandlePacket takes each one with a Monitor made for the input, whose job lists
// go with it, so that each input starts with no jobs.
#include <algorithm>
#include <string_view>
#include <vector>

#include "fuzz/capture_monitor.h"
#include "fuzz/support.h"
#include "monitor/capture.h"
#include "monitor/settings.h"

namespace {

constexpr size_t kLengthOctets = 2;

const fuzzsupport::Machine& TheMachine()
{
    static const fuzzsupport::Machine machine("[SPOOLER]\nDirectory=spool\n");
    return machine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)TheMachine();
    if (size == 0)
        return 0;
    Monitor monitor;
    fuzzsupport::PrepareMonitor(monitor, (data[0] & 1) != 0);
    std::string_view rest = fuzzsupport::Bytes(data + 1, size - 1);
    while (rest.size() >= kLengthOctets) {
        size_t length = static_cast<uint8_t>(rest[0]) | (static_cast<uint8_t>(rest[1]) << 8);
        rest.remove_prefix(kLengthOctets);
        length = std::min(length, rest.size());
        // The packet in a buffer of its own length, so that a read past it shows.
        std::vector<uint8_t> packet(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(length));
        HandlePacket(monitor, packet.data(), packet.size());
        rest.remove_prefix(length);
    }
    return 0;
}
