// Printing on a raw printer socket.
#include "server/tosocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>

#include "platform/fd.h"
#include "platform/process.h"
#include "server/messages.h"
#include "server/parts.h"
#include "socket/connect.h"
#include "socket/reserved.h"
#include "socket/socket.h"
#include "submit/reply.h"

namespace {

// The label of a job the printer did not take (the failed job's console line).
constexpr const char* kSocketLabel = "vant: Error printing on the printer's socket!\n";

using Clock = std::chrono::steady_clock;

// Waits for the printer on `s` to close after the job, dropping what it sends. Returns "" when
// it closed, else why not.
std::string AwaitClose(int s)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(kPrinterCloseWaitMs);
    size_t dropped = 0;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return "the printer did not close the connection within " + std::to_string(kPrinterCloseWaitMs / 1000) + " s";
        pollfd ready {s, POLLIN, 0};
        int polled = ::poll(&ready, 1, static_cast<int>(left));
        if (polled < 0 && errno == EINTR) {
            if (StopRequested())
                return "stopped";
            continue;
        }
        if (polled <= 0)
            continue;
        ssize_t got = ::recv(s, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0)
            return "";
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (got < 0)
            return "the printer's connection failed: " + FailureReason(errno);
        dropped += static_cast<size_t>(got);
        if (dropped > kPrinterReplyLimit)
            return "the printer sent more than " + std::to_string(kPrinterReplyLimit) + " octets back";
    }
}

}  // namespace

PrintOutcome PrintToSocket(const JobQueueEntry& Job, const Destination& destination, const PrinterOptions& options,
                           const ServerSettings& settings, const std::function<bool()>& stopBetweenParts)
{
    PrintOutcome outcome;
    const std::string address = DestinationAddress(destination);
    auto found = sock::ResolveServer(destination.host, destination.port);
    if (!found) {
        outcome.Refused(kSocketLabel, "unknown host " + destination.host);
        return outcome;
    }
    sock::ConnectLimits limits;
    limits.timeoutMs = settings.deviceStallMs;
    limits.connectTimeoutMs = kSocketConnectMs;
    limits.ports = sock::kAnyPort;
    sock::Connection connection =
        sock::ConnectBound(sock::BindFreeReserved(found->addresses.front().family, limits), found->addresses, limits);
    if (!connection.ok()) {
        const int error = connection.error;
        outcome.Refused(kSocketLabel, "connect to " + address +
                                          (error == ETIMEDOUT ? " timed out" : " failed: " + FailureReason(error)));
        return outcome;
    }
    const int s = connection.socket.Get();
    // Each part goes through a writer of its own on the one connection.
    // The printer's connection gives up at the stall limit, also after part of the job went:
    // cut short, it is closed with a reset, which the printer may take to drop what it had.
    outcome = WriteParts(Job, options, stopBetweenParts, [&](USHORT mode, DeviceWait&) {
        return DeviceWriter(UniqueFd(::fcntl(s, F_DUPFD_CLOEXEC, 0)), mode, settings.deviceStallMs);
    });
    if (!outcome.Printed()) {
        sock::setabortiveclose(s);  // the printer may drop what it took of a job cut short
        return outcome;
    }
    if (::shutdown(s, SHUT_WR) != 0) {
        outcome.Refused(kSocketLabel, "the printer's connection failed: " + FailureReason(errno));
        return outcome;
    }
    if (std::string why = AwaitClose(s); !why.empty()) {
        outcome.stopped = why == "stopped";
        if (!outcome.stopped)
            outcome.Refused(kSocketLabel, address + ": " + why);
        return outcome;
    }
    vant_printf("Job from %s@%s (%s) printed on %s.\n", Job.User, Job.Host,
                Job.FileName[0] != '\0' ? Job.FileName : "<untitled>", destination.target.c_str());
    return outcome;
}
