// The worker pool: a child process per connection, started ahead of it.
#include "server/workers.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "common/lpd.h"
#include "platform/kernel.h"
#include "platform/process.h"
#include "server/access.h"
#include "server/counters.h"
#include "server/messages.h"
#include "server/outofmemory.h"
#include "server/refusals.h"
#include "server/workerslots.h"
#include "server/serve.h"
#include "socket/socket.h"

static_assert(kMaxWorkers <= kWorkerSlots, "each worker has a slot of its own");

namespace {

// What a spare tells the server on its channel.
constexpr char kTaken = 't';         // it took a connection and serves it now
constexpr char kAcceptFailed = 'f';  // a listening socket failed: errno's value follows

// Refuses the connection `ns` at once, without waiting: 0x01 0x00 if the socket takes them now.
void RefuseAtOnce(int ns)
{
    const char refusal[] = {nack, ack};
    sock::send(ns, refusal, sizeof refusal, MSG_DONTWAIT);
}

// In a spare of slot `slot`: waits for a connection on the listening `sockets` and takes it,
// unless its address has its share of the workers (then it is refused at once, with the
// console's line, and the spare waits on); the server hears of it on `channel`. Returns the
// connection, or -1 when there is none to serve (the server closed the channel, or a listening
// socket failed: the server was told).
int TakeConnection(const std::vector<int>& sockets, int channel, unsigned slot, const ServerSettings& settings)
{
    std::vector<int> waited = sockets;
    waited.push_back(channel);
    for (;;) {
        int ready = WaitForReadable(waited, -1);
        if (ready < 0)
            continue;  // a signal: a stop has ended this spare already
        if (static_cast<size_t>(ready) == sockets.size())
            return -1;  // the server closed the channel
        int ns = sock::accept(sockets[static_cast<size_t>(ready)], nullptr, nullptr);
        if (ns < 0) {
            int error = errno;
            switch (ClassifyAcceptFailure(error)) {
            case AcceptFailure::Fatal: {
                char news[1 + sizeof error] = {kAcceptFailed};
                std::memcpy(news + 1, &error, sizeof error);
                (void)!::write(channel, news, sizeof news);
                return -1;
            }
            case AcceptFailure::PauseAndRetry:
                DosSleep(kAcceptPauseMs);
                continue;
            case AcceptFailure::Retry:
                continue;
            }
        }
        const std::optional<sock::Address> address = ClientAddress(ns);
        if (!AdmitClient(slot, address, settings)) {
            RefuseAtOnce(ns);
            SayRefusal(*address, RefusalCause::TooManyAtOnce);
            sock::soclose(ns);
            continue;
        }
        (void)!::write(channel, &kTaken, 1);
        return ns;
    }
}

// Workers started ahead of their connections: a few spare children wait on the listening
// sockets themselves, so a client's connection goes to a process that is already there, with
// no hand-over, and the fork of the next spare follows it. Each connection still has a process
// of its own, which ends with it: what one connection does (a crash, the memory it takes) stays
// with it. A spare tells the server on a channel of its own when it takes a connection; the
// server ends a spare by closing that channel.
class PreForkedWorkers final : public WorkerPool {
public:
    PreForkedWorkers(const std::vector<int>& sockets, const ServerSettings& settings)
        : sockets_(sockets), settings_(settings)
    {
        SharedWorkerSlots();  // mapped before the first worker, so every worker shares them
        ShareRefusalTable();
        if (!MapCounters())
            vant_perror(("vant: Unable to keep the counters in " + CountersPath()).c_str());
        Refill();
    }

    ~PreForkedWorkers() override
    {
        for (Spare& spare : spares_)
            CloseChannel(spare);  // a spare whose channel closes ends
    }

    bool TakeEnd(const ChildEnd& end) override
    {
        unsigned slot = 0;
        if (auto it = busy_.find(end.pid); it != busy_.end()) {
            slot = it->second;
            busy_.erase(it);
        } else if (auto spare = FindSpare(end.pid); spare != spares_.end()) {
            slot = spare->slot;  // a spare that ended, or one whose news is still on its way
            CloseChannel(*spare);
            spares_.erase(spare);
        } else {
            return false;
        }
        if (ReleaseWorkerSlot(slot))
            if (std::string report = LostChildReport(Role::Worker, end); !report.empty())
                vant_log(LogPriority::Error, "%s", report.c_str());
        return true;
    }

    // Starts spares until kSpareWorkers wait, within the worker limit (a spare counts against it
    // as the worker it will be). A spare that cannot start is tried again later.
    void Refill() override
    {
        while (spares_.size() < kSpareWorkers && spares_.size() + busy_.size() < settings_.workers && StartSpare()) {
        }
    }

    std::vector<int> Waited() const override
    {
        std::vector<int> channels;
        for (const Spare& spare : spares_)
            if (spare.channel >= 0)
                channels.push_back(spare.channel);
        return channels;
    }

    bool TakeNews(int fd) override
    {
        auto spare = std::find_if(spares_.begin(), spares_.end(), [fd](const Spare& s) { return s.channel == fd; });
        if (spare == spares_.end())
            return true;
        char news[1 + sizeof(int)] = {};
        long got = ::read(fd, news, sizeof news);
        if (got >= 1 && news[0] == kTaken) {
            busy_[spare->pid] = spare->slot;
            CloseChannel(*spare);
            spares_.erase(spare);
            Refill();
        } else if (got == static_cast<long>(sizeof news) && news[0] == kAcceptFailed) {
            int error = 0;
            std::memcpy(&error, news + 1, sizeof error);
            sock::perror("Accept()", error);
            return false;
        } else {
            CloseChannel(*spare);  // the spare is gone: it is reaped with the others
        }
        return true;
    }

    void Stop(std::chrono::steady_clock::time_point deadline) override
    {
        std::vector<pid_t> stopped;
        for (Spare& spare : spares_) {
            CloseChannel(spare);  // a spare waiting on it ends, whatever became of the signal
            SignalChild(spare.pid, SIGTERM);
            stopped.push_back(spare.pid);
        }
        for (const auto& [pid, slot] : busy_) {
            SignalChild(pid, SIGTERM);
            stopped.push_back(pid);
        }
        EndChildrenBy(stopped, deadline);
        for (const Spare& spare : spares_)
            ReleaseWorkerSlot(spare.slot);
        for (const auto& [pid, slot] : busy_)
            ReleaseWorkerSlot(slot);
        spares_.clear();
        busy_.clear();
    }

private:
    // A child waiting for its connection, with the server's end of its channel (-1 once closed).
    struct Spare {
        pid_t pid;
        unsigned slot;
        int channel;
    };

    static void CloseChannel(Spare& spare)
    {
        if (spare.channel >= 0)
            ::close(spare.channel);
        spare.channel = -1;
    }

    std::vector<Spare>::iterator FindSpare(pid_t pid)
    {
        return std::find_if(spares_.begin(), spares_.end(), [pid](const Spare& spare) { return spare.pid == pid; });
    }

    // Starts one spare. Returns true when it runs.
    bool StartSpare()
    {
        ChildChannel channel = MakeChildChannel();
        if (channel.server < 0)
            return false;
        unsigned slot = FreeSlot();
        const std::string name = ProcessName();
        pid_t pid = StartChild(RoleOf(Role::Worker).child, [&] {  // a stop ends a spare at once
            UseWorkerSlot(slot);
            for (const Spare& other : spares_)
                if (other.channel >= 0)
                    ::close(other.channel);  // the server's ends of the other spares' channels
            ::close(channel.server);
            int ns = TakeConnection(sockets_, channel.child, slot, settings_);
            for (int s : sockets_)
                sock::soclose(s);
            ::close(channel.child);
            SetProcessName(name);
            if (ns < 0 || sock::addsockettolist(ns) != 0)
                return 0;  // nothing to serve
            return ServeOneConnection(ns, settings_);
        });
        ::close(channel.child);
        if (pid < 0) {
            ::close(channel.server);
            return false;
        }
        spares_.push_back({pid, slot, channel.server});
        return true;
    }

    // The lowest slot no worker (spare or serving) has.
    unsigned FreeSlot() const
    {
        std::vector<bool> taken(kWorkerSlots, false);
        for (const auto& [pid, slot] : busy_)
            taken[slot] = true;
        for (const Spare& spare : spares_)
            taken[spare.slot] = true;
        unsigned slot = 0;
        while (slot + 1 < kWorkerSlots && taken[slot])
            ++slot;
        return slot;
    }

    std::vector<int> sockets_;
    const ServerSettings& settings_;
    std::vector<Spare> spares_;       // in the order they started
    std::map<pid_t, unsigned> busy_;  // the workers serving a connection, with their slots
};

}  // namespace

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

std::unique_ptr<WorkerPool> MakeWorkerPool(const std::vector<int>& sockets, const ServerSettings& settings)
{
    return std::make_unique<PreForkedWorkers>(sockets, settings);
}

int ServeOneConnection(int ns, const ServerSettings& settings)
{
    SetStopEndsWorker(true);  // until its job is printed, a stop drops it
    return RunWithinMemory([&] {
        vant(ns, settings);
        return 0;
    });
}
