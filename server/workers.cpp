// The worker pool: a child process per connection, started ahead of it.
#include "server/workers.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "common/lpd.h"
#include "platform/process.h"
#include "server/console.h"
#include "server/jobmemory.h"
#include "server/memory.h"
#include "server/receptions.h"
#include "server/serve.h"
#include "socket/socket.h"

static_assert(kMaxWorkers <= kJobMemorySlots, "each worker has a slot in the job memory pool");

namespace {

// The address of the client of `ns` as text. Returns it, or "" when it is not known.
std::string PeerAddress(int ns)
{
    sockaddr_storage peer {};
    socklen_t len = sizeof peer;
    char text[INET6_ADDRSTRLEN] = {};
    if (sock::getpeername(ns, reinterpret_cast<sockaddr*>(&peer), &len) != 0)
        return "";
    const void* address = peer.ss_family == AF_INET    ? static_cast<const void*>(&reinterpret_cast<sockaddr_in&>(peer).sin_addr)
                          : peer.ss_family == AF_INET6 ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6&>(peer).sin6_addr)
                                                       : nullptr;
    if (address == nullptr || ::inet_ntop(peer.ss_family, address, text, sizeof text) == nullptr)
        return "";
    return text;
}

// Refuses the connection `ns` from the loop itself, without waiting: 0x01 0x00 if the socket
// takes them now.
void RefuseAtOnce(int ns)
{
    const char refusal[] = {nack, ack};
    sock::send(ns, refusal, sizeof refusal, MSG_DONTWAIT);
}

// Workers started ahead of their connections: a few spare children wait, each on its own
// channel, for the one connection it is to serve, so a client's connection goes to a process
// that is already there and the fork of the next spare follows the hand-over instead of
// preceding it. Each connection still has a process of its own, which ends with it: what one
// connection does (a crash, the memory it takes) stays with it.
class PreForkedWorkers final : public WorkerPool {
public:
    PreForkedWorkers(const std::vector<int>& sockets, const ServerSettings& settings)
        : sockets_(sockets), settings_(settings)
    {
        SharedJobMemory();  // mapped before the first worker, so every worker shares them
        SharedReceptions();
        Refill();
    }

    ~PreForkedWorkers() override
    {
        for (const Spare& spare : spares_)
            ::close(spare.channel);  // a spare whose channel closes ends
    }

    void Reap() override
    {
        while (auto end = ReapChild()) {
            if (auto it = busy_.find(end->pid); it != busy_.end()) {
                ReleaseJobMemorySlot(it->second.slot);
                ReleaseReceptionSlot(it->second.slot);
                busy_.erase(it);
                if (std::string report = WorkerEndReport(*end); !report.empty())
                    vant_log(LogPriority::Error, "%s", report.c_str());
            } else if (auto spare = FindSpare(end->pid); spare != spares_.end()) {
                ReleaseJobMemorySlot(spare->slot);  // a spare that ended before its connection
                ::close(spare->channel);
                spares_.erase(spare);
            }
        }
        Refill();
    }

    bool HasRoom() const override { return busy_.size() < settings_.workers; }

    bool Serve(int ns) override
    {
        // An address beyond its share is served only while more than a share of the workers
        // stays free for the others: one host may use what nobody else needs, never the rest.
        const std::string address = PeerAddress(ns);
        const size_t share = ConnectionsPerAddress(settings_);
        const size_t free = settings_.workers - std::min<size_t>(settings_.workers, busy_.size());
        if (!address.empty() && ConnectionsFrom(address) >= share && free <= share) {
            RefuseAtOnce(ns);
            vant_log(LogPriority::Warning, "Connection from %s refused: too many connections from it at once.\n",
                     address.c_str());
            return true;
        }
        // A spare that died unseen (not yet reaped) takes no connection: the next one is tried,
        // a few at most.
        for (size_t tries = 0; tries < kSpareWorkers + 2 && (!spares_.empty() || StartSpare()); ++tries) {
            Spare spare = spares_.front();
            spares_.erase(spares_.begin());
            int passed = PassDescriptor(spare.channel, ns);
            ::close(spare.channel);
            if (passed == 0) {
                busy_[spare.pid] = Worker {spare.slot, address};
                Refill(ns);
                return true;
            }
            // The spare is gone, or gives no receipt: it is ended and its slot taken back.
            SignalChild(spare.pid, SIGKILL);
            WaitChild(spare.pid);
            ReleaseJobMemorySlot(spare.slot);
        }
        vant_perror("vant: no worker for a connection");
        return false;
    }

    void Stop() override
    {
        for (const Spare& spare : spares_) {
            ::close(spare.channel);  // a spare waiting on it ends, whatever became of the signal
            SignalChild(spare.pid, SIGTERM);
        }
        for (const auto& [pid, worker] : busy_)
            SignalChild(pid, SIGTERM);
        for (const Spare& spare : spares_) {
            WaitChild(spare.pid);
            ReleaseJobMemorySlot(spare.slot);
        }
        for (const auto& [pid, worker] : busy_) {
            WaitChild(pid);
            ReleaseJobMemorySlot(worker.slot);
            ReleaseReceptionSlot(worker.slot);
        }
        spares_.clear();
        busy_.clear();
    }

private:
    // A child waiting for its connection, with the server's end of its channel.
    struct Spare {
        pid_t pid;
        unsigned slot;
        int channel;
    };

    std::vector<Spare>::iterator FindSpare(pid_t pid)
    {
        return std::find_if(spares_.begin(), spares_.end(), [pid](const Spare& spare) { return spare.pid == pid; });
    }

    // Starts spares until kSpareWorkers wait, within the worker limit (a spare counts against it
    // as the worker it will be); none keeps `handedOver`, a connection just passed to a worker,
    // whose close is that worker's alone. A spare that cannot start is tried again later.
    void Refill(int handedOver = -1)
    {
        while (spares_.size() < kSpareWorkers && spares_.size() + busy_.size() < settings_.workers &&
               StartSpare(handedOver)) {
        }
    }

    // Starts one spare, which closes `handedOver` (when not -1) first. Returns true when it runs.
    bool StartSpare(int handedOver = -1)
    {
        ChildChannel channel = MakeChildChannel();
        if (channel.server < 0)
            return false;
        unsigned slot = FreeSlot();
        pid_t pid = StartChild([&] {
            EndWithParent();
            CatchWorkerSignals();
            SetStopEndsWorker(true);  // a stop ends a spare at once
            UseJobMemorySlot(slot);
            UseReceptionSlot(slot);
            for (int s : sockets_)
                sock::soclose(s);
            if (handedOver >= 0)
                sock::soclose(handedOver);
            for (const Spare& other : spares_)
                ::close(other.channel);  // the server's ends of the other spares' channels
            ::close(channel.server);
            const std::string name = ProcessName();
            SetProcessName(kSpareWorkerName);
            int ns = TakeDescriptor(channel.child);
            ::close(channel.child);
            SetProcessName(name);
            if (ns < 0 || sock::addsockettolist(ns) != 0)
                return 0;  // the server closed the channel: nothing to serve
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

    // The lowest slot no worker (spare or serving) has. Returns it.
    unsigned FreeSlot() const
    {
        std::vector<bool> taken(kJobMemorySlots, false);
        for (const auto& [pid, worker] : busy_)
            taken[worker.slot] = true;
        for (const Spare& spare : spares_)
            taken[spare.slot] = true;
        unsigned slot = 0;
        while (slot + 1 < kJobMemorySlots && taken[slot])
            ++slot;
        return slot;
    }

    // The workers serving connections from `address`. Returns their number.
    unsigned ConnectionsFrom(const std::string& address) const
    {
        unsigned count = 0;
        for (const auto& [pid, worker] : busy_)
            count += worker.address == address ? 1 : 0;
        return count;
    }

    // A worker serving a connection.
    struct Worker {
        unsigned slot;        // its slot in the job memory pool and the reception table
        std::string address;  // its client's address
    };
    std::vector<int> sockets_;
    const ServerSettings& settings_;
    std::vector<Spare> spares_;     // in the order they started
    std::map<pid_t, Worker> busy_;  // the workers serving a connection
};

}  // namespace

std::unique_ptr<WorkerPool> MakeWorkerPool(const std::vector<int>& sockets, const ServerSettings& settings)
{
    return std::make_unique<PreForkedWorkers>(sockets, settings);
}

std::string WorkerEndReport(const ChildEnd& end)
{
    if (end.exited && end.status == 0)
        return "";
    if (!end.exited && end.signal == SIGTERM)
        return "";  // stopped with the server
    std::string what;
    if (!end.exited)
        what = std::string("was ended by signal ") + std::to_string(end.signal) + " (" + strsignal(end.signal) + ")" +
               (end.coreDumped ? ", core dumped" : "");
    else if (end.status == kOutOfMemoryStatus)
        what = "ran out of memory";
    else
        what = "ended with status " + std::to_string(end.status);
    return "vant: the worker serving a connection " + what + "; that connection alone was lost\n";
}

int ServeOneConnection(int ns, const ServerSettings& settings)
{
    SetStopEndsWorker(true);  // until its job is printed, a stop drops it
    return RunWithinMemory([&] {
        vant(ns, settings);
        return 0;
    });
}
