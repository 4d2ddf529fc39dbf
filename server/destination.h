// What a printer's output name leads to, decided here and nowhere else: the readiness check of
// a new job, the printer, the hand-overs and "vant -t" ask FindDestination once and branch on
// its kind. platform/devices only writes to the path a device's destination gives.
//
// An output name (a printer name a client sends that has a device's form, or a destination of
// a spooler queue) leads, looked up ignoring case, [DEVICES] first:
//   NAME=PATH        a device: the file, FIFO or character device PATH (relative to the
//                    profile's folder), which must exist
//   NAME=cups:QUEUE  the CUPS queue QUEUE (server/tocups)
//   NAME=URI         a printer or print server on the network (the kinds below)
//   NAME=pool:A,B,.. a pool: each job goes to whichever of the output names A, B, ... (devices
//                    or network destinations, no CUPS queue, no other pool) is free and fit
//                    (server/pools)
//   NAME=            nowhere: the entry takes the name away
// then, for a name without an entry:
//   cups:QUEUE, URI  that place itself (a spooler queue's destination may name one)
//   PRN              what LPT1 leads to
//   NUL              /dev/null
//   CON              the server's standard output
//   LPT1..LPT9,
//   COM1..COM9       a file of that name in the spooler directory (platform/spooldir)
// Nothing else leads anywhere, so a name that comes from the network is never a path.
//
// The URIs, HOST a name, an IPv4 address or an IPv6 one in brackets:
//   lpd://HOST[:PORT]/QUEUE[?ports=any]  another LPD server's queue (server/tolpd); port 515,
//                                        from a reserved port unless ports=any
//   socket://HOST[:PORT]                 a raw printer socket (server/tosocket); port 9100
//   ipp://HOST[:PORT]/PATH, ipps://...   an IPP printer (server/toipp); port 631
// Each kind is a row of kKinds in destination.cpp: its prefix, its default port, what its path
// must be, how it is named.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The kinds of place a job can print on.
enum class DestinationKind {
    None,    // leads nowhere: no device of the table, an empty [DEVICES] entry, a malformed URI
    Device,  // a local device: target is its path, kConsolePath for the console
    Cups,    // a CUPS queue: target is the queue's name
    Lpd,     // another LPD server's queue
    Socket,  // a raw printer socket
    Ipp,     // an IPP printer (ipps: over TLS)
    Pool,    // a pool of printers: target is its members as written (PoolMembers)
};

// Where an output name leads.
struct Destination {
    DestinationKind kind = DestinationKind::None;
    // The device's path, the CUPS queue's name, or a network destination's URI as written.
    std::string target;
    // The identity of the place: names that lead to one place (PRN and LPT1, lpt1 and LPT1, a
    // [DEVICES] name and the port, queue or URI it names) have one key. For None, the name itself.
    std::string key;
    // The output name a job for it keeps (Job.Queue): the name asked about, or for a CUPS queue
    // "cups:QUEUE", which needs no [DEVICES] to be printed on.
    std::string output;
    // For None from a [DEVICES] entry or a URI: why it leads nowhere ("an empty entry", "not a
    // CUPS queue name: cups:a/b", "no queue after the host"); "" for a name that is no device.
    std::string problem;
    // A network destination's parts.
    std::string host;    // as written, without brackets
    uint16_t port = 0;   // the URI's port, else the kind's
    std::string path;    // lpd: the queue; ipp: the path with its "/"
    bool tls = false;    // ipps
    bool anyPort = false;  // lpd ?ports=any: from any local port, not a reserved one
};

// Where output name `name` leads (the profile read once).
Destination FindDestination(const std::string& name);

// The members of pool `pool`, output names in the order written. Returns them (none for a
// destination that is no pool).
std::vector<std::string> PoolMembers(const Destination& pool);

// The prefix of a pool's [DEVICES] value, matched ignoring case.
constexpr const char* kPoolPrefix = "pool:";
// The most members a pool may have.
constexpr size_t kMaxPoolMembers = 64;

// True when `kind` is one of the network kinds (lpd, socket, ipp).
bool IsNetworkKind(DestinationKind kind);

// True when a printer name has the form of a local device name: beginning with LPT or COM, or
// PRN, NUL or CON, ignoring case. The server looks such a name up here, without asking the
// spooler; whether the device exists is known only when it is opened.
bool IsDeviceName(const std::string& name);

// The identity of the place output name `name` leads to (FindDestination's key).
std::string DestinationKey(const std::string& name);

// The address of network destination `destination` as its reasons name it: "host:9100",
// "[::1]:9100".
std::string DestinationAddress(const Destination& destination);

// How "vant -t" names where `destination` leads: "/dev/usb/lp0", "the console", "the CUPS
// queue office", "LPD queue q on host:515 (lpd://host/q)", "none (an empty entry)".
std::string DestinationText(const Destination& destination);

// The first [DEVICES] entry whose value is a malformed URI (or an unusable cups: value), as the
// start and "vant -t" refuse it: "vant: FILE:LINE: [DEVICES] NAME=VALUE: why" (LF-ended); ""
// when there is none.
std::string DestinationProblem();

// True when the spooler is CUPS ([SPOOLER] Backend=cups) and cupsd does not answer now: a
// printer name the spooler does not know may then be one of its queues.
bool CupsSpoolerSilent();
