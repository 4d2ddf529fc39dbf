// The worker pool of one child process per connection.
#include "server/workers.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>

#include <cstring>
#include <map>

#include "common/lpd.h"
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
    const void* address = peer.ss_family == AF_INET ? static_cast<const void*>(&reinterpret_cast<sockaddr_in&>(peer).sin_addr)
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

// A child process started for each accepted connection.
class ForkPerConnection final : public WorkerPool {
public:
    ForkPerConnection(const std::vector<int>& sockets, const ServerSettings& settings)
        : sockets_(sockets), settings_(settings)
    {
        SharedJobMemory();  // mapped before the first worker, so every worker shares them
        SharedReceptions();
    }

    void Reap() override
    {
        while (auto end = ReapChild()) {
            auto it = workers_.find(end->pid);
            if (it == workers_.end())
                continue;  // no worker of this pool
            ReleaseJobMemorySlot(it->second.slot);
            ReleaseReceptionSlot(it->second.slot);
            workers_.erase(it);
            if (std::string report = WorkerEndReport(*end); !report.empty())
                vant_printf("%s", report.c_str());
        }
    }

    bool HasRoom() const override { return workers_.size() < settings_.workers; }

    bool Serve(int ns) override
    {
        const std::string address = PeerAddress(ns);
        if (!address.empty() && ConnectionsFrom(address) >= ConnectionsPerAddress(settings_)) {
            RefuseAtOnce(ns);
            vant_printf("Connection from %s refused: too many connections from it at once.\n", address.c_str());
            return true;
        }
        unsigned slot = FreeSlot();
        pid_t pid = StartChild([&] {
            EndWithParent();
            CatchWorkerSignals();
            UseJobMemorySlot(slot);
            UseReceptionSlot(slot);
            for (int s : sockets_)
                sock::soclose(s);
            return ServeOneConnection(ns, settings_);
        });
        if (pid < 0) {
            vant_perror("vant: no worker for a connection");
            return false;
        }
        workers_[pid] = Worker {slot, address};
        return true;
    }

    void Stop() override
    {
        for (const auto& [pid, worker] : workers_)
            SignalChild(pid, SIGTERM);
        for (const auto& [pid, worker] : workers_) {
            WaitChild(pid);
            ReleaseJobMemorySlot(worker.slot);
            ReleaseReceptionSlot(worker.slot);
        }
        workers_.clear();
    }

private:
    // The lowest slot no running worker has. Returns it.
    unsigned FreeSlot() const
    {
        std::vector<bool> taken(kJobMemorySlots, false);
        for (const auto& [pid, worker] : workers_)
            taken[worker.slot] = true;
        unsigned slot = 0;
        while (slot + 1 < kJobMemorySlots && taken[slot])
            ++slot;
        return slot;
    }

    // The workers serving connections from `address`. Returns their number.
    unsigned ConnectionsFrom(const std::string& address) const
    {
        unsigned count = 0;
        for (const auto& [pid, worker] : workers_)
            count += worker.address == address ? 1 : 0;
        return count;
    }

    struct Worker {
        unsigned slot;        // its slot in the job memory pool and the reception table
        std::string address;  // its client's address
    };
    std::vector<int> sockets_;
    const ServerSettings& settings_;
    std::map<pid_t, Worker> workers_;  // the running workers
};

}  // namespace

std::unique_ptr<WorkerPool> MakeWorkerPool(const std::vector<int>& sockets, const ServerSettings& settings)
{
    return std::make_unique<ForkPerConnection>(sockets, settings);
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
