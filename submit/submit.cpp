// The submission exchange of one job, step by step: service and host lookup, a reserved local
// port, the connection, the receive-job command, the data file, the control file.
#include "submit/submit.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/lpd.h"
#include "socket/address.h"
#include "socket/connect.h"
#include "socket/names.h"
#include "socket/reserved.h"
#include "socket/socket.h"
#include "submit/reply.h"

namespace {

// The most octets of one reply that are read and explained.
constexpr size_t kReplyBuffer = 256;

// The working state of one exchange: its console and its connection.
class Exchange {
public:
    explicit Exchange(Console& console) : console_(console) {}

    // Closes the socket (when open), prints `message` (when any) and returns `status`.
    uint16_t Fail(uint16_t status, std::string_view message = {})
    {
        if (!message.empty())
            console_.Print(message);
        if (abortive_ && socket_)
            sock::setabortiveclose(socket_.Get());
        socket_.Close();
        return status;
    }

    // From now on a failure resets the connection instead of ending it: a server that takes a
    // data file up to the close must not take a job cut short for a whole one.
    void AbortOnFailure() { abortive_ = true; }
    // Shuts the sending side down: the end of a data file of unknown length. Returns true, else
    // false with the cause kept.
    bool EndSending()
    {
        if (sock::shutdown(socket_.Get(), SHUT_WR) == 0)
            return true;
        cause_ = FailureReason(errno);
        return false;
    }
    // Reads one reply. Returns true when the server acknowledged.
    bool Acknowledged() { return Confirmed(); }
    // Whether the server has sent something (an answer, or its close) that has not been read.
    bool Answered() const
    {
        pollfd ready {socket_.Get(), POLLIN, 0};
        return ::poll(&ready, 1, 0) == 1;
    }

    // Binds a socket of `family` to the first free port of the client's range, waiting in short
    // steps while every one is in use, or maps the failure to its status after its message.
    uint16_t Bind(int family, const sock::ConnectLimits& limits)
    {
        bound_ = sock::BindFreeReserved(family, limits);
        return Mapped(bound_, limits.ports);
    }

    // Connects the bound socket to the first of `servers` that answers. Returns 0 or the
    // failure status.
    uint16_t Connect(const std::vector<sock::Address>& servers, const sock::ConnectLimits& limits)
    {
        sock::Connection connected = sock::ConnectBound(std::move(bound_), servers, limits);
        if (uint16_t status = Mapped(connected, limits.ports); status != KEST_OK)
            return status;
        socket_ = std::move(connected.socket);
        return KEST_OK;
    }

    // Sends `line` whole and reads the reply. Returns true when both succeeded.
    bool SendAndConfirm(std::string_view line)
    {
        return SendAll(line) && Confirmed();
    }

    // Sends `line` whole; its reply is read by Acknowledged(). Returns true when it was sent.
    bool Send(std::string_view line) { return SendAll(line); }

    // Whether the server refused the last announcement with the octet 1, as a server that
    // already holds a file of that name does.
    bool NameRefused() const { return refusedOctet_ == static_cast<unsigned char>(nack); }

    // Fails with 0x601, naming the cause of the last failed send or reply.
    uint16_t TransmitFailed()
    {
        return Fail(KEST_TRANSMIT, "Unable to transmit: " + cause_ + "\n");
    }

    // Ends the connection after the last acknowledgement: nothing more is sent (a server may
    // read any further octet as the start of another subcommand and drop the job), the sending
    // side is shut down and the server's close awaited briefly.
    void Finish() { sock::FinishConnection(socket_); }

    int socket() const { return socket_.Get(); }
    // Why the last step failed, for a forwarding server: the cause, and whether the server
    // refused (the cause is then its reason line).
    ForwardReport Report() const { return {refused_, refused_ && !refusal_.empty() ? refusal_ : cause_}; }

private:
    // Sends `bytes` whole. Returns true, else false with the cause kept.
    bool SendAll(std::string_view bytes)
    {
        long sent = sock::send(socket_.Get(), bytes.data(), bytes.size(), 0);
        if (sent == static_cast<long>(bytes.size()))
            return true;
        cause_ = sent < 0 ? FailureReason(errno) : "timed out";
        return false;
    }
    // Reads one reply. Returns true when the server acknowledged, else false with the cause
    // kept.
    bool Confirmed()
    {
        char reply[kReplyBuffer];
        Reply got = ReadReply(socket_.Get(), reply, sizeof reply, console_);
        refusedOctet_ = got.kind == ReplyKind::Refused ? got.octet : 0;
        switch (got.kind) {
        case ReplyKind::Acknowledged:
            return true;
        case ReplyKind::Refused:
            cause_ = "refused by the server";
            refused_ = true;
            refusal_ = got.reason;
            break;
        case ReplyKind::Closed:
            cause_ = "connection closed by the server";
            break;
        case ReplyKind::Failed:
            cause_ = FailureReason(got.error);
            break;
        }
        return false;
    }

    // The status of `connection`'s outcome, after the failure's message (`ports` the range bound
    // from). Returns KEST_OK for a connection made.
    uint16_t Mapped(const sock::Connection& connection, sock::PortRange ports)
    {
        if (connection.failure != sock::ConnectFailure::None)
            cause_ = connection.error != 0 ? FailureReason(connection.error) : "no local port free";
        switch (connection.failure) {
        case sock::ConnectFailure::None:
            return KEST_OK;
        case sock::ConnectFailure::NoSocket:
            return Fail(KEST_NO_SOCKET, "Unable to allocate socket \n");
        case sock::ConnectFailure::PortsBusy:
        case sock::ConnectFailure::PortsExhausted:
            return Fail(KEST_PORTS_BUSY, "Unable to bind socket.\n");
        case sock::ConnectFailure::BindForbidden:
            console_.Print("Unable to bind socket.\n");
            return Fail(KEST_BIND_FORBIDDEN, sock::ReservedPrivilegeText(ports));
        case sock::ConnectFailure::ConnectFailed:
            return Fail(KEST_NO_CONNECT, "Unable to connect\n");
        }
        return Fail(KEST_NO_CONNECT, "Unable to connect\n");
    }

    Console& console_;
    bool abortive_ = false;
    std::string cause_;  // why the last send, reply or connect failed
    unsigned char refusedOctet_ = 0;  // the first octet of the last reply when it was a refusal
    bool refused_ = false;  // the last reply was a refusal
    std::string refusal_;   // its reason, as the server gave it
    sock::Connection bound_;
    sock::Socket socket_;
};

// The name of this host for a job sent from the IPv6 address `me`: the name the address has,
// else the system's host name.
std::string IPv6HostName(const sock::Address& me)
{
    const hostent* local = sock::gethostbyaddr(me.octets.data(), static_cast<int>(sock::kIPv6Octets), me.family);
    return local != nullptr ? local->h_name : sock::LocalHostName();
}

// What the opening of an exchange found: the job's base name and the local address as the
// control file names them.
struct JobStart {
    std::string fileName;      // "fs" + job number + local address
    std::string localAddress;  // dotted decimal over IPv4, the host's name over IPv6
    std::string hostName;      // the H line's: the local address's name, else localAddress
    bool overIPv4 = true;
    std::optional<sock::Address> me;
};

// Fills the names of `start` from its local address `me`: the address text of the job's names
// and the host name of its H line.
void NameLocalHost(JobStart& start)
{
    start.overIPv4 = start.me->family == sock::AF_INET_FAMILY;
    start.localAddress = start.overIPv4 ? sock::inet_ntoa(sock::lswap(sock::IPv4Value(*start.me)))
                                        : WireText(IPv6HostName(*start.me));
    start.hostName = start.localAddress;
    if (start.overIPv4)
        if (const hostent* local = sock::gethostbyaddr(start.me->octets.data(), 4, sock::AF_INET_FAMILY))
            start.hostName = local->h_name;
}

// Steps 1 to 10: the printer service, the server, a reserved port, the connection, the
// receive-job command, the job's base name. Returns KEST_OK with `start` filled, else the
// failure's status after its message.
uint16_t OpenExchange(Exchange& exchange, const SubmitSettings& settings, SubmitState& state, Console& console,
                      JobStart& start)
{
    // 1. The printer service (or the port the settings name).
    std::optional<uint16_t> service = settings.port != 0 ? settings.port : sock::PrinterServicePort();
    if (!service) {
        std::fprintf(stderr, "printer: printer/tcp: unknown service\n");
        std::fflush(nullptr);
        return KEST_UNKNOWN_SERVICE;
    }

    // 2. The server: an address as it is, else a name to look up (its official name is shown
    // from then on). A name that does not resolve is not tried again.
    std::optional<sock::ServerAddress> found = sock::ResolveServer(settings.server, *service);
    if (!found)
        return exchange.Fail(KEST_UNKNOWN_HOST, sock::UnknownHostText(settings.server));
    const std::string shownServer = found->officialName.empty() ? settings.server : found->officialName;

    // 4, 5. A socket on a reserved port of the first address's family; while every port of the
    // range is in use (many clients on this host), one is waited for in short steps, as long as
    // a connect may take, before the attempt fails with the retry delay to follow.
    const sock::ConnectLimits limits {settings.replyTimeoutMs, true, settings.attempts, settings.connectTimeoutMs,
                                      settings.connectTimeoutMs, settings.ports};
    if (uint16_t status = exchange.Bind(found->addresses.front().family, limits); status != KEST_OK)
        return status;

    // 6, 7. The connection.
    if (!settings.quiet)
        console.Printf("Trying VANT print server %s, device %s.\n", shownServer.c_str(), settings.printer.c_str());
    if (uint16_t status = exchange.Connect(found->addresses, limits); status != KEST_OK)
        return status;

    // 8. The receive-job command. While the server answers it, the local address and the names
    // it gives (steps 9, 10 and 15) are found: the host lookups cost no time of their own.
    const std::string queue = WireText(settings.printer);
    if (!exchange.Send(kReceiveJob + queue + "\n"))
        return exchange.TransmitFailed();
    start.me = sock::LocalAddress(exchange.socket());
    const int localError = errno;
    if (start.me)
        NameLocalHost(start);
    if (!exchange.Acknowledged())
        return exchange.TransmitFailed();

    // 9, 10. The job's base name from the clock and the local address (over IPv6, whose
    // address text holds colons, the local host's name).
    if (!start.me)
        return exchange.Fail(KEST_NO_LOCAL_ADDRESS, "Unable to determine local address: " + FailureReason(localError) + "\n");
    sock::timeval tv {};
    sock::gettimeofday(&tv);
    const int jobNumber = TakeJobNumber(settings.jobNumberFile, ClockJobNumber(tv.tv_usec, static_cast<long>(getpid())),
                                        state.jobNumbers);
    start.fileName = JobBaseName(jobNumber, start.localAddress);
    return KEST_OK;
}

// Steps 15 and 16: the control file of job `file`, with the local host's name. Returns its text.
std::string ControlFileOf(const SubmitSettings& settings, const JobStart& start, const char* file)
{
    ControlFileFields fields;
    fields.host = start.hostName;
    fields.user = settings.user;
    fields.job = file;
    fields.jobclass = start.localAddress;
    fields.datafile = "d" + start.fileName;
    fields.format = settings.format;
    return ComposeControlFile(fields);
}

// Steps 17 and 18: the control file's announcement, then its text and zero octet. Returns
// true when the server acknowledged both.
bool SendControlFile(Exchange& exchange, const std::string& commands, const JobStart& start)
{
    return exchange.SendAndConfirm(kReceiveControlFile + std::to_string(commands.size()) + " c" + start.fileName + "\n") &&
           exchange.SendAndConfirm(commands + '\0');
}

// Opens an exchange and announces the job's first file with the line `announce` makes for
// the job's start (the letter `letter` before the job's base name: d or c); then `rest` sends
// the rest of the job on the exchange. A server that refuses the first file with the octet 1,
// as one does that still holds a file of that name, does not end the job: it goes again on a
// new connection under the next number, kFurtherJobNames times at most. From the start,
// `abortive` makes any failure reset the connection. `announce` is told how many times the job
// was renamed so far. Returns the status of `rest`, or the failure's; with `report`, why the
// last step failed is kept there.
template <typename Announce, typename Rest>
uint16_t SendUnderFreeName(const SubmitSettings& settings, SubmitState& state, Console& console, bool abortive,
                           char letter, Announce announce, Rest rest, ForwardReport* report = nullptr)
{
    for (int renamed = 0;; ++renamed) {
        Exchange exchange(console);
        JobStart start;
        auto ended = [&](uint16_t status) {
            if (report != nullptr)
                *report = exchange.Report();
            return status;
        };
        if (uint16_t status = OpenExchange(exchange, settings, state, console, start); status != KEST_OK)
            return ended(status);
        if (abortive)
            exchange.AbortOnFailure();
        if (exchange.SendAndConfirm(announce(start, renamed)))
            return ended(rest(exchange, start));
        if (!exchange.NameRefused() || renamed >= kFurtherJobNames)
            return ended(exchange.TransmitFailed());
        exchange.Fail(KEST_TRANSMIT);
        console.Printf("The server refused the file %c%s (it may hold a job of that name): the job goes again "
                       "under the next number.\n",
                       letter, start.fileName.c_str());
    }
}

}  // namespace

uint16_t kest(const SubmitSettings& settings, SubmitState& state, JobSource& source, Console& console,
              const char* file, uint64_t count)
{
    // 11. The data file's announcement.
    auto announce = [count](const JobStart& start, int) {
        return kReceiveDataFile + std::to_string(count) + " d" + start.fileName + "\n";
    };
    return SendUnderFreeName(settings, state, console, false, 'd', announce, [&](Exchange& exchange, const JobStart& start) {
        // 12, 13. The data.
        uint64_t sent = source.Send(exchange.socket(), count, settings.quiet);
        if (sent == 0)
            return exchange.Fail(KEST_DATA_FAILED);
        if (!settings.quiet)
            console.Printf("Sent %" PRIu64 " bytes.\n", sent);

        // 14. The end of the data file.
        if (!exchange.SendAndConfirm(std::string(1, '\0')))
            return exchange.TransmitFailed();

        // 15 to 18. The control file; its acknowledgement is the last thing on the connection.
        if (!SendControlFile(exchange, ControlFileOf(settings, start, file), start))
            return exchange.TransmitFailed();

        // 19. Done.
        exchange.Finish();
        if (!settings.quiet)
            console.Print("The entire document was sent.\n");
        return KEST_OK;
    });
}

uint16_t kestStreamed(const SubmitSettings& settings, SubmitState& state, JobSource& source, Console& console,
                      const char* file)
{
    // The server holds the job from the control file on; a job cut short must not print.
    std::string commands;
    auto announce = [&](const JobStart& start, int) {
        commands = ControlFileOf(settings, start, file);
        return kReceiveControlFile + std::to_string(commands.size()) + " c" + start.fileName + "\n";
    };
    return SendUnderFreeName(settings, state, console, true, 'c', announce, [&](Exchange& exchange, const JobStart& start) {
        if (!exchange.SendAndConfirm(commands + '\0'))
            return exchange.TransmitFailed();
        if (!exchange.SendAndConfirm(kReceiveDataFile + std::string("0 d") + start.fileName + "\n"))
            return exchange.TransmitFailed();
        uint64_t sent = source.SendToEnd(exchange.socket());
        // A server that refused the job while its data was on the way (it took the count 0 for
        // an empty file) said so before it closed: its answer is the cause.
        if (sent == 0 && exchange.Answered() && !exchange.Acknowledged())
            return exchange.TransmitFailed();
        if (sent == 0)
            return exchange.Fail(KEST_DATA_FAILED);
        // The close of the sending side ends the data file; the server's acknowledgement says it
        // took the job whole.
        if (!exchange.EndSending() || !exchange.Acknowledged())
            return exchange.TransmitFailed();
        exchange.Finish();
        if (!settings.quiet)
            console.Print("The entire document was sent.\n");
        return KEST_OK;
    });
}

uint16_t kestForward(const SubmitSettings& settings, SubmitState& state, JobSource& source, Console& console,
                     std::string_view controlFile, uint64_t count, ForwardReport& report)
{
    // The far end's names for the job's files: the client's where they have its form, else (and
    // once the far end refused them) the number this exchange drew and this host's name.
    std::string base;
    auto announce = [&](const JobStart& start, int renamed) {
        base = ForwardBaseName(renamed == 0 ? FirstDataFile(controlFile) : "", state.jobNumbers.last, start.hostName);
        return kReceiveDataFile + std::to_string(count) + " df" + base + "\n";
    };
    auto rest = [&](Exchange& exchange, const JobStart&) {
        if (source.Send(exchange.socket(), count, true) != count)
            return exchange.Fail(KEST_DATA_FAILED);
        const std::string commands = ForwardedControlFile(controlFile, base);
        if (!exchange.SendAndConfirm(std::string(1, '\0')) ||
            !exchange.SendAndConfirm(kReceiveControlFile + std::to_string(commands.size()) + " cf" + base + "\n") ||
            !exchange.SendAndConfirm(commands + '\0'))
            return exchange.TransmitFailed();
        exchange.Finish();
        return KEST_OK;
    };
    return SendUnderFreeName(settings, state, console, true, 'd', announce, rest, &report);
}
