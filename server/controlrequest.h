// The queue-control request (code 0x06) as LPRng's lpc sends it: one line
// "\6QUEUE AGENT VERB [PRINTER [OPERANDS...]]\n", where QUEUE is the printer lpc was pointed at
// (or "all"), AGENT the user it names, VERB the lpc command (status, stop, hold, ...). This module
// reads the line with a named limit for every length, decides who may do what, and answers in
// the lines lpc prints as they come ("Printer: lp@host", "lp@host: stopped", the status table).
// The operations themselves are a QueueControl's; the wire side never touches the queue.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The longest printer or agent name taken from a request: the job record's name fields.
constexpr size_t kMaxControlName = 31;
// The most words a request line may hold after its code (queue, agent, verb and operands).
constexpr size_t kMaxControlWords = 128;
// The longest reason text a request may set (msg).
constexpr size_t kMaxControlReason = 200;

// The lpc commands the server knows.
enum class ControlVerb {
    Status,     // one table line per printer
    Start,      // printing started
    Stop,       // printing stopped after the job being printed; jobs are still taken
    Enable,     // new jobs taken (accept)
    Disable,    // new jobs refused (reject)
    Up,         // Enable and Start
    Down,       // Disable and Stop
    HoldAll,    // every new job held
    NoHoldAll,  // new jobs no longer held
    Hold,       // the selected jobs held
    Release,    // the selected jobs released (and printing started, as LPRng's lpd does)
    TopQ,       // the selected jobs put first (and printing started, as LPRng's lpd does)
    Move,       // the selected jobs moved to the last operand's printer
    Redo,       // the selected printed jobs printed again
    Msg,        // the printer's reason text set (empty: cleared)
    Unsupported,  // a command of LPRng's that means nothing here (abort, kill, redirect, ...)
    Unknown,    // no lpc command at all
};

// One request as read from the line.
struct ControlRequest {
    std::string queue;     // the printer the request was sent for, or "all"
    std::string agent;     // who asks, as the client names them
    std::string verbText;  // the verb as sent, for the answers
    ControlVerb verb = ControlVerb::Unknown;
    std::string printer;   // the printer the verb acts on (the queue when the line names none); "all": every one
    std::vector<std::string> operands;  // after the printer: more printers, job selectors, a move's target, a message
};

// What reading a line gave: the request, or the line to answer instead (the request is then done).
struct ControlParse {
    std::optional<ControlRequest> request;
    std::string refusal;
};

// Reads the request line `line` (what follows the code octet; its LF and a CR before it
// allowed; `complete` false when the line was cut at the command line's size). Returns the
// request, or the refusal line.
ControlParse ParseControlRequest(std::string_view line, bool complete = true);

// What the peer of a request may do.
struct ControlRights {
    bool administrator = false;  // the agent root from an address in AllowRemove=: every printer, every job
    bool ownJobs = false;        // hold and release the agent's own jobs (where removing them is allowed)
    std::string who;             // the agent and the address, for the log lines ("root at 10.0.0.5")
};

// A printer as the control commands see it.
struct ControlPrinter {
    bool stopped = false;    // printing stopped
    bool rejecting = false;  // new jobs refused
    bool active = false;     // a job is printing now
    size_t jobs = 0;         // jobs it may print (held ones not counted)
    std::string status;      // its states in words, for the status column ("Stopped: toner")
};

// A job as the control commands select it.
struct ControlJob {
    unsigned number = 0;
    std::string owner;
    std::string host;
    bool held = false;
    bool printed = false;  // kept after printing (Redo)
};

// The operations the control commands call, over the server's printer and job states. Each
// change names `who` made it (its log line). A change returns "" when done, else why not.
class QueueControl {
public:
    virtual ~QueueControl() = default;
    // Every printer the server knows, for "all".
    virtual std::vector<std::string> Printers() = 0;
    // The printer `printer`, or nullopt when there is none of that name.
    virtual std::optional<ControlPrinter> Printer(const std::string& printer) = 0;
    virtual std::string SetPrinting(const std::string& printer, bool start, const std::string& who) = 0;
    virtual std::string SetAccepting(const std::string& printer, bool accept, const std::string& who) = 0;
    virtual std::string SetHoldAll(const std::string& printer, bool on, const std::string& who) = 0;
    virtual std::string SetReason(const std::string& printer, const std::string& reason, const std::string& who) = 0;
    // The printer's jobs in the order they print (printed ones kept for reprint last).
    virtual std::vector<ControlJob> Jobs(const std::string& printer) = 0;
    // The changes of jobs, each of `jobs` at once (thousands of held jobs are released in one
    // go); a change returns why each job it left as it was was not changed (none when all were).
    virtual std::vector<std::string> Hold(const std::vector<ControlJob>& jobs, bool hold, const std::string& who) = 0;
    // Put first, in their order, ahead of those put first before.
    virtual std::vector<std::string> TopQ(const std::vector<ControlJob>& jobs, const std::string& who) = 0;
    virtual std::vector<std::string> Move(const std::vector<ControlJob>& jobs, const std::string& target,
                                          const std::string& who) = 0;
    virtual std::vector<std::string> Reprint(const std::vector<ControlJob>& jobs, const std::string& who) = 0;
};

// Where the answer's lines go, in order.
using ControlSay = std::function<void(std::string_view)>;

// Serves `request` with `control` as `rights` allow, naming printers as PRINTER@`host`, and says
// each answer line. Nothing is changed that `rights` do not allow (that printer's or job's line
// says "no perm").
void AnswerControl(const ControlRequest& request, const ControlRights& rights, QueueControl& control,
                   const std::string& host, const ControlSay& say);
