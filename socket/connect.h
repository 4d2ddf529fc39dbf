// The one connection every client of the suite makes to a print server: the printer service,
// the server's addresses (an IPv4 or IPv6 address as it is, else every address of a host name,
// with its official name), a socket bound to the first free reserved port of the client's range
// (721 to 731 unless its settings say otherwise) of the address's family, and the connect, which moves on to the next reserved port when the address
// pair of the bound one is still taken, and to the next address when one fails. The steps are
// separate calls so that each program prints its own messages between them; a failure is a
// typed outcome that each program maps to its own message and status.
#pragma once
#include <netinet/in.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "socket/address.h"
#include "socket/owned.h"
#include "socket/reserved.h"

namespace sock {

// The printer service's port (host order), or nothing when the service is unknown.
std::optional<uint16_t> PrinterServicePort();

// Where a server was found.
struct ServerAddress {
    std::vector<Address> addresses;  // in the order to try them, each with the port `port`
    std::string officialName;        // the host's official name; empty for an address
};

// The addresses of `server` at `port`: an IPv4 address as inet_addr reads it, or an IPv6
// address ("::1", also "[::1]"), as it is; else every address of the named host. Returns
// nothing when the name is unknown.
std::optional<ServerAddress> ResolveServer(std::string_view server, uint16_t port);

// The line that names a server whose name does not resolve, `Unknown host "no.such.host".`
// (control characters shown as "?"), LF-ended.
std::string UnknownHostText(std::string_view server);

// How long the connects to one address of a server may take together, over all the rounds of
// one connection, before they count as failed (a server whose listen queue is full, or a
// firewall that drops the packets, never completes one, and the kernel's own limit is minutes).
constexpr unsigned kConnectTimeoutMs = 30 * 1000;

// The pause between two looks for a free reserved port while every one is in use.
constexpr unsigned kPortWaitStepMs = 20;

// The time limits, the patience and the local ports of one connection.
struct ConnectLimits {
    unsigned timeoutMs = 0;  // the send and receive time limit of the socket; 0: none
    bool noDelay = false;    // small writes go out at once
    int attempts = 1;        // failed connects before the connection counts as failed
    unsigned connectTimeoutMs = kConnectTimeoutMs;  // the limit of the connects to one address
    // How long to wait, looking every kPortWaitStepMs, for a port of `ports` to come free when
    // every one is in use (bound, or its address pair to the server still taken); 0: not at all.
    unsigned portWaitMs = 0;
    PortRange ports {};  // the local ports bound from, the first free one taken
};

// Why a connection could not be made.
enum class ConnectFailure {
    None,
    NoSocket,        // the socket could not be created (`error` is why)
    PortsBusy,       // every reserved port from the first asked for is in use
    BindForbidden,   // binding a reserved port needs privilege
    PortsExhausted,  // the connect moved past the range's last port (`error` is the last
                     // connect's errno)
    ConnectFailed,   // the connect failed `attempts` times (`error` is the last errno; a connect
                     // that outlasted the time limit is ETIMEDOUT)
};

// A socket on its way to being connected, or the failure that ended it.
struct Connection {
    Socket socket;  // open while `failure` is None
    int family = AF_INET;  // the family of the socket
    int port = 0;   // the reserved port bound
    ConnectFailure failure = ConnectFailure::None;
    int error = 0;  // errno of the failed call, where the failure has one
    bool ok() const { return failure == ConnectFailure::None; }
};

// A fresh stream socket of `family` bound to the first free port of `limits.ports` from
// `firstPort`, with the time limits of `limits` set. Returns it, or the failure (no socket is
// left open).
Connection BindReserved(int family, int firstPort, const ConnectLimits& limits);
// BindReserved from the range's first port; while every port is in use, looked at again every
// kPortWaitStepMs for up to `limits.portWaitMs`. Returns the bound socket, or the last failure.
Connection BindFreeReserved(int family, const ConnectLimits& limits);

// Connects the bound socket of `bound` to the first of `servers` that answers, trying them in
// order, each from a reserved port of its own family (a socket of another family is bound
// afresh from the range's first port, waiting for one as BindFreeReserved does). Up to `limits.attempts` rounds over the addresses fail before the
// connection does; the connects to one address take at most `limits.connectTimeoutMs`
// together (one that outlasts what is left fails with ETIMEDOUT, and the address is not tried
// again), so a refusing server is tried `attempts` times and a silent one once; a connect that fails because the address pair is still taken
// (EADDRNOTAVAIL, EADDRINUSE) is not counted: the socket is closed and a fresh one bound to the
// next reserved port (past the last one, from the first again while `limits.portWaitMs` lasts). Returns the connected socket, or the failure of the last address tried
// (no socket is left open).
Connection ConnectBound(Connection bound, const std::vector<Address>& servers, const ConnectLimits& limits);

// How long a client waits for the server to close once it has said all it had to say.
constexpr unsigned kServerCloseWaitMs = 2000;
// The most octets taken (and dropped) from the server while waiting for its close.
constexpr size_t kServerCloseDrainLimit = 64 * 1024;

// Ends the connection after the last acknowledgement: shuts down the sending side (the server
// reads the end of the connection, never another octet), waits up to `waitMs` for the server's
// close while dropping what it still sends (at most kServerCloseDrainLimit octets), then closes
// `s`. Returns true when the server closed within that time.
bool FinishConnection(Socket& s, unsigned waitMs = kServerCloseWaitMs);

}  // namespace sock
