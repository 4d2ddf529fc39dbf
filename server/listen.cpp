// The accept loop.
#include "server/listen.h"

#include <cerrno>

#include "platform/kernel.h"
#include "server/serve.h"
#include "socket/socket.h"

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
    for (;;) {
        int ready = 0;
        if (sockets.size() > 1)
            ready = sock::firstreadable(sockets.data(), static_cast<int>(sockets.size()));
        // A failed wait is judged as a failed accept would be.
        int ns = ready < 0 ? -1 : sock::accept(sockets[static_cast<size_t>(ready)], nullptr, nullptr);
        if (ns == -1) {
            switch (ClassifyAcceptFailure(errno)) {
            case AcceptFailure::Fatal:
                sock::perror("Accept()");
                return 5;
            case AcceptFailure::PauseAndRetry:
                DosSleep(kAcceptPauseMs);
                continue;
            case AcceptFailure::Retry:
                continue;
            }
        }
        vant(ns, settings);
    }
}
