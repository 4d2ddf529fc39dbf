// kestwatch: takes over a printer port, collects what programs print to it into jobs, and
// forwards each finished job to a print server; shows its jobs on a full-screen status
// display. Runs until it is killed; exits 1 on a command-line or start-up error.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/textformat.h"
#include "monitor/capture.h"
#include "monitor/forward.h"
#include "monitor/queues.h"
#include "monitor/screen.h"
#include "monitor/settings.h"
#include "monitor/streamsetting.h"
#include "platform/infoseg.h"
#include "platform/devmon.h"
#include "platform/journal.h"
#include "platform/kernel.h"
#include "platform/profile.h"
#include "platform/profilecheck.h"
#include "platform/thread.h"
#include "platform/video.h"
#include "socket/socket.h"
#include "submit/jobnumbers.h"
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

// The line logged when a stop signal ends a detached monitor, made before the signal can
// come: the handler only writes it.
char stopLine[256];
size_t stopLineLength = 0;

// Logs the stop, then ends the program as the signal would have.
void LogStopAndEnd(int signo)
{
    (void)!::write(STDERR_FILENO, stopLine, stopLineLength);
    std::signal(signo, SIG_DFL);
    std::raise(signo);
}

// Logs the start of a detached monitor that has taken its port, and makes a stop signal log
// its stop.
void LogStartAndStop(const Monitor& monitor)
{
    const char* device = monitor.settings.device;
    const std::string port = MonitorPortName(device);
    const SubmitSettings& settings = monitor.settings.submit;
    const std::string profile = ProfileFile();
    const std::string sequence = JobNumberFileProblem(settings.jobNumberFile);
    const std::string numbers = sequence.empty()
                                    ? "job numbers shared in " + settings.jobNumberFile
                                    : "job numbers counted by this kestwatch alone (" + settings.jobNumberFile + ": " +
                                          sequence + ")";
    LogLine(LogPriority::Notice,
            FormatText("kestwatch %s started on port %s (%s), forwarding to printer %s of server %s, settings %s%s, %s\n",
                       KEST_PROGRAM_VERSION, port.c_str(), MonitorPortPath(device).c_str(), settings.printer.c_str(),
                       settings.server.c_str(), profile.c_str(),
                       ::access(profile.c_str(), F_OK) == 0 ? "" : " (absent: the defaults hold)", numbers.c_str()));
    std::string line =
        ForStream(STDERR_FILENO, FormatText("kestwatch stopped on port %s\n", port.c_str()), LogPriority::Notice);
    stopLineLength = std::min(line.size(), sizeof stopLine);
    std::memcpy(stopLine, line.data(), stopLineLength);
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = LogStopAndEnd;
        sigemptyset(&action.sa_mask);
        sigaction(signo, &action, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    SubmitOptions options;
    if (ScanEnd end = getopts(argc, argv, options, "kestwatch"); end != ScanEnd::Run)
        return ExitStatus(end);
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
        PutWithPriority(stderr, "No device name was specified!\n", LogPriority::Error);
        usage(settings.submit);
        return 1;
    }
    sock::sock_init();

    size_t end = files.find(';');
    std::string first = files.substr(0, end);
    char* device = settings.device;
    if (std::strlen(device) + first.size() >= sizeof settings.device) {
        PutWithPriority(stderr, FormatText("Device name %s is too long.\n", first.c_str()), LogPriority::Error);
        return 1;
    }
    std::strcat(device, first.c_str());
    if (end + 1 < files.size()) {
        PutWithPriority(stdout, FormatText("WARNING: Multiple devices specified, %s used!\n", first.c_str()),
                        LogPriority::Warning);
        DosSleep(kWarningPause);
    }
    // Its own section and the clients' are judged; the server's is not its to judge.
    const std::vector<ProfileSection> sections = {
        {kMonitorSection, true, {kStreamKey}},
        {kClientSection, true, {kClientPortsKey, kClientJobNumbersKey}},
        {"VANT", false, {}},
    };
    if (std::string bad = ProfileProblem("kestwatch", sections); !bad.empty()) {
        PutWithPriority(stderr, bad, LogPriority::Error);
        return 1;
    }
    if (!ReadClientPorts("kestwatch", settings.submit) || !ReadStreamSetting(settings))
        return 1;
    ReadJobNumberFile(settings.submit);
    PutWithPriority(stdout, ProfileNotice("kestwatch"), LogPriority::Notice);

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

    if (settings.detached)
        monitor.PortTaken = LogStartAndStop;
    TID forwarder = 0;
    if (MakeThread(PrintToPrinter, kForwardingStack, &forwarder, 0, &monitor) != NO_ERROR) {
        PutWithPriority(stderr, "Unable to start the forwarding thread.\n", LogPriority::Error);
        return 1;
    }
    End(MonitorPrinter(monitor));
}
