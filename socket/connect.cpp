// The reserved-port connection to a print server, and the owned socket.
#include "socket/connect.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "socket/address.h"
#include "socket/names.h"
#include "socket/reserved.h"
#include "socket/socket.h"

namespace sock {
namespace {

constexpr uint32_t kNoAddress = 0xFFFFFFFFu;

using Clock = std::chrono::steady_clock;

Connection Failed(ConnectFailure failure, int error = 0)
{
    Connection failed;
    failed.failure = failure;
    failed.error = error;
    return failed;
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept
{
    if (this != &other) {
        Close();
        s_ = other.Release();
    }
    return *this;
}

int Socket::Release()
{
    int s = s_;
    s_ = -1;
    return s;
}

void Socket::Close()
{
    if (s_ >= 0)
        soclose(s_);
    s_ = -1;
}

std::optional<uint16_t> PrinterServicePort()
{
    const servent* service = getservbyname("printer", "tcp");
    if (service == nullptr)
        return std::nullopt;
    return bswap(static_cast<uint16_t>(service->s_port));
}

std::optional<ServerAddress> ResolveServer(std::string_view server, uint16_t port)
{
    const std::string name(server);
    ServerAddress found;
    if (uint32_t address = inet_addr(name.c_str()); address != kNoAddress) {
        found.addresses.push_back(IPv4Address(lswap(address), port));
        return found;
    }
    if (auto address = ParseAddress(name); address && address->family == AF_INET6) {
        address->port = port;
        found.addresses.push_back(*address);
        return found;
    }
    auto host = LookUpHost(name);
    if (!host)
        return std::nullopt;
    found.officialName = host->officialName;
    for (Address& address : host->addresses) {
        address.port = port;
        found.addresses.push_back(address);
    }
    return found;
}

std::string UnknownHostText(std::string_view server)
{
    std::string shown(server);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return "Unknown host \"" + shown + "\".\n";
}

Connection BindReserved(int family, int firstPort, const ConnectLimits& limits)
{
    Socket s(sock::socket(family, STREAM_TYPE, 0));
    if (!s)
        return Failed(ConnectFailure::NoSocket, errno);
    // An IPv6 client socket takes its port of the IPv6 range only, never the IPv4 one as well.
    if (family == AF_INET6)
        setv6only(s.Get(), true);
    Connection bound;
    bound.family = family;
    switch (sock::bind_reserved(s.Get(), firstPort, &bound.port, family, limits.ports.last)) {
    case ReservedBind::Bound:
        break;
    case ReservedBind::Busy:
        return Failed(ConnectFailure::PortsBusy);
    case ReservedBind::Forbidden:
        return Failed(ConnectFailure::BindForbidden);
    }
    if (limits.timeoutMs != 0) {
        setrecvtimeout(s.Get(), limits.timeoutMs);
        setsendtimeout(s.Get(), limits.timeoutMs);
    }
    if (limits.noDelay)
        setnodelay(s.Get());
    bound.socket = std::move(s);
    return bound;
}

namespace {

// BindReserved from `firstPort`; while every port is in use and `deadline` has not come, bound
// again from the range's first port after kPortWaitStepMs. Returns the bound socket or the last
// failure.
Connection BindBefore(int family, int firstPort, Clock::time_point deadline, const ConnectLimits& limits)
{
    for (;;) {
        Connection bound = BindReserved(family, firstPort, limits);
        if (bound.failure != ConnectFailure::PortsBusy || Clock::now() >= deadline)
            return bound;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPortWaitStepMs));
        firstPort = limits.ports.first;
    }
}

Clock::time_point PortDeadline(const ConnectLimits& limits)
{
    return Clock::now() + std::chrono::milliseconds(limits.portWaitMs);
}

}  // namespace

Connection BindFreeReserved(int family, const ConnectLimits& limits)
{
    return BindBefore(family, limits.ports.first, PortDeadline(limits), limits);
}

namespace {

// One connect of the socket of `bound` to `server`; a connect whose address pair is still taken
// moves `bound` to a fresh socket on the next reserved port first (past the last port, from the
// first again while the wait for a free port lasts). Returns None when connected,
// else the failure with its errno in `error`: `bound` keeps its socket after a failed connect
// (the layer rebuilds it for the next one) and has none after a failed rebinding.
ConnectFailure ConnectOnce(Connection& bound, const Address& server, const ConnectLimits& limits,
                           std::chrono::milliseconds wait, int& error)
{
    const Clock::time_point deadline = PortDeadline(limits);
    for (;;) {
        // A connect waits as long as the socket's send time limit allows.
        setsendtimeout(bound.socket.Get(), static_cast<unsigned>(std::max<int64_t>(wait.count(), 1)));
        if (sock::connect(bound.socket.Get(), server) == 0) {
            setsendtimeout(bound.socket.Get(), limits.timeoutMs);
            return ConnectFailure::None;
        }
        error = errno;
        if (error != EADDRNOTAVAIL && error != EADDRINUSE) {
            // A connect that outlasts the socket's send time limit ends "in progress".
            if (error == EINPROGRESS)
                error = ETIMEDOUT;
            return ConnectFailure::ConnectFailed;
        }
        bound.socket.Close();
        const bool pastLast = bound.port >= limits.ports.last;
        if (pastLast && Clock::now() >= deadline) {
            bound = Failed(ConnectFailure::PortsExhausted, error);
            return bound.failure;
        }
        if (pastLast)
            std::this_thread::sleep_for(std::chrono::milliseconds(kPortWaitStepMs));
        bound = BindBefore(bound.family, pastLast ? limits.ports.first : bound.port + 1, deadline, limits);
        if (!bound.ok()) {
            error = bound.error;
            return bound.failure;
        }
    }
}

}  // namespace

Connection ConnectBound(Connection bound, const std::vector<Address>& servers, const ConnectLimits& limits)
{
    Connection last = Failed(ConnectFailure::ConnectFailed, EDESTADDRREQ);
    // What is left of each address's connect limit: the rounds share it, so an address that
    // never answers holds the connection for one limit, not one per round.
    std::vector<std::chrono::milliseconds> left(servers.size(), std::chrono::milliseconds(limits.connectTimeoutMs));
    for (int round = 0; round < limits.attempts; ++round) {
        bool connectTried = false;
        for (size_t i = 0; i < servers.size(); ++i) {
            const Address& server = servers[i];
            if (left[i].count() <= 0)
                continue;
            if (!bound.ok() || bound.family != server.family) {
                bound.socket.Close();
                bound = BindFreeReserved(server.family, limits);
                if (!bound.ok()) {
                    last = Failed(bound.failure, bound.error);
                    continue;
                }
            }
            connectTried = true;
            int error = 0;
            const Clock::time_point begun = Clock::now();
            ConnectFailure failure = ConnectOnce(bound, server, limits, left[i], error);
            if (failure == ConnectFailure::None)
                return bound;
            left[i] -= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun);
            last = Failed(failure, error);
        }
        if (!connectTried)
            break;  // no socket could be bound: repeating cannot help
    }
    return last;
}

bool FinishConnection(Socket& s, unsigned waitMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    bool closed = false;
    if (s && sock::shutdown(s.Get(), SHUT_WR) == 0) {
        char dropped[512];
        size_t drained = 0;
        while (drained < kServerCloseDrainLimit) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            setrecvtimeout(s.Get(), static_cast<unsigned>(left));
            long got = sock::recv(s.Get(), dropped, sizeof dropped, 0);
            if (got <= 0) {
                closed = got == 0;
                break;
            }
            drained += static_cast<size_t>(got);
        }
    }
    s.Close();
    return closed;
}

}  // namespace sock
