// The printer processes of the accept loop, and the turns they serve.
#include "server/printerpool.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "server/children.h"
#include "server/messages.h"
#include "server/outofmemory.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often a printer waiting for its turn looks whether a stop came (a stop that arrives just
// before its wait begins does not end the wait).
constexpr int kTurnWaitLookMs = 100;

// The end of a turn on the channel: how it ended and how many jobs it printed.
struct TurnEndRecord {
    uint8_t end;
    uint32_t printed;
};

}  // namespace

std::string TurnEndMessage(const DeviceRun& run)
{
    const TurnEndRecord record {static_cast<uint8_t>(run.end), static_cast<uint32_t>(run.printed)};
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

std::optional<DeviceRun> ReadTurnEnd(const std::string& message)
{
    TurnEndRecord record {};
    if (message.size() != sizeof record)
        return std::nullopt;
    std::memcpy(&record, message.data(), sizeof record);
    if (record.end > static_cast<uint8_t>(DeviceEnd::Stopped))
        return std::nullopt;
    return DeviceRun {static_cast<DeviceEnd>(record.end), static_cast<int>(record.printed)};
}

int ServeTurns(int channel, const ServerSettings& settings)
{
    std::string message;
    while (!StopRequested()) {
        if (WaitForReadable({channel}, kTurnWaitLookMs) < 0)
            continue;
        const MessageNews news = ReceiveMessage(channel, message, false);
        if (news == MessageNews::Closed)
            return 0;  // the pool ended this printer
        if (news != MessageNews::Message)
            continue;
        const DeviceRun run = PrintTurn(message, settings);
        if (!SendMessage(channel, TurnEndMessage(run)) || run.end == DeviceEnd::Stopped)
            return 0;
    }
    return 0;
}

PrinterPool::PrinterPool(const ServerSettings& settings)
    : limit_(std::max(1u, settings.printers)), stallLimit_(settings.deviceStallMs), settings_(settings)
{
}

PrinterPool::~PrinterPool() = default;  // a printer whose channel closes ends

size_t PrinterPool::Slots() const
{
    return static_cast<size_t>(std::count_if(printers_.begin(), printers_.end(), [](const Printer& p) { return !p.setAside; }));
}

size_t PrinterPool::SetAside() const
{
    return printers_.size() - Slots();
}

bool PrinterPool::HasRoom() const
{
    return Slots() < limit_ || std::any_of(printers_.begin(), printers_.end(), [](const Printer& p) { return p.key.empty(); });
}

std::optional<PrinterPool::Printer> PrinterPool::Start()
{
    ChildChannel ends = MakeMessageChannel();
    if (ends.server < 0)
        return std::nullopt;
    Printer printer;
    const int child = ends.child;
    const ServerSettings& settings = settings_;
    // Started before the pool's end is kept as the server's own, which the new printer then
    // closes with the others' (StartChild).
    printer.pid = StartChild(RoleOf(Role::Printer).child, [&settings, child, own = ends.server] {
        ::close(own);
        return RunWithinMemory([&] { return ServeTurns(child, settings); });
    });
    ::close(child);
    printer.channel = ServerOwnFd(ends.server);
    if (printer.pid < 0)
        return std::nullopt;
    return printer;
}

bool PrinterPool::Give(const std::string& key, const std::string& name)
{
    auto waiting = std::find_if(printers_.begin(), printers_.end(), [](const Printer& p) { return p.key.empty(); });
    if (waiting == printers_.end()) {
        std::optional<Printer> started = Start();
        if (!started) {
            vant_perror("vant: no printer for a device");
            return false;
        }
        printers_.push_back(std::move(*started));
        waiting = printers_.end() - 1;
    }
    if (name.empty() || !SendMessage(waiting->channel.Get(), name)) {
        // A printer that cannot be told is of no more use: it ends once its channel is closed.
        printers_.erase(waiting);
        return false;
    }
    waiting->key = key;
    waiting->name = name;
    waiting->since = Clock::now();
    return true;
}

std::vector<int> PrinterPool::Waited() const
{
    std::vector<int> channels;
    for (const Printer& p : printers_)
        if (!p.key.empty() && p.channel.Get() >= 0)
            channels.push_back(p.channel.Get());
    return channels;
}

std::vector<TurnEnd> PrinterPool::TakeNews()
{
    std::vector<TurnEnd> ends;
    const auto now = Clock::now();
    for (auto it = printers_.begin(); it != printers_.end();) {
        Printer& p = *it;
        std::string message;
        if (p.key.empty() || p.channel.Get() < 0 || ReceiveMessage(p.channel.Get(), message, false) == MessageNews::None) {
            ++it;
            continue;
        }
        std::optional<DeviceRun> run = ReadTurnEnd(message);
        if (!run) {
            p.channel.Reset();  // it closed its end (it ends), or said what no printer says
            ++it;
            continue;
        }
        ends.push_back({p.key, *run});
        p.key.clear();
        p.since = now;
        if (p.setAside) {
            // Back from a long turn: it takes a free slot again, or ends where none is free.
            if (Slots() >= limit_) {
                it = printers_.erase(it);
                continue;
            }
            p.setAside = false;
        }
        ++it;
    }
    return ends;
}

std::optional<std::string> PrinterPool::TakeEnd(const ChildEnd& end)
{
    auto it = std::find_if(printers_.begin(), printers_.end(), [&end](const Printer& p) { return p.pid == end.pid; });
    if (it == printers_.end())
        return std::nullopt;
    if (std::string report = LostChildReport(Role::Printer, end, it->name); !report.empty())
        vant_log(LogPriority::Error, "%s", report.c_str());
    std::string key = it->key;
    printers_.erase(it);
    return key;
}

void PrinterPool::Tidy(Clock::time_point now)
{
    // Ending a waiting printer is closing its channel; its end is reaped as any child's.
    std::erase_if(printers_, [now](const Printer& p) {
        return p.key.empty() && now - p.since >= std::chrono::milliseconds(kPrinterLingerMs);
    });
    size_t setAside = SetAside();
    for (Printer& p : printers_) {
        if (setAside >= limit_)
            break;
        if (!p.key.empty() && !p.setAside && now - p.since >= stallLimit_) {
            p.setAside = true;
            ++setAside;
        }
    }
}

void PrinterPool::Stop(Clock::time_point deadline)
{
    std::vector<pid_t> stopped;
    for (const Printer& p : printers_) {
        SignalChild(p.pid, SIGTERM);
        stopped.push_back(p.pid);
    }
    EndChildrenBy(stopped, deadline);
    printers_.clear();
}
