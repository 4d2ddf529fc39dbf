// The listening sockets and the accept loop.
#include "server/listen.h"

#include <cerrno>
#include <chrono>

#include "platform/kernel.h"
#include "platform/process.h"
#include "server/dispatcher.h"
#include "server/messages.h"
#include "server/refusals.h"
#include "server/statusserver.h"
#include "socket/address.h"
#include "socket/socket.h"

int ListenOn(const sock::Address& address, bool dualStack, std::vector<int>& sockets)
{
    int s = sock::socket(address.family, sock::STREAM_TYPE, 0);
    if (s < 0) {
        sock::perror("Socket()");
        return 2;
    }
    if (address.family == sock::AF_INET6_FAMILY)
        sock::setv6only(s, !dualStack);
    // The port may still be held for a moment by a server that was just killed (its spares end
    // with it, but not in the same instant): it is asked for again until kPortTakeOverMs pass.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPortTakeOverMs);
    while (sock::bind(s, address) < 0) {
        if (errno != EADDRINUSE || std::chrono::steady_clock::now() >= until) {
            sock::perror("Bind()");
            return 3;
        }
        DosSleep(kPortTakeOverStepMs);
    }
    if (sock::listen(s, kListenBacklog) < 0) {
        sock::perror("Listen()");
        return 4;
    }
    sockets.push_back(s);
    return 0;
}

int OpenStatusSocket(const ServerSettings& settings)
{
    if (!settings.statusAddress)
        return -1;
    const sock::Address& address = *settings.statusAddress;
    int s = sock::socket(address.family, sock::STREAM_TYPE, 0);
    if (s >= 0 && address.family == sock::AF_INET6_FAMILY)
        sock::setv6only(s, true);
    // A server killed a moment ago may still hold the port, as for the printer service.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPortTakeOverMs);
    int bound = -1;
    while (s >= 0 && (bound = sock::bind(s, address)) < 0 && errno == EADDRINUSE && std::chrono::steady_clock::now() < until)
        DosSleep(kPortTakeOverStepMs);
    if (s < 0 || bound < 0 || sock::listen(s, kStatusBacklog) < 0 || sock::setnonblocking(s) < 0) {
        vant_error(("vant: the status page cannot be served on " + sock::AddressPortText(address)).c_str(), errno);
        if (s >= 0)
            sock::soclose(s);
        return -1;
    }
    return s;
}

namespace {

// Stops the workers of `pool`, the printers of `dispatcher` and the status server `status`:
// those that have not ended within kStopGraceMs are killed, so a stop ends in bounded time.
void StopChildren(WorkerPool& pool, Dispatcher& dispatcher, StatusProcess& status)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopGraceMs);
    pool.Stop(deadline);
    dispatcher.Stop(deadline);
    status.Stop(deadline);
}

}  // namespace

int AcceptLoop(const std::vector<int>& sockets, WorkerPool& pool, const ServerSettings& settings)
{
    CatchServerSignals();
    // A spare accepts only once its wait saw a connection, and an accept that another spare
    // was first to returns at once: no spare waits inside an accept, where one ended by a signal
    // could still take a connection with it.
    for (int s : sockets)
        sock::setnonblocking(s);
    SetListeningSockets(sockets);  // no printer keeps them
    Dispatcher dispatcher(settings);
    StatusProcess status(OpenStatusSocket(settings));
    for (;;) {
        while (auto end = ReapChild()) {  // each end to the part that started the child
            if (pool.TakeEnd(*end)) {
                if (!end->exited)
                    dispatcher.CheckQueueSoon();  // a worker killed between a job's file and its row
            } else if (!status.TakeEnd(*end)) {
                dispatcher.TakeEnd(*end);
            }
        }
        pool.Refill();
        dispatcher.StartDuePrinters(settings);
        status.StartIfDue();
        // Read once: a stop that comes while the refusals are summed still has its runs ended.
        const bool stopping = StopRequested();
        SumRefusals(settings, stopping);
        if (stopping) {
            StopChildren(pool, dispatcher, status);
            return 0;
        }
        // What the loop waits on: the spares' news, then the dispatcher's (the job queue's watch,
        // so that a job a worker queued is printed at once, and the ends of printers' turns); a
        // child's end wakes it too.
        std::vector<int> waited = pool.Waited();
        const size_t news = waited.size();
        for (int fd : dispatcher.Waited())
            waited.push_back(fd);
        // While the queue's check is under way the loop does a step of it each round.
        int ready = WaitForReadable(waited, dispatcher.StepCheck() ? 0 : kQueueScanMs);
        if (ready < 0)
            continue;
        if (static_cast<size_t>(ready) >= news) {
            dispatcher.Woken();
            continue;
        }
        if (!pool.TakeNews(waited[static_cast<size_t>(ready)])) {
            StopChildren(pool, dispatcher, status);
            return kListenFailedStatus;
        }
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
