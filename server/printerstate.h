// The administrator's states of a printer, kept on disk so that they hold across restarts and in
// every form of the server (the stand-alone server, one connection under inetd or a socket unit,
// the sub-commands): printing stopped or started (a stopped printer still takes jobs), new jobs
// rejected with a reason or accepted (queued jobs still print), every new job held (a release
// station), the jobs put first (topq), and the printer's last error with its time. Each state
// says when it was set and by whom.
//
// A printer is a place jobs print on, by its DestinationKey (server/destination): every name
// that leads there (LPT1 and PRN, a [DEVICES] name and its port) shares its states. A printer
// without a state file has every state cleared. The files are <spool>/printers/NAME.state, one
// for each printer with a state, of lines "FIELD VALUE..." (see printerstate.cpp), each written
// whole through a temporary name, so readers take no lock; changes are made one at a time under
// the lock of <spool>/printers/.lock.
#pragma once
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

// One state that is set or cleared, with who set it, when, and why.
struct StateMark {
    bool on = false;
    std::time_t at = 0;  // when it was last set or cleared (0: never)
    std::string by;      // who did: a login name, or "agent@host" over the network
    std::string reason;  // why, as the administrator said (may be empty)
};

// The states of one printer.
struct PrinterState {
    std::string key;    // its DestinationKey
    std::string name;   // the printer name it was last changed by (for the listings)
    StateMark stopped;   // printing stopped: its jobs wait (jobs are still taken)
    StateMark rejected;  // new jobs refused with the reason (queued jobs still print)
    StateMark holdNew;   // every new job is held until it is released
    std::vector<unsigned> first;  // job numbers to print before the others, in this order (topq)
    std::string lastError;        // the last failure of one of its jobs
    std::time_t lastErrorAt = 0;  // and when it came (0: none)
};

// The longest reason kept (a longer one is cut); reasons come from the network too (lpc).
constexpr size_t kMaxStateReason = 200;
// The most jobs a printer keeps put first.
constexpr size_t kMaxFirstJobs = 1000;

// The printers (their DestinationKeys) that printer name `name` stands for: the place a device
// name, a [DEVICES] name, cups:QUEUE or a URI leads to, or the places of a spooler queue's
// destinations. Returns them; none for a name that leads nowhere.
std::vector<std::string> PrinterKeys(const std::string& name);

// The folder of the printers' states, <spool>/printers.
std::string PrinterStateDirectory();

// The states of the printer whose key is `key`; all cleared when it has none (or they cannot be
// read).
PrinterState ReadPrinterState(const std::string& key);

// The states of every printer that has a state file, by key: one read of the folder, for a
// look over many printers (the dispatcher's, a status listing).
std::map<std::string, PrinterState> ReadPrinterStates();

// Changes the states of the printer whose key is `key` with `change`, under the folder's lock
// (read, changed, written whole; a printer whose states are all cleared again loses its file).
// Returns true when they were kept, false with errno set.
bool ChangePrinterState(const std::string& key, const std::function<void(PrinterState&)>& change);

// Keeps `error` as the last error of the printer whose key is `key`, now.
void NotePrinterError(const std::string& key, const std::string& error);

// True when printing is stopped on the printer whose key is `key`.
bool PrintingStopped(const std::string& key);

// The printer's state as the reports and the status listing show it: "Stopped: REASON",
// "Rejecting jobs: REASON", "Holding new jobs", joined by "; " when several hold; "" when none.
std::string PrinterStateWords(const PrinterState& state);

// `paths`, the jobs of one printer in queue order, in the order it prints them: the jobs of
// `state`.first first, in that order, then the rest. Returns them.
std::vector<std::string> PrintingOrder(const PrinterState& state, std::vector<std::string> paths);

// `at` as the listings show a time: "2027-01-03 10:55:00" in local time; "" for 0.
std::string StateTime(std::time_t at);
