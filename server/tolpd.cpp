// Forwarding a job to another LPD server.
#include "server/tolpd.h"

#include <sys/sendfile.h>

#include <algorithm>
#include <cerrno>

#include "platform/profile.h"
#include "platform/spooldir.h"
#include "server/messages.h"
#include "socket/connect.h"
#include "submit/ports.h"
#include "submit/reply.h"
#include "submit/submit.h"

namespace {

// The label of a job the far end did not take (the failed job's console line).
constexpr const char* kForwardLabel = "vant: Error forwarding the job!\n";
// Octets handed to one sendfile at most, so that a stop is seen between pieces.
constexpr size_t kForwardPiece = 8 << 20;
// The file beside the job queue folder that holds the job number forwarding took last, shared
// by every printer of this server under its lock: a job renumbered for the far end never takes
// the number of one forwarded shortly before (a far end keeps one job per number and host).
constexpr const char* kForwardNumberFile = "forward.number";

// The job's data, from its spool file, sent by the kernel.
class SpoolSource : public JobSource {
public:
    SpoolSource(int fd, const std::function<bool()>& stop) : fd_(fd), stop_(stop) {}
    uint64_t Send(int s, uint64_t count, bool) override
    {
        off_t at = 0;
        while (static_cast<uint64_t>(at) < count) {
            if (stop_()) {
                stopped_ = true;
                return 0;
            }
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(count - static_cast<uint64_t>(at), kForwardPiece));
            ssize_t sent = ::sendfile(s, fd_, &at, piece);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0) {
                error_ = sent < 0 ? errno : EIO;
                return 0;
            }
        }
        return count;
    }
    bool Stopped() const { return stopped_; }
    // The errno of the failed send, 0 when none failed.
    int Error() const { return error_; }

private:
    int fd_;
    const std::function<bool()>& stop_;
    bool stopped_ = false;
    int error_ = 0;
};

// The exchange's messages, which the failed job's reason says in its own words.
class QuietConsole : public Console {
public:
    void Print(std::string_view) override {}
};

// The client's local ports ([CLIENT] Ports=, 721-731 without it; the start-up check has judged
// the value).
sock::PortRange ReservedPorts()
{
    auto value = ProfileValue(kClientSection, kClientPortsKey);
    return value ? ParsePortRange(*value).value_or(sock::PortRange {}) : sock::PortRange {};
}

// Why the forward to `destination` failed with `status` (`sendError` the errno of a failed send
// of the data), in words.
std::string FailureText(uint16_t status, const ForwardReport& report, int sendError, const Destination& destination)
{
    const std::string address = DestinationAddress(destination);
    switch (status) {
    case KEST_UNKNOWN_HOST:
        return "unknown host " + destination.host;
    case KEST_NO_CONNECT:
        return "connect to " + address + (report.cause == "timed out" ? " timed out" : " failed: " + report.cause);
    case KEST_PORTS_BUSY:
        return "no reserved port free to connect to " + address;
    case KEST_BIND_FORBIDDEN:
        return "connect to " + address + ": the reserved ports need root or cap_net_bind_service";
    case KEST_NO_SOCKET:
        return "no socket for " + address + ": " + report.cause;
    case KEST_DATA_FAILED:
        return destination.target + ": the transfer failed: " + FailureReason(sendError);
    default:
        break;
    }
    if (report.refused)
        return destination.target + " refused the job" + (report.cause.empty() ? "" : ": " + report.cause);
    return destination.target + ": the transfer failed: " + report.cause;
}

}  // namespace

PrintOutcome ForwardToLpd(const JobQueueEntry& Job, const Destination& destination,
                          const std::function<bool()>& stopBetweenParts)
{
    SubmitSettings far;
    far.printer = destination.path;
    far.server = destination.host;
    far.quiet = true;
    far.replyTimeoutMs = kForwardReplyMs;
    far.ports = destination.anyPort ? sock::kAnyPort : ReservedPorts();
    far.port = destination.port;
    far.attempts = 1;  // the dispatcher's retry is the next attempt
    far.jobNumberFile = SpoolDirectory() + "/" + kForwardNumberFile;  // not the clients' file
    SubmitState state;
    SpoolSource source(Job.DataFile.Spool.Fd(), stopBetweenParts);
    QuietConsole console;
    ForwardReport report;
    const std::string control = Job.ControlFile.Chain.Flatten();
    const uint16_t status = kestForward(far, state, source, console, control, Job.DataFile.Received, report);
    PrintOutcome outcome;
    if (source.Stopped()) {
        outcome.stopped = true;
        return outcome;
    }
    if (status != KEST_OK) {
        outcome.Refused(kForwardLabel, FailureText(status, report, source.Error(), destination));
        return outcome;
    }
    vant_printf("Job from %s@%s (%s) forwarded to %s.\n", Job.User, Job.Host,
                Job.FileName[0] != '\0' ? Job.FileName : "<untitled>", destination.target.c_str());
    return outcome;
}
