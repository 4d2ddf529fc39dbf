// The socket calls over POSIX sockets, with the list of this process's sockets that lets a
// failed connect be repeated on the same handle.
#include "socket/socket.h"

#include "socket/minrate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

namespace sock {
namespace {

// What the layer remembers of each socket so it can rebuild one whose connect failed.
struct SocketRecord {
    int family = AF_INET;
    int type = SOCK_STREAM;
    int protocol = 0;
    // While this is false, local and localLength hold nothing to bind to.
    bool bound = false;
    sockaddr_storage local {};
    socklen_t localLength = 0;
    // Set when connect fails and cleared by Rebuild, so a socket is rebuilt only if it is
    // connected again.
    bool connectFailed = false;
    unsigned recvTimeout = 0;
    unsigned sendTimeout = 0;
    bool nodelay = false;
    bool v6only = false;
};

// Guards Table() and its records. The waiting calls ::connect and ::accept run outside it, so a
// slow peer does not hold up other threads.
std::mutex tableLock;
std::map<int, SocketRecord>& Table()
{
    static std::map<int, SocketRecord> table;
    return table;
}

void Initialise()
{
    static std::once_flag once;
    // Done once, so a SIGPIPE handler the program installs later is not overwritten by the next
    // socket call.
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

int SetTimeout(int s, int option, unsigned ms)
{
    ::timeval tv {};
    // The split keeps tv_usec below a million: 2500 ms becomes 2 s and 500000 us. 0 ms gives a
    // zero timeval, which the kernel takes as no limit.
    tv.tv_sec = ms / 1000;
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return ::setsockopt(s, SOL_SOCKET, option, &tv, sizeof tv);
}

// Serves both socket, where a new record sets nothing but address reuse, and Rebuild, where the
// remembered settings are put on the replacement.
void ApplyOptions(int s, const SocketRecord& record)
{
    int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (record.recvTimeout)
        SetTimeout(s, SO_RCVTIMEO, record.recvTimeout);
    if (record.sendTimeout)
        SetTimeout(s, SO_SNDTIMEO, record.sendTimeout);
    if (record.nodelay)
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (record.v6only)
        ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
}

// Replaces the descriptor `s` by a fresh socket with the same options and local address.
// Returns 0, or -1 (errno set) when the fresh socket cannot be made or bound.
int Rebuild(int s, SocketRecord& record)
{
    // The caller holds tableLock, since the record is read and changed here.
    int fresh = ::socket(record.family, record.type, record.protocol);
    if (fresh < 0)
        return -1;
    // Options go on before the bind because address reuse and IPv6-only have to be set by then.
    // The old socket is still open and may hold the same local address.
    ApplyOptions(fresh, record);
    if (record.bound && ::bind(fresh, reinterpret_cast<const sockaddr*>(&record.local), record.localLength) != 0) {
        // close may change errno, and the caller needs the reason the bind failed.
        int saved = errno;
        ::close(fresh);
        errno = saved;
        return -1;
    }
    // dup2 closes the old socket and puts the new one under the number s in one step, so the
    // caller's handle stays valid. Closing fresh afterwards drops only the spare descriptor.
    if (::dup2(fresh, s) < 0) {
        int saved = errno;
        ::close(fresh);
        errno = saved;
        return -1;
    }
    ::close(fresh);
    record.connectFailed = false;
    return 0;
}

}  // namespace

int sock_init()
{
    Initialise();
    return 0;
}

int socket(int family, int type, int protocol)
{
    Initialise();
    int s = ::socket(family, type, protocol);
    if (s < 0)
        return -1;
    SocketRecord record;
    record.family = family;
    record.type = type;
    record.protocol = protocol;
    ApplyOptions(s, record);
    std::lock_guard held(tableLock);
    Table()[s] = record;
    return s;
}

int bind(int s, const sockaddr* addr, socklen_t len)
{
    if (::bind(s, addr, len) != 0)
        return -1;
    std::lock_guard held(tableLock);
    auto it = Table().find(s);
    // The length check keeps the copy inside local; a longer address stays bound but is not
    // remembered.
    if (it != Table().end() && len <= sizeof(sockaddr_storage)) {
        std::memcpy(&it->second.local, addr, len);
        it->second.localLength = len;
        it->second.bound = true;
    }
    return 0;
}

int connect(int s, const sockaddr* addr, socklen_t len)
{
    {
        std::lock_guard held(tableLock);
        auto it = Table().find(s);
        // If the rebuild fails, connectFailed stays set and the next connect tries it again.
        if (it != Table().end() && it->second.connectFailed && Rebuild(s, it->second) != 0)
            return -1;
    }
    if (::connect(s, addr, len) == 0)
        return 0;
    // Saved because the locking and lookup below may change errno before the caller reads it.
    int saved = errno;
    {
        std::lock_guard held(tableLock);
        auto it = Table().find(s);
        if (it != Table().end())
            it->second.connectFailed = true;
    }
    errno = saved;
    return -1;
}

int listen(int s, int backlog)
{
    return ::listen(s, backlog);
}

int firstreadable(const int* sockets, int count)
{
    std::vector<pollfd> waits;
    for (int i = 0; i < count; ++i)
        waits.push_back(pollfd {sockets[i], POLLIN, 0});
    int ready;
    do
        ready = ::poll(waits.data(), waits.size(), -1);
    while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return -1;
    // The lowest ready index wins: with sockets 1 and 3 ready, 1 is returned. Any event counts,
    // including an error or hang-up, which poll reports without being asked.
    for (int i = 0; i < count; ++i)
        if (waits[i].revents != 0)
            return i;
    errno = EINTR;
    return -1;
}

int accept(int s, sockaddr* addr, socklen_t* len)
{
    Initialise();
    int ns = ::accept(s, addr, len);
    if (ns < 0)
        return -1;
    std::lock_guard held(tableLock);
    // Defaults are enough here: family and type are read only by Rebuild, and an accepted socket
    // is already connected.
    Table()[ns] = SocketRecord {};
    return ns;
}

long send(int s, const void* buf, size_t len, int flags)
{
    Initialise();
    ssize_t sent;
    // An interrupted send that returns -1 has taken no octets, so repeating it sends nothing
    // twice.
    do
        sent = ::send(s, buf, len, flags | MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent;
}

long sendv(int s, const iovec* pieces, int count)
{
    Initialise();
    msghdr message {};
    // msg_iov is not const, but sendmsg only reads the pieces.
    message.msg_iov = const_cast<iovec*>(pieces);
    message.msg_iovlen = static_cast<size_t>(count);
    ssize_t sent;
    do
        sent = ::sendmsg(s, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent;
}

long recv(int s, void* buf, size_t len, int flags)
{
    if (HasMinimumRate(s))
        return RecvAtMinimumRate(s, buf, len, flags);
    ssize_t got;
    do
        got = ::recv(s, buf, len, flags);
    while (got < 0 && errno == EINTR);
    return got;
}

int shutdown(int s, int how)
{
    return ::shutdown(s, how);
}

int getsockname(int s, sockaddr* addr, socklen_t* len)
{
    return ::getsockname(s, addr, len);
}

int getpeername(int s, sockaddr* addr, socklen_t* len)
{
    return ::getpeername(s, addr, len);
}

int soclose(int s)
{
    {
        // The record goes before the descriptor is closed. After the close another thread may be
        // given the same number, and a late erase would remove its new record.
        std::lock_guard held(tableLock);
        Table().erase(s);
    }
    ForgetMinimumRate(s);
    return ::close(s);
}

int addsockettolist(int s)
{
    Initialise();
    struct stat info {};
    if (::fstat(s, &info) != 0 || !S_ISSOCK(info.st_mode)) {
        errno = ENOTSOCK;
        return -1;
    }
    std::lock_guard held(tableLock);
    Table()[s] = SocketRecord {};
    return 0;
}

int setrecvtimeout(int s, unsigned ms)
{
    // The limit is recorded as well as set, so that a rebuilt socket gets it again. A handle
    // outside the table still has the option set.
    std::lock_guard held(tableLock);
    auto it = Table().find(s);
    if (it != Table().end())
        it->second.recvTimeout = ms;
    return SetTimeout(s, SO_RCVTIMEO, ms);
}

int setsendtimeout(int s, unsigned ms)
{
    std::lock_guard held(tableLock);
    auto it = Table().find(s);
    if (it != Table().end())
        it->second.sendTimeout = ms;
    return SetTimeout(s, SO_SNDTIMEO, ms);
}

int setnonblocking(int s)
{
    int flags = ::fcntl(s, F_GETFL);
    // F_SETFL replaces the status flags as a whole, so the ones just read are passed back with
    // O_NONBLOCK added.
    return flags < 0 ? -1 : ::fcntl(s, F_SETFL, flags | O_NONBLOCK);
}

int setnodelay(int s)
{
    std::lock_guard held(tableLock);
    auto it = Table().find(s);
    if (it != Table().end())
        it->second.nodelay = true;
    int on = 1;
    return ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int setv6only(int s, bool on)
{
    std::lock_guard held(tableLock);
    auto it = Table().find(s);
    if (it != Table().end())
        it->second.v6only = on;
    int value = on ? 1 : 0;
    return ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &value, sizeof value);
}

int setabortiveclose(int s)
{
    // Linger on with a time of 0 makes close discard unsent data and reset the connection.
    const linger abortive {1, 0};
    return ::setsockopt(s, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

uint16_t bswap(uint16_t value)
{
    // The same swap serves both directions: on a little-endian host 515 (0x0203) becomes 770
    // (0x0302), and a second call restores it.
    return htons(value);
}

uint32_t lswap(uint32_t value)
{
    return htonl(value);
}

uint32_t gethostid()
{
    uint32_t id = INADDR_LOOPBACK;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return id;
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        // An interface may be listed without an address, so the null test comes before the family
        // is read.
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET || (it->ifa_flags & IFF_LOOPBACK))
            continue;
        id = ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr);
        break;
    }
    ::freeifaddrs(list);
    return id;
}

int gettimeofday(timeval* tv)
{
    timespec now {};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    // For example, 90 s and 250000000 ns give 90250 ms.
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
    tv->tv_sec = 0;
    // Keeps the low 32 bits, so the count wraps to 0 after about 49.7 days; unsigned subtraction
    // of two readings less than that apart still gives the elapsed time.
    tv->tv_usec = static_cast<uint32_t>(ms);
    return 0;
}

}  // namespace sock
