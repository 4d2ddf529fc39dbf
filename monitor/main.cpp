// kestwatch: takes over a printer port, collects what programs print to it into jobs, and
// forwards each finished job to a print server; shows its jobs on a full-screen status
// display. Runs until it is killed; exits 1 on a command-line or start-up error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "monitor/capture.h"
#include "monitor/forward.h"
#include "monitor/queues.h"
#include "monitor/screen.h"
#include "monitor/settings.h"
#include "platform/console.h"
#include "platform/kernel.h"
#include "platform/thread.h"
#include "socket/socket.h"
#include "submit/options.h"
#include "submit/settings.h"

namespace {

constexpr USHORT kForwardingStack = 16384;
constexpr ULONG kWarningPause = 500;
constexpr size_t kPortNameLength = 4;  // the port of the profile search: the path's last four

}  // namespace

int main(int argc, char** argv)
{
    std::string files;
    getopts(argc, argv, files, nobeep);
    quietflag = 1;

    if (files.empty()) {
        std::fprintf(stderr, "No device name was specified!\n");
        usage();
        return 1;
    }
    sock::sock_init();

    size_t end = files.find(';');
    std::string first = files.substr(0, end);
    if (std::strlen(device) + first.size() >= sizeof device) {
        std::fprintf(stderr, "Device name %s is too long.\n", first.c_str());
        return 1;
    }
    std::strcat(device, first.c_str());
    if (end + 1 < files.size()) {
        std::printf("WARNING: Multiple devices specified, %s used!\n", first.c_str());
        std::fflush(stdout);
        DosSleep(kWarningPause);
    }

    GINFOSEG* global = nullptr;
    LINFOSEG* local = nullptr;
    if (DosGetInfoSeg(&global, &local) == NO_ERROR && local->typeProcess == PT_DETACHED)
        detached = 1;

    UpdateStatus();
    size_t len = std::strlen(device);
    const char* port = device + (len > kPortNameLength ? len - kPortNameLength : 0);
    Downstream = PortQPresent(port, qname, sizeof qname);
    if (!Downstream)
        ++retries;

    TID forwarder = 0;
    if (MakeThread(PrintToPrinter, kForwardingStack, &forwarder, 0, nullptr) != NO_ERROR) {
        std::fprintf(stderr, "Unable to start the forwarding thread.\n");
        return 1;
    }
    MonitorPrinter();
}
