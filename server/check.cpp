// The configuration check and the server's profile section.
#include "server/check.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/module.h"
#include "platform/profile.h"
#include "server/access.h"
#include "server/destination.h"
#include "server/messages.h"
#include "server/readiness.h"
#include "server/printeroptions.h"
#include "socket/address.h"
#include "socket/names.h"
#include "socket/socket.h"

namespace {

// `list` as its networks in CIDR form, or `none` when it is absent.
std::string ListText(const std::optional<AccessList>& list, const char* none)
{
    // An absent list means that the setting puts no limit, so the caller supplies the words for
    // it. A list from ParseAccessList holds at least one network, so its text is not blank.
    if (!list)
        return none;
    std::string text;
    for (const Network& network : list->networks)
        text += (text.empty() ? "" : " ") + sock::AddressText(network.address) + "/" + std::to_string(network.prefixLength);
    return text;
}

// The listening addresses of `settings`, each with `port` (host order).
std::string ListenText(const ServerSettings& settings, unsigned port)
{
    if (settings.listenAddresses.empty())
        return "every local address, port " + std::to_string(port);
    std::string text;
    // The loop takes a copy of each address, since the port is filled in for display while the
    // settings stay unchanged.
    for (sock::Address address : settings.listenAddresses) {
        address.port = static_cast<uint16_t>(port);
        text += (text.empty() ? "" : " ") + sock::AddressPortText(address);
    }
    return text;
}

// One line per device: its name and where it leads, and for a network destination or a printer
// with a section of its own a line of what it prints with each job (`settings` the defaults).
std::string DeviceLines(const ServerSettings& settings)
{
    std::string lines;
    for (const std::string& name : DeviceNames()) {
        const Destination destination = FindDestination(name);
        lines += "  " + name + std::string(name.size() < 6 ? 6 - name.size() : 1, ' ') + DestinationText(destination) + "\n";
        // What a printer of its own kind or settings prints with each job.
        if (IsNetworkKind(destination.kind) || HasPrinterSection(name))
            lines += "        with each job: " + PrinterOptionsText(name, destination.kind, settings) + "\n";
    }
    return lines;
}

}  // namespace

const std::vector<ProfileSection>& ServerSections()
{
    static const std::vector<ProfileSection> sections = {
        {kSettingsSection, true, {std::begin(kSettingKeys), std::end(kSettingKeys)}},
        // The clients' and the monitor's sections, theirs to judge.
        PrinterSection(),
        {"CLIENT", false, {}},
        {"KESTWATCH", false, {}},
    };
    return sections;
}

int ReportConfiguration(const ServerSettings& settings)
{
    const servent* sp = sock::getservbyname("printer", "tcp");
    if (sp == nullptr) {
        std::fputs("vant: tcp/printer: unknown service\n", stderr);
        return kRefusedStatus;
    }
    const std::string spooler = FindModule("PMSPL");
    std::string report = ProfileNotice("vant");
    if (const std::string user = CheckAsSpoolOwner(); !user.empty())
        report += "Checked as: " + user + ", the spool folder's owner\n";
    report += "Listens on: " + ListenText(settings, sock::bswap(static_cast<uint16_t>(sp->s_port))) + "\n";
    report += "Serves: " + ListText(settings.allow, "every client") +
              (settings.secure ? ", from the reserved ports 721-731 only\n" : ", from any port\n");
    report += "Removes jobs for: " + ListText(settings.allowRemove, "every client it serves") + "\n";
    report += "Connections at once: " + std::to_string(settings.workers) + "\n";
    report += "Connections from one address: " + std::to_string(ConnectionsPerAddress(settings)) + "\n";
    report += "Printer processes at once: " + std::to_string(settings.printers) + "\n";
    if (settings.statusAddress)
        report += "Status page: http://" + sock::AddressPortText(*settings.statusAddress) + "/ for " +
                  ListText(StatusAccess(settings), "") + "\n";
    else
        report += "Status page: none (no Status=)\n";
    report += std::string("Prints with each job: ") +
              (!settings.banner ? "no banner" : settings.bannerName.empty() ? "the built-in banner" : "the banner " + settings.bannerName) +
              (settings.printControl ? ", the control file" : ", no control file") + ", the data\n";
    report += "Spooler library: " + (spooler.empty() ? std::string("none found: no queues") : spooler) + "\n";
    report += "Devices:\n" + DeviceLines(settings);
    const std::vector<Finding> findings = ReadinessFindings(settings);
    report += FindingLines(findings);
    std::fputs(ConsoleText(report).c_str(), stdout);
    std::fflush(stdout);
    return std::any_of(findings.begin(), findings.end(), [](const Finding& f) { return f.error; }) ? kRefusedStatus : 0;
}
