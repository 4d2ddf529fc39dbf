// One connection of the print server.
#include "server/serve.h"

#include <algorithm>
#include <iterator>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/controlfile.h"
#include "common/lpd.h"
#include "common/spooler.h"
#include "platform/devices.h"
#include "platform/process.h"
#include "server/access.h"
#include "server/closing.h"
#include "server/controlqueue.h"
#include "server/controlrequest.h"
#include "server/counters.h"
#include "server/destination.h"
#include "server/messages.h"
#include "server/dispatch.h"
#include "server/getcommand.h"
#include "server/job.h"
#include "server/jobstore.h"
#include "server/printerstate.h"
#include "server/receive.h"
#include "server/refusals.h"
#include "server/workerslots.h"
#include "server/report.h"
#include "server/reportqueues.h"
#include "server/settings.h"
#include "socket/address.h"
#include "socket/names.h"
#include "socket/socket.h"

namespace {

// How long a client that is not served may take to send its command line: only long enough to
// learn whether it asks for a report, so that refused connections do not hold workers for the
// idle limit.
constexpr unsigned kRefusedCommandWaitMs = 5000;

void Reply(int ns, char octet)
{
    sock::send(ns, &octet, 1, 0);
}

// The peer's address and port, as the checks need them.
struct Peer {
    bool known = false;     // getpeername gave an Internet address
    sock::Address address;  // an IPv4 client of a dual-stack socket as its IPv4 address
};

// True when a check needs the peer of each connection (secure mode, Allow=, AllowRemove=);
// without one, getpeername is not called before the command.
bool PeerChecked(const ServerSettings& settings)
{
    return settings.secure || settings.allow || settings.allowRemove;
}

// Asks for the peer of `ns`. An IPv4 client of a dual-stack socket (a socket unit's
// ListenStream=515) arrives as an IPv4-mapped IPv6 address (::ffff:a.b.c.d) and is taken as the
// IPv4 address it carries. Returns what was found ("Invalid socket specified!" on the console
// when it could not be and a check needs it, `forCheck`).
Peer FindPeer(int ns, bool forCheck = true)
{
    Peer peer;
    std::optional<sock::Address> client = ClientAddress(ns);
    if (!client) {
        if (forCheck)
            vant_log(LogPriority::Warning, "Invalid socket specified!\n");
        return peer;
    }
    peer.known = true;
    peer.address = *client;
    return peer;
}

// Why `peer` is not served: "" when it may be (its address in Allow=, when set, and in secure
// mode its port one of the reserved client ports), else the reason line for the client (a
// console line names the address refused by Allow=).
std::string PeerRefusal(const Peer& peer, const ServerSettings& settings)
{
    const std::string host = peer.known ? "host " + sock::AddressText(peer.address) : std::string("an unknown host");
    if (settings.allow) {
        if (!peer.known)
            return host + " may not print here";
        if (!settings.allow->Allows(peer.address)) {
            SayRefusal(peer.address, RefusalCause::NotAllowed);
            return host + " may not print here";
        }
    }
    if (!settings.secure)
        return "";
    if (peer.known && peer.address.port >= kFirstSecurePort && peer.address.port <= kLastSecurePort)
        return "";
    return host + " may print here only from the ports " + std::to_string(kFirstSecurePort) + "-" +
           std::to_string(kLastSecurePort) + (peer.known ? ", not " + std::to_string(peer.address.port) : "");
}

// What a removal or queue control on `ns` from `peer` may do: remove anything only without
// AllowRemove= or from an address in it; remove other users' jobs only as the agent root from an
// address in AllowRemove=, since an agent's name is whatever the client says. Returns the
// rights, the peer's address named for the console (`peer` found for that when no check needed it).
RemovalRights RightsOfPeer(int ns, Peer& peer, const ServerSettings& settings)
{
    if (!PeerChecked(settings))
        peer = FindPeer(ns, false);  // only to name it on the console
    RemovalRights rights;
    rights.from = peer.known ? sock::AddressText(peer.address) : "an unknown address";
    if (!settings.allowRemove)
        return rights;
    rights.fromAllowedAddress = peer.known && settings.allowRemove->Allows(peer.address);
    rights.allowed = rights.fromAllowedAddress;
    return rights;
}

// What a removal on `ns` from `peer` may do (RightsOfPeer); a console line names an address
// outside AllowRemove=. Returns the rights.
RemovalRights RightsOfRemoval(int ns, Peer peer, const ServerSettings& settings)
{
    RemovalRights rights = RightsOfPeer(ns, peer, settings);
    if (!rights.allowed && peer.known)
        vant_log(LogPriority::Warning, "Removal from %s refused: not in AllowRemove=.\n", rights.from.c_str());
    return rights;
}

// Answers the queue-control request `cmdbuf` (its code first; `complete` false when it was cut
// at the command line's size) from `peer`: a change as the agent root from an address in
// AllowRemove=, a hold or release of the agent's own jobs where a removal of them is allowed.
void ServeControl(int ns, const Peer& peer, const ServerSettings& settings, const char* cmdbuf, bool complete)
{
    ReportSender report(ns);
    const ControlSay say = [&](std::string_view line) { report.Send(line); };
    ControlParse parse = ParseControlRequest(cmdbuf + 1, complete);
    if (!parse.request) {
        say(parse.refusal);
        return;
    }
    const ControlRequest& request = *parse.request;
    Peer named = peer;
    RemovalRights removal = RightsOfPeer(ns, named, settings);
    ControlRights rights;
    const std::string agent = request.agent.substr(0, request.agent.find('@'));
    rights.administrator = removal.fromAllowedAddress && agent == "root";
    rights.ownJobs = removal.allowed;
    rights.who = WireText(agent) + "@" + removal.from;
    std::unique_ptr<QueueControl> control = MakeQueueControl();
    AnswerControl(request, rights, *control, sock::LocalHostName(), say);
}

// Where output name `name` leads as the job record keeps it (cut to the size of its Queue
// field): a device by the name as it is kept, a CUPS queue only by the whole name, a URI only
// when it fits (a longer one is named through [DEVICES]).
Destination KeptDestination(const std::string& name)
{
    Destination destination = FindDestination(name);
    if (name.size() < sizeof JobQueueEntry::Queue || destination.kind == DestinationKind::Cups)
        return destination;
    if (name.find("://") != std::string::npos)
        return {};
    destination = FindDestination(name.substr(0, sizeof JobQueueEntry::Queue - 1));
    return destination.kind == DestinationKind::Cups ? Destination {} : destination;
}

// Why `destination`, the place of output name `name`, cannot take a job now: "" when it is a
// CUPS queue or a network destination (which take the job whether the far end is up now or
// not: it is kept until it is) or a device that may take one (DeviceReady: looked at, not opened), else the cause for the
// client's reason line.
std::string OutputProblem(const std::string& name, const Destination& destination)
{
    switch (destination.kind) {
    case DestinationKind::None:
        return invprint;
    case DestinationKind::Cups:
    case DestinationKind::Lpd:
    case DestinationKind::Socket:
    case DestinationKind::Ipp:
    case DestinationKind::Pool:  // its jobs wait for a member that is fit
        return "";
    case DestinationKind::Device:
        break;
    }
    int error = DeviceReady(destination.target);
    return error == 0 ? "" : "printer " + name + " cannot be opened: " + DeviceErrorText(error);
}

// Why printer `name` refuses new jobs for `destination` (the administrator rejects them there):
// "printer NAME is not accepting jobs: REASON"; "" when it accepts them.
std::string Rejection(const char* name, const Destination& destination)
{
    if (destination.kind == DestinationKind::None)
        return "";
    const StateMark rejected = ReadPrinterState(destination.key).rejected;
    if (!rejected.on)
        return "";
    return std::string("printer ") + name + " is not accepting jobs" + (rejected.reason.empty() ? "" : ": " + rejected.reason);
}

// Finds the output of printer `name` and stores it in the job's Queue field (cut to its
// size): the device or the pool itself, or the first destination of the queue of that name that
// is ready and accepts jobs (server/destination). Returns "" when it was found, else the cause of
// the refusal, with its kind in `kind` and the job's Queue field the last output tried (empty
// when there was none).
std::string FindReadyOutput(const char* name, JobQueueEntry& Job, Refusal& kind)
{
    Job.Queue[0] = '\0';
    kind = Refusal::NotReady;
    std::vector<std::string> candidates;
    if (IsDeviceName(name) || FindDestination(name).kind == DestinationKind::Pool) {
        candidates.emplace_back(name);
    } else {
        char destinations[kDestinationsSize];
        if (qport(name, destinations, sizeof destinations) == nullptr) {
            if (CupsSpoolerSilent())
                return std::string("printer ") + name + ": CUPS is not answering";
            kind = Refusal::UnknownPrinter;
            return invprint;
        }
        candidates = SettingWords(destinations);
        if (candidates.empty())
            return std::string("printer ") + name + " has no destination";
    }
    std::string problem;
    for (const std::string& candidate : candidates) {
        const Destination destination = KeptDestination(candidate);
        CopyField(Job.Queue, destination.output);
        problem = OutputProblem(Job.Queue, destination);
        kind = problem == invprint ? Refusal::UnknownPrinter : Refusal::NotReady;
        if (problem.empty()) {
            problem = Rejection(name, destination);
            kind = Refusal::Rejected;
        }
        if (problem.empty())
            return "";
    }
    if (kind == Refusal::UnknownPrinter)
        Job.Queue[0] = '\0';  // it led nowhere: no printer of the configuration
    return problem;
}

// Refuses the job on `ns` with 0x01 and `reason` (the console names printer `name` and `why`),
// counted for `cause` under the job's output (Job.Queue, "" when none is known).
void RefuseForPrinter(int ns, const JobQueueEntry& Job, Refusal cause, const std::string& reason, const char* name,
                      const std::string& why)
{
    RefuseJob(ns, nack, reason, name, why);
    CountRefused(Job.Queue, cause);
}

// The receive-job command with operand `operand`. Returns true when the connection ends
// early (the job was abandoned, so the client may still be sending).
bool ReceivePrintJob(int ns, JobQueueEntry& Job, const ServerSettings& settings, char* operand)
{
    char* save = nullptr;
    const char* name = strtok_r(operand, SP, &save);
    if (name == nullptr) {
        RefuseForPrinter(ns, Job, Refusal::UnknownPrinter, invprint, "(none)", invprint);
        return false;
    }
    Refusal kind {};
    if (std::string problem = FindReadyOutput(name, Job, kind); !problem.empty()) {
        RefuseForPrinter(ns, Job, kind, problem, name, problem);
        return false;
    }
    const std::string folder = JobQueueDirectory();
    if (std::string problem = JobQueueProblem(folder); !problem.empty()) {
        RefuseForPrinter(ns, Job, Refusal::SpoolFolder, "the spool folder cannot be written", name,
                         "spool folder " + folder + " " + problem);
        return false;
    }
    ReceptionPlace place(std::max(1u, settings.workers - 1), settings.idleTimeoutMs);
    if (!place.Taken()) {
        RefuseForPrinter(ns, Job, Refusal::NoWorker, "no worker is free to receive the job", name,
                         "no worker was free to receive it");
        return false;
    }
    Reply(ns, ack);
    if (ReceiveJob(ns, Job, QueueReceivedJob) != 0)
        return true;
    if (JobComplete(Job)) {  // the queue could not keep it: printed here, now that its client is gone
        SetStopEndsWorker(false);  // a stop now waits for the end of the part being printed
        PrintReceivedJob(Job, settings);
        SetStopEndsWorker(true);
    }
    return false;
}

// How a command was served.
struct Served {
    bool early = false;   // the connection ends with part of what the client sent unread
    bool closing = true;  // the closing 0x00 follows (a report ends with its last line instead)
};

// Answers the command of `ns` from a client that is not served with the reason `refusal`: a
// report's command (a status, removal or queue-control request, whose answer clients print as it comes) with
// the reason line alone, any other with the refusal octet and the line. Returns how.
Served RefuseCommand(int ns, const std::string& refusal)
{
    char cmdbuf[kCommandLineSize];
    sock::setrecvtimeout(ns, kRefusedCommandWaitMs);
    int got = GetCommand(ns, cmdbuf, kCommandLineSize, '\n');
    const char code = got > 0 ? cmdbuf[0] : 0;
    const bool report =
        code == kSendQueueShort || code == kSendQueueLong || code == kRemoveJobs || code == kControlQueue;
    // A job's client may be sending the job already: what it sent is read before the close.
    const bool early = !report || std::strchr(cmdbuf, '\n') == nullptr;
    const std::string reply = (report ? "" : std::string(1, nack)) + refusal + "\n";
    sock::send(ns, reply.data(), reply.size(), 0);
    if (code == kReceiveJob)
        CountRefused("", Refusal::Access);
    return {early, !report};
}

// Serves the command of `ns` for an allowed `peer`. Returns how.
Served ServeCommand(int ns, const Peer& peer, const ServerSettings& settings)
{
    JobQueueEntry Job = NewJob(settings);
    char cmdbuf[kCommandLineSize];
    int got = GetCommand(ns, cmdbuf, kCommandLineSize, '\n');
    if (got <= 0)
        return {};
    // A command line cut at its size leaves its rest in the connection.
    bool early = std::strchr(cmdbuf, '\n') == nullptr;
    switch (static_cast<signed char>(cmdbuf[0])) {
    case kReceiveJob:
        return {ReceivePrintJob(ns, Job, settings, cmdbuf + 1) || early, true};
    case kSendQueueShort:
    case kSendQueueLong:
        SendReport(ns, Job, cmdbuf);
        return {early, false};
    case kRemoveJobs:
        SendReport(ns, Job, cmdbuf, RightsOfRemoval(ns, peer, settings));
        return {early, false};
    case kControlQueue:
        ServeControl(ns, peer, settings, cmdbuf, !early);
        return {early, false};
    case kPrintWaiting:
        break;
    default:
        if (std::find(std::begin(kDoneWithoutCommand), std::end(kDoneWithoutCommand), cmdbuf[0]) ==
            std::end(kDoneWithoutCommand))
            Reply(ns, nack);
        break;
    }
    return {early, true};
}

}  // namespace

void vant(int ns, const ServerSettings& settings)
{
    sock::setnodelay(ns);
    sock::setrecvtimeout(ns, settings.idleTimeoutMs);
    sock::setsendtimeout(ns, settings.idleTimeoutMs);
    sock::setminimumrate(ns, kMinimumRate, settings.minimumRateAfterMs);
    Peer peer = PeerChecked(settings) ? FindPeer(ns) : Peer {};
    const std::string refusal = PeerRefusal(peer, settings);
    Served served = refusal.empty() ? ServeCommand(ns, peer, settings) : RefuseCommand(ns, refusal);
    if (served.closing)
        Reply(ns, ack);
    if (served.early)
        DrainBeforeClose(ns);
    sock::soclose(ns);
}
