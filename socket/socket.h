// The socket and name-resolution layer: BSD socket calls with the names the programs use, over
// POSIX sockets, IPv4 and IPv6 (addresses as values: socket/address.h). Every program reaches
// the network through these calls.
//
// What the layer adds to the bare system calls:
// - sends never raise SIGPIPE: a send to a peer that has gone is a failed send (-1);
// - a socket whose connect failed is rebuilt behind the same handle and bound address before
//   the next connect on it, since Linux leaves such a socket in an undefined state;
// - names are looked up in $ETC/hosts and $ETC/services first when ETC is set (see names.h).
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstdint>

#include "socket/minrate.h"

namespace sock {

constexpr int AF_INET_FAMILY = 2;  // family 2, the Internet
constexpr int STREAM_TYPE = 1;     // type 1, a stream socket

// Initialises the layer (SIGPIPE ignored). Returns 0. Every other call initialises it too.
int sock_init();

// Creates a socket and enters it in the layer's list. Returns the handle, or -1 (errno set).
int socket(int family, int type, int protocol);
// Binds `s` to `addr`, with the kernel's address reuse so that a port whose last connection
// is in TIME_WAIT can be bound again. Returns 0, or -1 (errno set).
int bind(int s, const sockaddr* addr, socklen_t len);
// Connects `s`; a socket whose earlier connect failed is rebuilt first. Returns 0 or -1.
int connect(int s, const sockaddr* addr, socklen_t len);
int listen(int s, int backlog);
// Accepts a connection on `s` and enters it in the list. Returns the handle, or -1.
int accept(int s, sockaddr* addr, socklen_t* len);
// Sends up to `len` octets. Returns the count taken, or -1 (errno set; never SIGPIPE).
long send(int s, const void* buf, size_t len, int flags);
// Sends the `count` pieces of `pieces` in order, in one gathered write. Returns the octets
// taken (possibly fewer than all), or -1 (errno set; never SIGPIPE).
long sendv(int s, const iovec* pieces, int count);
// Receives up to `len` octets. Returns the count, 0 when the peer has closed, -1 on error (a
// receive time-out set with setrecvtimeout is an error with errno EAGAIN).
long recv(int s, void* buf, size_t len, int flags);
// Shuts down one or both directions of `s` (SHUT_WR: nothing more is sent, the peer reads the
// end). Returns 0 or -1.
int shutdown(int s, int how);
int getsockname(int s, sockaddr* addr, socklen_t* len);
int getpeername(int s, sockaddr* addr, socklen_t* len);
// Closes `s` and removes it from the list. Returns 0 or -1.
int soclose(int s);
// Enters a descriptor handed over by the starting process (inetd, a systemd socket unit) in the
// list, so the other calls treat it as this process's own. Returns 0, or -1 when it is no socket.
int addsockettolist(int s);

// Limits how long a receive (or send) on `s` waits, in milliseconds; 0 waits without limit.
// Returns 0 or -1.
int setrecvtimeout(int s, unsigned ms);
int setsendtimeout(int s, unsigned ms);
// Sends small writes at once (no coalescing delay), so one-octet replies never stall on a
// delayed acknowledgement. Returns 0 or -1.
int setnodelay(int s);
// Makes an accept on the listening socket `s` (in every process that shares it) return at once
// when no connection waits, instead of waiting for one. Returns 0 or -1.
int setnonblocking(int s);

// Waits without limit until one of the `count` sockets of `sockets` can be read (for a listening
// socket: has a connection to accept). Returns its index, or -1 on error (errno set).
int firstreadable(const int* sockets, int count);

// Makes the close of `s` abortive: the peer sees the connection reset, never an orderly end,
// so a server that reads a data file up to the close drops what it took. Returns 0 or -1.
int setabortiveclose(int s);

// Sets whether the IPv6 socket `s` takes IPv6 only (`on`), or IPv4 clients too as IPv4-mapped
// addresses (a dual-stack socket). Returns 0 or -1.
int setv6only(int s, bool on);

// 16- and 32-bit swaps between host and network order.
uint16_t bswap(uint16_t value);
uint32_t lswap(uint32_t value);

// The host's identifier: its first non-loopback IPv4 address in host order, else 127.0.0.1.
uint32_t gethostid();

// The clock: milliseconds since the system started in tv_usec (32 bits), 0 in tv_sec.
struct timeval {
    int32_t tv_sec;
    uint32_t tv_usec;
};
int gettimeofday(timeval* tv);

// The error printer: the label, ": ", the text of the last socket error chosen by its errno
// name, a space and LF, on standard error; errors outside the socket table are printed as by
// perror (label, ": ", the system's text, LF).
void perror(const char* label);
// The same for the error `error` (an errno value).
void perror(const char* label, int error);
// The text the error printer uses for `error`, or null when it is not a socket error.
const char* socket_error_text(int error);

}  // namespace sock
