// vant-status, the status page's program: vant runs it so that vant itself never maps the HTTP
// library. "--status-child": the stand-alone server's child of the role Status, serving the
// listening socket and sharing the worker slots' table it was handed (kStatusListeningFd,
// kStatusSlotsFd); "--serve-status": the page alone, as "vant --serve-status" serves it for the
// socket unit, on the socket it opens itself. The settings come from the same profile as vant's.
#include <cstdio>
#include <string>

#include "platform/consoleline.h"
#include "platform/process.h"
#include "platform/profilecheck.h"
#include "server/children.h"
#include "server/listen.h"
#include "server/messages.h"
#include "server/outofmemory.h"
#include "server/settings.h"
#include "server/statusserver.h"
#include "server/workerslots.h"
#include "socket/socket.h"

namespace {

// Serves the page as a child of the stand-alone server until a stop. Returns the exit status.
int ServeAsChild(const ServerSettings& settings)
{
    SetProcessName(kStatusServerName);
    return ServeStatus(kStatusListeningFd, settings, AttachWorkerSlots(kStatusSlotsFd));
}

// Serves the status page alone, as `settings` say, until a stop. Returns the exit status.
int ServeAlone(const ServerSettings& settings)
{
    vant_notice(ProfileNotice("vant"));
    if (!settings.statusAddress) {
        vant_notice("vant: no status page to serve: [VANT] Status= is not set\n");
        return 0;
    }
    const int s = OpenStatusSocket(settings);
    if (s < 0)
        return kListenFailedStatus;
    return ServeStatus(s, settings, false);
}

}  // namespace

int main(int argc, char** argv)
{
    KeepConsoleDescriptors();
    const std::string option = argc == 2 ? argv[1] : "";
    if (option != kStatusChildOption && option != kServeStatusOption) {
        std::fputs("usage: vant-status is run by vant (vant --serve-status)\n", stderr);
        return kRefusedStatus;
    }
    OptionScan scan = getopts(1, argv);
    if (std::string bad = ReadProfileSettings(scan.settings, scan.bannerOption); !bad.empty()) {
        std::fputs(bad.c_str(), stderr);
        return kRefusedStatus;
    }
    sock::sock_init();
    ConsoleLinesWithoutWaiting("vant");
    CatchServerSignals();
    return RunWithinMemory([&] {
        return option == kStatusChildOption ? ServeAsChild(scan.settings) : ServeAlone(scan.settings);
    });
}
