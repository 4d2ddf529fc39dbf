// The listening sockets and the accept loop.
#include "server/listen.h"

#include <cerrno>

#include "platform/kernel.h"
#include "platform/process.h"
#include "server/dispatch.h"
#include "socket/address.h"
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

int ListenOn(const sock::Address& address, bool dualStack, std::vector<int>& sockets)
{
    int s = sock::socket(address.family, sock::STREAM_TYPE, 0);
    if (s < 0) {
        sock::perror("Socket()");
        return 2;
    }
    if (address.family == sock::AF_INET6_FAMILY)
        sock::setv6only(s, !dualStack);
    if (sock::bind(s, address) < 0) {
        sock::perror("Bind()");
        return 3;
    }
    if (sock::listen(s, kListenBacklog) < 0) {
        sock::perror("Listen()");
        return 4;
    }
    sockets.push_back(s);
    return 0;
}

int AcceptLoop(const std::vector<int>& sockets, WorkerPool& pool, const ServerSettings& settings)
{
    CatchServerSignals();
    // An accept whose connection went away between the wait and the accept gives up after a
    // while, so it cannot hold the loop (on one socket while others have connections).
    for (int s : sockets)
        sock::setrecvtimeout(s, kWorkerCheckMs);
    Dispatcher dispatcher;
    // What the loop waits on: the listening sockets, then the job queue's watch (when there is
    // one), so that a job a worker queued is printed at once.
    std::vector<int> waited = sockets;
    if (dispatcher.QueueWatch() >= 0)
        waited.push_back(dispatcher.QueueWatch());
    const std::vector<int> watchOnly(waited.begin() + static_cast<long>(sockets.size()), waited.end());
    for (;;) {
        pool.Reap();
        dispatcher.Look(settings);
        if (StopRequested()) {
            pool.Stop();
            dispatcher.Stop();
            return 0;
        }
        if (!pool.HasRoom()) {
            if (WaitForReadable(watchOnly, kQueueScanMs) >= 0)  // a worker's end wakes it too
                dispatcher.Woken();
            continue;
        }
        int ready = WaitForReadable(waited, kQueueScanMs);
        if (ready < 0)
            continue;
        if (static_cast<size_t>(ready) >= sockets.size()) {
            dispatcher.Woken();
            continue;
        }
        int ns = sock::accept(sockets[static_cast<size_t>(ready)], nullptr, nullptr);
        if (ns == -1) {
            switch (ClassifyAcceptFailure(errno)) {
            case AcceptFailure::Fatal:
                sock::perror("Accept()");
                pool.Stop();
                dispatcher.Stop();
                return 5;
            case AcceptFailure::PauseAndRetry:
                DosSleep(kAcceptPauseMs);
                continue;
            case AcceptFailure::Retry:
                continue;
            }
        }
        if (!pool.Serve(ns))
            DosSleep(kAcceptPauseMs);
        sock::soclose(ns);
    }
}

int AcceptLoop(const std::vector<int>& sockets, const ServerSettings& settings)
{
    std::unique_ptr<WorkerPool> pool = MakeWorkerPool(sockets, settings);
    return AcceptLoop(sockets, *pool, settings);
}

int AcceptLoop(int s, const ServerSettings& settings)
{
    return AcceptLoop(std::vector<int> {s}, settings);
}
