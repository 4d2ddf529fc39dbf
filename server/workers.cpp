// The accept loop with one worker per connection.
#include "server/workers.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>

#include "platform/kernel.h"
#include "platform/profile.h"
#include "server/console.h"
#include "server/failed.h"
#include "server/jobmemory.h"
#include "server/listen.h"
#include "server/memory.h"
#include "server/serve.h"
#include "socket/socket.h"

static_assert(kMaxWorkers <= kJobMemorySlots, "each worker has a slot in the job memory pool");

namespace {

// The running workers, each with its slot in the job memory pool.
using Workers = std::map<pid_t, unsigned>;

// Sends SIGTERM to every worker and waits for each. Returns nothing.
void StopWorkers(Workers& workers)
{
    for (const auto& [pid, slot] : workers)
        SignalChild(pid, SIGTERM);
    for (const auto& [pid, slot] : workers) {
        WaitChild(pid);
        ReleaseJobMemorySlot(slot);
    }
    workers.clear();
}

// Reaps every worker that has ended, taking back the memory it held, with the console's line
// for those that failed.
void ReapWorkers(Workers& workers)
{
    while (auto end = ReapChild()) {
        auto it = workers.find(end->pid);
        if (it == workers.end())
            continue;  // no worker of this loop
        ReleaseJobMemorySlot(it->second);
        workers.erase(it);
        if (std::string report = WorkerEndReport(*end); !report.empty())
            vant_log(LogPriority::Error, "%s", report.c_str());
    }
}

// The printing of the failed jobs at most once in each interval, by a child of its own.
class FailedJobRetry {
public:
    // Starts the retry when its interval has passed, none runs and failed jobs wait; notes the
    // end of one that ran. Returns nothing.
    void Look(const ServerSettings& settings)
    {
        if (pid_ > 0 && SignalChild(pid_, 0) != 0)
            pid_ = -1;  // reaped with the workers
        auto now = std::chrono::steady_clock::now();
        if (pid_ > 0 || now - last_ < std::chrono::milliseconds(settings.failedRetryMs))
            return;
        last_ = now;
        if (!FailedJobsWaiting())
            return;
        pid_ = StartChild([&settings] {
            EndWithParent();
            CatchWorkerSignals();
            SetStopEndsWorker(false);
            return RunWithinMemory([&settings] {
                RetryFailedJobs(settings);
                return 0;
            });
        });
    }
    // Ends a retry that runs (it stops between parts) and waits for it. Returns nothing.
    void Stop()
    {
        if (pid_ <= 0)
            return;
        SignalChild(pid_, SIGTERM);
        WaitChild(pid_);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// The lowest slot no running worker has. Returns it.
unsigned FreeSlot(const Workers& workers)
{
    std::vector<bool> taken(kJobMemorySlots, false);
    for (const auto& [pid, slot] : workers)
        taken[slot] = true;
    unsigned slot = 0;
    while (slot + 1 < kJobMemorySlots && taken[slot])
        ++slot;
    return slot;
}

}  // namespace

std::string ReadWorkerSetting(ServerSettings& settings)
{
    auto value = ProfileValue(kSettingsSection, "Workers");
    if (!value)
        return "";
    unsigned long count = 0;
    bool digits = !value->empty() && value->size() <= 9;
    for (char c : *value) {
        digits = digits && c >= '0' && c <= '9';
        if (digits)
            count = count * 10 + static_cast<unsigned long>(c - '0');
    }
    if (!digits || count < 1 || count > kMaxWorkers)
        return ConsoleText(std::string("vant: bad value in [") + kSettingsSection + "] Workers=: \"" + *value + "\"\n");
    settings.workers = static_cast<unsigned>(count);
    return "";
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

int ServeInWorkers(const std::vector<int>& sockets, const ServerSettings& settings)
{
    CatchServerSignals();
    SharedJobMemory();  // mapped before the first worker, so every worker shares it
    for (int s : sockets)
        sock::setrecvtimeout(s, kWorkerCheckMs);  // an accept whose connection went away ends
    Workers workers;
    FailedJobRetry retry;
    for (;;) {
        ReapWorkers(workers);
        retry.Look(settings);
        if (StopRequested()) {
            StopWorkers(workers);
            retry.Stop();
            return 0;
        }
        if (workers.size() >= settings.workers) {
            WaitForReadable({}, kWorkerCheckMs);  // a worker's end wakes it
            continue;
        }
        int ready = WaitForReadable(sockets, kWorkerCheckMs);
        if (ready < 0)
            continue;
        int ns = sock::accept(sockets[static_cast<size_t>(ready)], nullptr, nullptr);
        if (ns == -1) {
            switch (ClassifyAcceptFailure(errno)) {
            case AcceptFailure::Fatal:
                sock::perror("Accept()");
                StopWorkers(workers);
                retry.Stop();
                return 5;
            case AcceptFailure::PauseAndRetry:
                DosSleep(kAcceptPauseMs);
                continue;
            case AcceptFailure::Retry:
                continue;
            }
        }
        unsigned slot = FreeSlot(workers);
        pid_t pid = StartChild([&] {
            EndWithParent();
            CatchWorkerSignals();
            UseJobMemorySlot(slot);
            for (int s : sockets)
                sock::soclose(s);
            return ServeOneConnection(ns, settings);
        });
        if (pid < 0) {
            vant_perror("vant: no worker for a connection");
            DosSleep(kAcceptPauseMs);
        } else {
            workers[pid] = slot;
        }
        sock::soclose(ns);
    }
}
