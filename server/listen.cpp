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
    for (;;) {
        int ns = sock::accept(s, nullptr, nullptr);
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
