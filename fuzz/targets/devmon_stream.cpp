// Fuzz target: the device monitor's carving of a port's byte stream into packets, and
// kestwatch's handling of them. The first two octets (low first) give the size of the read
// buffer DosMonRead is handed; the rest is what one program prints to the port (a FIFO of the
// machine) in one session. The packets read (open, data..., close) go to HandlePacket in
// binary mode, with a Monitor made for the input, whose job lists go with it.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/capture_monitor.h"
#include "fuzz/support.h"
#include "monitor/capture.h"
#include "monitor/settings.h"
#include "platform/devmon.h"

namespace {

constexpr size_t kLargestSession = 32768;  // below a FIFO's capacity: written before it is read
constexpr int kMostPackets = 4096;         // more than a session of kLargestSession can make

BYTE BufI[kMonitorBuffer];
BYTE BufO[kMonitorBuffer];

// The machine with its port LPT1 (a FIFO), the monitor opened and registered on it once.
struct Port {
    fuzzsupport::Machine machine {"[PORTS]\nLPT1=port.fifo\n[SPOOLER]\nDirectory=spool\n"};
    HMONITOR handle = 0;
    bool ready = false;
    Port()
    {
        BufI[0] = BufO[0] = kMonitorBuffer;
        ready = DosMonOpen("\\dev\\lpt1", &handle) == NO_ERROR &&
                DosMonReg(handle, BufI, BufO, 2, 1) == NO_ERROR;
    }
};

Port& ThePort()
{
    static Port port;
    return port;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Port& port = ThePort();
    // An empty session (open and close with nothing between) is left out: when the program's
    // open and close both fall before the monitor's poll, the FIFO reports no hang-up for it
    // and the read waits for the next program.
    if (!port.ready || size <= 2 || size - 2 > kLargestSession)
        return 0;
    Monitor monitor;
    fuzzsupport::PrepareMonitor(monitor, true);
    auto room = static_cast<USHORT>(data[0] | (data[1] << 8));

    // The printing program: its open waits for the monitor's session to begin; it writes the
    // whole session (less than the FIFO holds) and closes, which ends the session.
    const std::string path = port.machine.Path("port.fifo");
    std::thread program([&path, data, size] {
        int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (writer < 0)
            return;
        (void)!::write(writer, data + 2, size - 2);
        ::close(writer);
    });
    std::vector<BYTE> buffer(std::max<size_t>(room, 1));
    bool closed = false;
    for (int n = 0; n < kMostPackets && !closed; ++n) {
        USHORT got = room;
        if (DosMonRead(BufI, DCWW_WAIT, buffer.data(), &got) != NO_ERROR)
            break;
        HandlePacket(monitor, buffer.data(), std::min<size_t>(got, buffer.size()));
        closed = ClassifyPacket(buffer.data(), got) == PacketKind::Close;
    }
    if (!closed) {
        // The read failed before the session began: a reader of our own lets the program's
        // open return. What it writes is thrown away with the FIFO's last descriptor.
        int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        program.join();
        if (reader >= 0)
            ::close(reader);
    } else {
        program.join();
    }
    return 0;
}
