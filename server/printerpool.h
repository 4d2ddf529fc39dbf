// The accept loop's printer processes: at most ServerSettings::printers of them print at once,
// whatever the number of destinations with jobs. A printer is a child process ("vant
// (printer)") that serves turns: the dispatcher (server/dispatcher) hands it a destination on a
// channel of its own; it prints the destination's jobs in their order for one turn (server/dispatch
// PrintTurn) and says how the turn ended; then it waits for its next turn, on any destination. A printer without a turn for kPrinterLingerMs is ended, so a quiet server
// keeps none, and jobs that follow one another closely meet a printer already there.
//
// A turn that goes on without news for the device writer's no-progress limit
// (ServerSettings::deviceStallMs: a device that took part of a job and then stopped taking
// data, which its printer waits out, since what it took cannot be given back) gives up its
// slot: it is set aside, its printer left to its device alone, and another printer may take the
// slot. At most as many printers as there are slots are set aside; beyond them a stalled turn
// keeps its slot. So there are never more than twice ServerSettings::printers printer processes,
// and the devices that take data always have slots unless that many devices stalled with part of
// a job at once.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "server/dispatch.h"
#include "server/settings.h"

// How long a printer without a turn stays for the next one before it is ended.
constexpr int kPrinterLingerMs = 2000;

// The end of a turn, as its printer told it.
struct TurnEnd {
    std::string key;  // the destination's (DestinationKey), as the dispatcher gave it
    DeviceRun run;
};

class PrinterPool {
public:
    // A pool of at most `settings.printers` printers printing at once, turns set aside after
    // `settings.deviceStallMs` without news.
    explicit PrinterPool(const ServerSettings& settings);
    ~PrinterPool();
    PrinterPool(const PrinterPool&) = delete;
    PrinterPool& operator=(const PrinterPool&) = delete;

    // True when a turn can be given now: a printer waits for one, or a slot is free.
    bool HasRoom() const;
    // Gives a turn on the destination whose key is `key`, under printer name `name`, to a printer
    // that waits for one, else to a new printer. Returns false when none could be started (the
    // console says so).
    bool Give(const std::string& key, const std::string& name);
    // The channels to wait on for the ends of turns.
    std::vector<int> Waited() const;
    // Takes every end of a turn that has arrived, without waiting. Returns them.
    std::vector<TurnEnd> TakeNews();
    // Takes back the printer whose process ended as `end`, with the console's line when it ended
    // unexpectedly (its job stays queued). Returns nullopt when it was no printer of the pool;
    // else the key of the destination whose turn it had ("" when it had none).
    std::optional<std::string> TakeEnd(const ChildEnd& end);
    // Ends the printers that have waited kPrinterLingerMs for a turn, and sets aside the turns
    // that have gone on without news for the stall limit (as `now` is).
    void Tidy(std::chrono::steady_clock::time_point now);
    // Stops every printer (each stops between parts, or in a wait for its device) and waits for
    // it, killing those still there at `deadline` (EndChildrenBy): their jobs stay queued.
    void Stop(std::chrono::steady_clock::time_point deadline);

    // The printer processes there are, and those with a turn that have given up their slot.
    size_t Printers() const { return printers_.size(); }
    size_t SetAside() const;

private:
    struct Printer {
        pid_t pid = -1;
        ServerOwnFd channel;  // the pool's end; -1 once the printer closed its end
        std::string key;   // the destination of its turn; "" while it waits for one
        std::string name;  // the printer name of its last turn, for the console
        std::chrono::steady_clock::time_point since;  // its turn's start, or its wait's
        bool setAside = false;  // its turn went on too long without news: it holds no slot
    };
    // The printers that hold a slot: all that are not set aside.
    size_t Slots() const;
    // Starts a printer. Returns it, or nothing when no process could be started.
    std::optional<Printer> Start();

    unsigned limit_;
    std::chrono::milliseconds stallLimit_;
    ServerSettings settings_;  // the printers' own, as the server started them
    std::vector<Printer> printers_;
};

// The body of a printer process on its end `channel` of a message channel: waits for a turn,
// prints it (PrintTurn), tells its end, and so on until the pool closes the channel or a stop
// comes. Returns the process's exit status (0).
int ServeTurns(int channel, const ServerSettings& settings);

// The end of a turn as the message on a printer's channel, and back (a turn's message is the
// printer name it is given under).
std::string TurnEndMessage(const DeviceRun& run);
std::optional<DeviceRun> ReadTurnEnd(const std::string& message);
