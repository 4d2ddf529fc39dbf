// The worker pool of one child process per connection.
#include "server/workers.h"

#include <signal.h>

#include <cstring>
#include <map>

#include "server/console.h"
#include "server/jobmemory.h"
#include "server/memory.h"
#include "server/serve.h"
#include "socket/socket.h"

static_assert(kMaxWorkers <= kJobMemorySlots, "each worker has a slot in the job memory pool");

namespace {

// A child process started for each accepted connection.
class ForkPerConnection final : public WorkerPool {
public:
    ForkPerConnection(const std::vector<int>& sockets, const ServerSettings& settings)
        : sockets_(sockets), settings_(settings)
    {
        SharedJobMemory();  // mapped before the first worker, so every worker shares it
    }

    void Reap() override
    {
        while (auto end = ReapChild()) {
            auto it = workers_.find(end->pid);
            if (it == workers_.end())
                continue;  // no worker of this pool
            ReleaseJobMemorySlot(it->second);
            workers_.erase(it);
            if (std::string report = WorkerEndReport(*end); !report.empty())
                vant_log(LogPriority::Error, "%s", report.c_str());
        }
    }

    bool HasRoom() const override { return workers_.size() < settings_.workers; }

    bool Serve(int ns) override
    {
        unsigned slot = FreeSlot();
        pid_t pid = StartChild([&] {
            EndWithParent();
            CatchWorkerSignals();
            UseJobMemorySlot(slot);
            for (int s : sockets_)
                sock::soclose(s);
            return ServeOneConnection(ns, settings_);
        });
        if (pid < 0) {
            vant_perror("vant: no worker for a connection");
            return false;
        }
        workers_[pid] = slot;
        return true;
    }

    void Stop() override
    {
        for (const auto& [pid, slot] : workers_)
            SignalChild(pid, SIGTERM);
        for (const auto& [pid, slot] : workers_) {
            WaitChild(pid);
            ReleaseJobMemorySlot(slot);
        }
        workers_.clear();
    }

private:
    // The lowest slot no running worker has. Returns it.
    unsigned FreeSlot() const
    {
        std::vector<bool> taken(kJobMemorySlots, false);
        for (const auto& [pid, slot] : workers_)
            taken[slot] = true;
        unsigned slot = 0;
        while (slot + 1 < kJobMemorySlots && taken[slot])
            ++slot;
        return slot;
    }

    std::vector<int> sockets_;
    const ServerSettings& settings_;
    std::map<pid_t, unsigned> workers_;  // the running workers, each with its slot in the job memory pool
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
