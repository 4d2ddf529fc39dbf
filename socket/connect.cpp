// The reserved-port connection to a print server, and the owned socket.
#include "socket/connect.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "socket/names.h"
#include "socket/reserved.h"
#include "socket/socket.h"

namespace sock {
namespace {

constexpr uint32_t kNoAddress = 0xFFFFFFFFu;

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
        close();
        s_ = other.release();
    }
    return *this;
}

int Socket::release()
{
    int s = s_;
    s_ = -1;
    return s;
}

void Socket::close()
{
    if (s_ >= 0)
        soclose(s_);
    s_ = -1;
}

std::optional<in_port_t> PrinterServicePort()
{
    const servent* service = getservbyname("printer", "tcp");
    if (service == nullptr)
        return std::nullopt;
    return static_cast<in_port_t>(service->s_port);
}

std::optional<ServerAddress> ResolveServer(std::string_view server)
{
    const std::string name(server);
    ServerAddress found;
    found.address.sin_family = AF_INET_FAMILY;
    if (uint32_t address = inet_addr(name.c_str()); address != kNoAddress) {
        found.address.sin_addr.s_addr = address;
        return found;
    }
    const hostent* host = gethostbyname(name.c_str());
    if (host == nullptr || host->h_addr_list == nullptr || host->h_addr_list[0] == nullptr ||
        host->h_length != static_cast<int>(sizeof found.address.sin_addr))
        return std::nullopt;
    std::memcpy(&found.address.sin_addr, host->h_addr_list[0], sizeof found.address.sin_addr);
    found.officialName = host->h_name;
    return found;
}

Connection BindReserved(int firstPort, const ConnectLimits& limits)
{
    Socket s(sock::socket(AF_INET_FAMILY, STREAM_TYPE, 0));
    if (!s)
        return Failed(ConnectFailure::NoSocket, errno);
    Connection bound;
    switch (sock::bind_reserved(s.get(), firstPort, &bound.port)) {
    case ReservedBind::Bound:
        break;
    case ReservedBind::Busy:
        return Failed(ConnectFailure::PortsBusy);
    case ReservedBind::Forbidden:
        return Failed(ConnectFailure::BindForbidden);
    }
    if (limits.timeoutMs != 0) {
        setrecvtimeout(s.get(), limits.timeoutMs);
        setsendtimeout(s.get(), limits.timeoutMs);
    }
    if (limits.noDelay)
        setnodelay(s.get());
    bound.socket = std::move(s);
    return bound;
}

Connection ConnectBound(Connection bound, const sockaddr_in& server, const ConnectLimits& limits)
{
    int failures = 0;
    // A connect waits as long as the socket's send time limit allows.
    auto attempt = [&] {
        setsendtimeout(bound.socket.get(), limits.connectTimeoutMs);
        return sock::connect(bound.socket.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0;
    };
    while (bound.ok() && !attempt()) {
        int error = errno;
        if (error == EADDRNOTAVAIL || error == EADDRINUSE) {
            bound.socket.close();
            if (bound.port >= kLastReservedPort)
                return Failed(ConnectFailure::PortsExhausted, error);
            bound = BindReserved(bound.port + 1, limits);
            continue;
        }
        if (++failures >= limits.attempts) {
            // A connect that outlasts the socket's send time limit ends "in progress".
            return Failed(ConnectFailure::ConnectFailed, error == EINPROGRESS ? ETIMEDOUT : error);
        }
    }
    if (bound.ok())
        setsendtimeout(bound.socket.get(), limits.timeoutMs);
    return bound;
}

bool FinishConnection(Socket& s, unsigned waitMs)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    bool closed = false;
    if (s && sock::shutdown(s.get(), SHUT_WR) == 0) {
        char dropped[512];
        size_t drained = 0;
        while (drained < kServerCloseDrainLimit) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            setrecvtimeout(s.get(), static_cast<unsigned>(left));
            long got = sock::recv(s.get(), dropped, sizeof dropped, 0);
            if (got <= 0) {
                closed = got == 0;
                break;
            }
            drained += static_cast<size_t>(got);
        }
    }
    s.close();
    return closed;
}

}  // namespace sock
