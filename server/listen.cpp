// The accept loop.
#include "server/listen.h"

#include <cerrno>

#include "server/workers.h"

AcceptFailure ClassifyAcceptFailure(int error)
{
    switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return AcceptFailure::PauseAndRetry;
    case EBADF:
    case ENOTSOCK:
    case EINVAL:
    case EOPNOTSUPP:
    case EFAULT:
        return AcceptFailure::Fatal;
    default:
        // ECONNABORTED, EINTR, EAGAIN, EPROTO, EPERM and the network errors the system passes on
        // from the new connection (ENETDOWN, EHOSTUNREACH, ...): that connection is lost only.
        return AcceptFailure::Retry;
    }
}

int AcceptLoop(int s, const ServerSettings& settings)
{
    return AcceptLoop(std::vector<int> {s}, settings);
}

int AcceptLoop(const std::vector<int>& sockets, const ServerSettings& settings)
{
    return ServeInWorkers(sockets, settings);
}
