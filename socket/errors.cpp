// The socket layer's error printer: socket errors shown with the texts of BSD sockets, chosen
// by errno name because Linux numbers them differently.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "socket/socket.h"

namespace sock {

// Returns a string literal, which the caller must not free or modify, or null for a code outside
// the table, so that the caller can choose its own fallback.
const char* socket_error_text(int error)
{
    switch (error) {
    // Linux gives EAGAIN the same number, so a receive that hits its time limit gets this text
    // too; a separate EAGAIN case would be a duplicate label and not compile.
    case EWOULDBLOCK: return "Operation would block";
    case EINPROGRESS: return "Operation now in progress";
    case EALREADY: return "Operation already in progress";
    case ENOTSOCK: return "Socket operation on non-socket";
    case EDESTADDRREQ: return "Destination address required";
    case EMSGSIZE: return "Message too long";
    case EPROTOTYPE: return "Protocol wrong type for socket";
    case ENOPROTOOPT: return "Protocol not available";
    case EPROTONOSUPPORT: return "Protocol not supported";
    case ESOCKTNOSUPPORT: return "Socket type not supported";
    case EOPNOTSUPP: return "Operation not supported on socket";
    case EPFNOSUPPORT: return "Protocol family not supported";
    case EAFNOSUPPORT: return "Address family not supported by protocol family";
    case EADDRINUSE: return "Address already in use";
    case EADDRNOTAVAIL: return "Can't assign requested address";
    case ENETDOWN: return "Network is down";
    case ENETUNREACH: return "Network is unreachable";
    case ENETRESET: return "Network dropped connection on reset";
    case ECONNABORTED: return "Software caused connection abort";
    case ECONNRESET: return "Connection reset by peer";
    case ENOBUFS: return "No buffer space available";
    case EISCONN: return "Socket is already connected";
    case ENOTCONN: return "Socket is not connected";
    case ESHUTDOWN: return "Can't send after socket shutdown";
    case ETOOMANYREFS: return "Too many references: can't splice";
    case ETIMEDOUT: return "Connection timed out";
    case ECONNREFUSED: return "Connection refused";
    case ELOOP: return "Too many levels of symbolic links";
    case ENAMETOOLONG: return "File name too long";
    case EHOSTDOWN: return "Host is down";
    case EHOSTUNREACH: return "No route to host";
    case ENOTEMPTY: return "Directory not empty";
    // Zero and errors outside the list, such as ENOENT, end here.
    default: return nullptr;
    }
}

void perror(const char* label)
{
    perror(label, errno);
}

void perror(const char* label, int error)
{
    const char* text = socket_error_text(error);
    if (text != nullptr)
        std::fprintf(stderr, "%s: %s \n", label, text);
    else
        std::fprintf(stderr, "%s: %s\n", label, std::strerror(error));
    std::fflush(stderr);
}

}  // namespace sock
