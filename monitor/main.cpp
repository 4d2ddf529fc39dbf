// kestwatch: takes over a printer port, collects what programs print to it into jobs, and
// forwards each finished job to a print server; shows its jobs on a full-screen status
// display. Runs until it is killed; exits 1 on a command-line or start-up error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "monitor/capture.h"
#include "monitor/forward.h"
#include "monitor/queues.h"
#include "monitor/screen.h"
#include "monitor/settings.h"
#include "monitor/streamsetting.h"
#include "platform/console.h"
#include "platform/kernel.h"
#include "platform/profilecheck.h"
#include "platform/thread.h"
#include "platform/video.h"
#include "socket/socket.h"
#include "submit/options.h"
#include "submit/ports.h"

namespace {

constexpr USHORT kForwardingStack = 16384;
constexpr ULONG kWarningPause = 500;
constexpr size_t kPortNameLength = 4;  // the port of the profile search: the path's last four

// Ends the program at once (the forwarding thread may be running, so nothing static may be
// torn down under it), with the cursor shown again.
[[noreturn]] void End(int status)
{
    VIOCURSORINFO shown {};
    VioSetCurType(&shown, 0);
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv)
{
    SubmitOptions options;
    if (!getopts(argc, argv, options))
        return 1;
    // The monitor lives as long as main runs, and main never returns once the forwarding
    // thread has started: the process ends through End.
    Monitor monitor;
    MonitorSettings& settings = monitor.settings;
    settings.submit = options.settings;
    settings.submit.quiet = true;
    settings.nobeep = options.nflag;
    monitor.EndProgram = End;
    const std::string& files = options.files;

    if (files.empty()) {
        std::fprintf(stderr, "No device name was specified!\n");
        usage(settings.submit);
        return 1;
    }
    sock::sock_init();

    size_t end = files.find(';');
    std::string first = files.substr(0, end);
    char* device = settings.device;
    if (std::strlen(device) + first.size() >= sizeof settings.device) {
        std::fprintf(stderr, "Device name %s is too long.\n", first.c_str());
        return 1;
    }
    std::strcat(device, first.c_str());
    if (end + 1 < files.size()) {
        std::printf("WARNING: Multiple devices specified, %s used!\n", first.c_str());
        std::fflush(stdout);
        DosSleep(kWarningPause);
    }
    // Its own section and the clients' are judged; the server's is not its to judge.
    const std::vector<ProfileSection> sections = {
        {kMonitorSection, true, {kStreamKey}},
        {kClientSection, true, {kClientPortsKey}},
        {"VANT", false, {}},
    };
    if (std::string bad = ProfileProblem("kestwatch", sections); !bad.empty()) {
        std::fputs(bad.c_str(), stderr);
        return 1;
    }
    if (!ReadClientPorts("kestwatch", settings.submit) || !ReadStreamSetting(settings))
        return 1;
    std::fputs(ProfileNotice("kestwatch").c_str(), stdout);
    std::fflush(stdout);

    GINFOSEG* global = nullptr;
    LINFOSEG* local = nullptr;
    if (DosGetInfoSeg(&global, &local) == NO_ERROR && local->typeProcess == PT_DETACHED)
        settings.detached = true;

    UpdateStatus(monitor);
    size_t len = std::strlen(device);
    const char* port = device + (len > kPortNameLength ? len - kPortNameLength : 0);
    settings.Downstream = PortQPresent(port, settings.qname, sizeof settings.qname) != 0;
    if (!settings.Downstream)
        ++settings.submit.retries;

    TID forwarder = 0;
    if (MakeThread(PrintToPrinter, kForwardingStack, &forwarder, 0, &monitor) != NO_ERROR) {
        std::fprintf(stderr, "Unable to start the forwarding thread.\n");
        return 1;
    }
    End(MonitorPrinter(monitor));
}
