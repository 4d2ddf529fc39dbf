// The print server's settings, built once by the option scan and passed down by value, and the
// reply constants every part of the server shares; the option scan with its usage text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/devices.h"
#include "server/access.h"

// A connection on which nothing arrives (or nothing can be sent) for this long is ended.
constexpr unsigned kIdleTimeoutMs = 60 * 1000;
// A connection open this long that has averaged fewer than kMinimumRate octets a second since
// it began is ended as a failed receive (a client trickling its job cannot hold a worker).
constexpr unsigned kMinimumRateAfterMs = 60 * 1000;
constexpr unsigned kMinimumRate = 1024;
// A device whose job failed is tried again after this long, then after twice as long each time
// it fails again, up to kFailedRetryMaxMs.
constexpr unsigned kFailedRetryMs = 60 * 1000;
constexpr unsigned kFailedRetryMaxMs = 16 * 60 * 1000;
// Connections served at once, each by a worker of its own, unless [VANT] Workers= says otherwise.
constexpr unsigned kDefaultWorkers = 32;
// Repeated refusals of one address for one cause: counted on the console every
// kRefusalSummaryMs, and said to have ended once none came for kRefusalQuietMs (server/refusals).
constexpr unsigned kRefusalSummaryMs = 30 * 1000;
constexpr unsigned kRefusalQuietMs = 10 * 1000;
// The most workers [VANT] Workers= may ask for.
constexpr unsigned kMaxWorkers = 4096;
// Printer processes at once, unless [VANT] Printers= says otherwise: as many as the connections
// served at once, so the printing keeps up with the receiving when each device is slow (a
// printer mostly waits for its device), while thousands of printers with jobs still cost only
// this many processes (server/printerpool). The most it may be is kMaxWorkers.
constexpr unsigned kDefaultPrinters = kDefaultWorkers;
// The longest banner template name kept (a longer one is cut).
constexpr size_t kBannerNameLength = 63;

// How one vant runs.
struct ServerSettings {
    bool inetd = false;        // started with a connected socket's number instead of options
    bool printControl = true;  // print each job's control file as text before its data (-c: off)
    bool banner = true;        // print a banner before each job (-b without a file: off)
    bool secure = false;       // serve only peers whose port lies in 721..731 (-s)
    bool check = false;        // -t or --check: report what a start would do, then end
    std::string bannerName;    // banner template file; empty: the built-in banner
    unsigned idleTimeoutMs = kIdleTimeoutMs;  // receive and send limit of each connection
    unsigned minimumRateAfterMs = kMinimumRateAfterMs;  // when the minimum rate begins to count
    unsigned workers = kDefaultWorkers;  // [VANT] Workers=: connections served at once
    unsigned printers = kDefaultPrinters;  // [VANT] Printers=: printer processes at once
    unsigned deviceStallMs = kDeviceStallMs;  // a device write without progress gives up after this
    unsigned failedRetryMs = kFailedRetryMs;  // a failed device's first retry comes this long after
    unsigned failedRetryMaxMs = kFailedRetryMaxMs;  // and its later ones at most this long apart
    unsigned perAddress = 0;  // [VANT] ConnectionsPerAddress=; 0: a quarter of the workers (ConnectionsPerAddress)
    unsigned refusalSummaryMs = kRefusalSummaryMs;  // a run of refusals counted on the console this often
    unsigned refusalQuietMs = kRefusalQuietMs;      // and ended once none came for this long
    // From the profile's [VANT] section:
    std::vector<sock::Address> listenAddresses;  // Listen=: the addresses listened on; empty: every one
    std::optional<AccessList> allow;        // Allow=: the clients served; absent: every one
    std::optional<AccessList> allowRemove;  // AllowRemove=: the clients whose removals are done
    std::optional<sock::Address> statusAddress;  // Status=: where the status page is served; absent: it is not
    std::optional<AccessList> statusAllow;       // StatusAllow=: who may see it; absent: loopback only
};

// What the option scan found: the settings, or the status the program ends with.
struct OptionScan {
    ServerSettings settings;
    int refusedStatus = 0;  // 0: the options were taken; 1 after an unknown option or -?
    bool done = false;      // the usage text (-?, --help) or the version was shown
    bool bannerOption = false;  // -b was given (alone or with a file)
};
constexpr int kRefusedStatus = 1;

constexpr const char* kNoSpaceReason = "no room for the job on the server";  // the reason after nospace
constexpr const char* SP = " \n\t";  // separators of every token split in the server
constexpr const char* invprint = "invalid printer name";  // the reason (its line ends in LF) for an unknown printer

// Reads the options of `argv` (argc entries). Returns the settings; after an unknown option
// (its message on standard error) the usage text is printed and the scan carries status 1 for
// the program to end with; after -?, --help (the usage text) or --version it is done, with
// status 1 after -?.
OptionScan getopts(int argc, char** argv);

// The profile section of the server's settings.
constexpr const char* kSettingsSection = "VANT";

// The keys of [VANT]: one table that the reader (ReadProfileSettings) and the start-up check
// (server/check ServerSections) share, so a key read is a key the check accepts.
enum class SettingKey : size_t {
    Listen, Allow, AllowRemove, Workers, ConnectionsPerAddress, ControlFile, Banner, BannerFile, Secure,
    Status, StatusAllow, Printers,
};
inline constexpr const char* kSettingKeys[] = {"Listen",      "Allow",  "AllowRemove", "Workers", "ConnectionsPerAddress",
                                               "ControlFile", "Banner", "BannerFile",  "Secure",
                                               "Status",      "StatusAllow", "Printers"};
static_assert(std::size(kSettingKeys) == static_cast<size_t>(SettingKey::Printers) + 1, "a name for every key");
// The name of `key` in the profile.
constexpr const char* KeyName(SettingKey key)
{
    return kSettingKeys[static_cast<size_t>(key)];
}

// Reads the profile's [VANT] section into `settings`: Listen=, Allow= and AllowRemove= (an
// absent key leaves every address allowed and listened on), Workers=, ConnectionsPerAddress= and
// Printers= (1 to kMaxWorkers; absent, the numbers stay as they were), and the choices of the command line
// for both forms of start, where the command line gave none: ControlFile=no (as -c), Banner=no
// (as -b alone), BannerFile=FILE (as -b FILE, relative to the profile's folder), Secure=yes (as
// -s); each yes or no (also on/off, true/false, 1/0); Status=ADDRESS:PORT and StatusAllow= (an
// access list) for the status page. A -c or -s on the command line holds
// whatever the profile says, and so does a -b (`bannerOption`) for both banner keys. Returns ""
// when all were read, else the message for the first bad value (the setting and the value named;
// LF-ended).
std::string ReadProfileSettings(ServerSettings& settings, bool bannerOption = false);

// The connections one client address may have served at once: ServerSettings::perAddress, or
// when that is 0 a quarter of the workers (at least 1).
unsigned ConnectionsPerAddress(const ServerSettings& settings);

// Who may see the status page: StatusAllow=, else loopback (127.0.0.0/8 and ::1). Returns it.
AccessList StatusAccess(const ServerSettings& settings);

// Prints the usage text to standard output.
void usage();
