// The queue-control request: the line read, the rights applied, the answer in lpc's lines.
#include "server/controlrequest.h"

#include <strings.h>

#include <algorithm>
#include <array>

#include "common/controlfile.h"
#include "server/messages.h"
#include "server/reportjobs.h"
#include "server/reportqueues.h"

namespace {

// The digits a job number may have in a selector.
constexpr size_t kMaxJobDigits = 9;

struct VerbName {
    const char* name;
    ControlVerb verb;
};

// Every lpc command, by the name lpc sends. LPRng's own commands that mean nothing for this
// server are named so that they get their own answer, not "unknown".
constexpr std::array kVerbs = {
    VerbName {"status", ControlVerb::Status},       VerbName {"start", ControlVerb::Start},
    VerbName {"stop", ControlVerb::Stop},           VerbName {"enable", ControlVerb::Enable},
    VerbName {"disable", ControlVerb::Disable},     VerbName {"up", ControlVerb::Up},
    VerbName {"down", ControlVerb::Down},           VerbName {"holdall", ControlVerb::HoldAll},
    VerbName {"noholdall", ControlVerb::NoHoldAll}, VerbName {"hold", ControlVerb::Hold},
    VerbName {"release", ControlVerb::Release},     VerbName {"topq", ControlVerb::TopQ},
    VerbName {"move", ControlVerb::Move},           VerbName {"redo", ControlVerb::Redo},
    VerbName {"msg", ControlVerb::Msg},             VerbName {"abort", ControlVerb::Unsupported},
    VerbName {"kill", ControlVerb::Unsupported},    VerbName {"redirect", ControlVerb::Unsupported},
    VerbName {"class", ControlVerb::Unsupported},   VerbName {"debug", ControlVerb::Unsupported},
    VerbName {"flush", ControlVerb::Unsupported},   VerbName {"printcap", ControlVerb::Unsupported},
    VerbName {"lpd", ControlVerb::Unsupported},     VerbName {"reread", ControlVerb::Unsupported},
    VerbName {"active", ControlVerb::Unsupported},
};

ControlVerb FindVerb(const std::string& text)
{
    for (const VerbName& one : kVerbs)
        if (strcasecmp(one.name, text.c_str()) == 0)
            return one.verb;
    return ControlVerb::Unknown;
}

// The words of `line`, split at blanks and tabs; at most kMaxControlWords + 1 are taken, so a
// line of too many words is known as one without keeping them all.
std::vector<std::string> Words(std::string_view line)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (words.size() <= kMaxControlWords && (at = line.find_first_not_of(" \t", at)) != std::string_view::npos) {
        size_t end = line.find_first_of(" \t", at);
        words.emplace_back(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        at = end;
    }
    return words;
}

// True for the verbs whose operands are more printers.
bool PrinterVerb(ControlVerb verb)
{
    switch (verb) {
    case ControlVerb::Status:
    case ControlVerb::Start:
    case ControlVerb::Stop:
    case ControlVerb::Enable:
    case ControlVerb::Disable:
    case ControlVerb::Up:
    case ControlVerb::Down:
    case ControlVerb::HoldAll:
    case ControlVerb::NoHoldAll:
        return true;
    default:
        return false;
    }
}

}  // namespace

ControlParse ParseControlRequest(std::string_view line, bool complete)
{
    ControlParse parse;
    if (!complete) {
        parse.refusal = "bad control command: the line is longer than the server takes\n";
        return parse;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    std::vector<std::string> words = Words(line);
    if (words.size() > kMaxControlWords) {
        parse.refusal = "bad control command: more than " + std::to_string(kMaxControlWords) + " words\n";
        return parse;
    }
    if (words.size() < 3) {
        parse.refusal = "bad control command '" + WireText(line) + "'\n";
        return parse;
    }
    ControlRequest request;
    request.queue = words[0];
    request.agent = words[1];
    request.verbText = words[2];
    request.verb = FindVerb(words[2]);
    request.printer = words.size() > 3 ? words[3] : words[0];
    request.operands.assign(words.begin() + std::min<size_t>(4, words.size()), words.end());
    std::vector<const std::string*> names = {&request.queue, &request.agent, &request.printer};
    if (PrinterVerb(request.verb) || request.verb == ControlVerb::Move)
        for (const std::string& operand : request.operands)
            names.push_back(&operand);
    for (const std::string* name : names)
        if (name->size() > kMaxControlName) {
            parse.refusal = "bad control command: a name longer than " + std::to_string(kMaxControlName) +
                            " octets ('" + WireText(name->substr(0, kMaxControlName)) + "...')\n";
            return parse;
        }
    if (request.verb == ControlVerb::Msg) {
        size_t reason = 0;
        for (const std::string& word : request.operands)
            reason += word.size() + 1;
        if (reason > kMaxControlReason + 1) {
            parse.refusal = "bad control command: a message longer than " + std::to_string(kMaxControlReason) +
                            " octets\n";
            return parse;
        }
    }
    parse.request = std::move(request);
    return parse;
}

namespace {

// One request being answered.
class Answer {
public:
    Answer(const ControlRequest& request, const ControlRights& rights, QueueControl& control, const std::string& host,
           const ControlSay& say)
        : request_(request), rights_(rights), control_(control), host_(host), say_(say)
    {
    }

    void Serve()
    {
        switch (request_.verb) {
        case ControlVerb::Status:
            return Status();
        case ControlVerb::Hold:
        case ControlVerb::Release:
        case ControlVerb::TopQ:
        case ControlVerb::Move:
        case ControlVerb::Redo:
            return JobCommand();
        case ControlVerb::Unsupported:
            return Say(WireText(request_.printer) + ": '" + WireText(request_.verbText) +
                       "' is not a command of this server\n");
        case ControlVerb::Unknown:
            return Say(WireText(request_.printer) + ": unknown control request '" + WireText(request_.verbText) + "'\n");
        default:
            return PrinterCommand();
        }
    }

private:
    void Say(const std::string& line) const { say_(line); }

    // A printer's name as the answers show it ("LPT1@host"); a name from the request with its
    // control characters shown as "?".
    std::string Named(const std::string& printer) const { return WireText(printer) + "@" + host_; }

    // The printers the request names: every printer for "all", else its printer and, for a
    // command on printers, the further ones it lists.
    std::vector<std::string> Printers() const
    {
        if (strcasecmp(request_.printer.c_str(), "all") == 0)
            return control_.Printers();
        std::vector<std::string> printers = {request_.printer};
        if (PrinterVerb(request_.verb))
            printers.insert(printers.end(), request_.operands.begin(), request_.operands.end());
        return printers;
    }

    std::string NoSuchPrinter(const std::string& printer) const
    {
        return Named(printer) + ": spool queue for '" + WireText(printer) + "' does not exist on server " + host_ +
               "\n";
    }

    // Logs a change refused for lack of rights, once per request.
    void LogRefusal()
    {
        if (refusalLogged_)
            return;
        refusalLogged_ = true;
        vant_log(LogPriority::Warning, "Queue control '%s' from %s refused: only root from an AllowRemove= address.\n",
                 WireText(request_.verbText).c_str(), rights_.who.c_str());
    }

    void Status()
    {
        Say(StatusLine(" Printer", "Printing", "Spooling", "Jobs", "Server", "Subserver", "Redirect",
                       "Status/(Debug)"));
        for (const std::string& printer : Printers()) {
            std::optional<ControlPrinter> state = control_.Printer(printer);
            if (!state) {
                Say(NoSuchPrinter(printer));
                continue;
            }
            Say(StatusLine(Named(printer), state->stopped ? "disabled" : "enabled",
                           state->rejecting ? "disabled" : "enabled", std::to_string(state->jobs),
                           state->active ? "active" : "none", "none", "", WireText(state->status)));
        }
    }

    // A status table line in LPRng's columns (the printer's name left in 18, the others right
    // in 8, 8, 4, 7, 7, 8, the status as it is), without blanks at its end.
    static std::string StatusLine(const std::string& printer, const char* printing, const char* spooling,
                                  const std::string& jobs, const char* server, const char* subserver,
                                  const char* redirect, const std::string& status)
    {
        auto right = [](const std::string& text, size_t width) {
            return std::string(width > text.size() ? width - text.size() : 0, ' ') + text + " ";
        };
        std::string line = printer + std::string(printer.size() < 18 ? 18 - printer.size() : 0, ' ') + " " +
                           right(printing, 8) + right(spooling, 8) + right(jobs, 4) + right(server, 7) +
                           right(subserver, 7) + right(redirect, 8) + status;
        line.erase(line.find_last_not_of(' ') + 1);
        return line + "\n";
    }

    // The commands on printers: each printer's heading and outcome.
    void PrinterCommand()
    {
        std::vector<std::string> printers = Printers();
        if (request_.verb == ControlVerb::Msg)
            printers = {request_.printer};
        for (const std::string& printer : printers) {
            Say("Printer: " + Named(printer) + "\n");
            if (!control_.Printer(printer)) {
                Say(NoSuchPrinter(printer));
                continue;
            }
            if (!rights_.administrator) {
                LogRefusal();
                Say(Named(printer) + ": no perm\n");
                continue;
            }
            std::string problem = Change(printer);
            Say(Named(printer) + ": " + (problem.empty() ? Done() : WireText(problem)) + "\n");
        }
    }

    // Makes the change of a command on printer `printer`. Returns "" when done, else why not.
    std::string Change(const std::string& printer)
    {
        const std::string& who = rights_.who;
        switch (request_.verb) {
        case ControlVerb::Start:
            return control_.SetPrinting(printer, true, who);
        case ControlVerb::Stop:
            return control_.SetPrinting(printer, false, who);
        case ControlVerb::Enable:
            return control_.SetAccepting(printer, true, who);
        case ControlVerb::Disable:
            return control_.SetAccepting(printer, false, who);
        case ControlVerb::Up:
            if (std::string problem = control_.SetAccepting(printer, true, who); !problem.empty())
                return problem;
            return control_.SetPrinting(printer, true, who);
        case ControlVerb::Down:
            if (std::string problem = control_.SetAccepting(printer, false, who); !problem.empty())
                return problem;
            return control_.SetPrinting(printer, false, who);
        case ControlVerb::HoldAll:
            return control_.SetHoldAll(printer, true, who);
        case ControlVerb::NoHoldAll:
            return control_.SetHoldAll(printer, false, who);
        case ControlVerb::Msg: {
            std::string reason;
            for (const std::string& word : request_.operands)
                reason += (reason.empty() ? "" : " ") + word;
            return control_.SetReason(printer, reason, who);
        }
        default:
            return "";
        }
    }

    // The outcome word of a command done, as LPRng's lpd says it.
    std::string Done() const
    {
        switch (request_.verb) {
        case ControlVerb::Start:
            return "started";
        case ControlVerb::Stop:
            return "stopped";
        case ControlVerb::Enable:
            return "enabled";
        case ControlVerb::Disable:
            return "disabled";
        case ControlVerb::Up:
            return "enabled and started";
        case ControlVerb::Down:
            return "disabled and stopped";
        case ControlVerb::HoldAll:
            return "holdall on";
        case ControlVerb::NoHoldAll:
            return "holdall off";
        case ControlVerb::Hold:
        case ControlVerb::Msg:
            return "updated";
        case ControlVerb::Move:
            return "move done";
        default:
            return "started";
        }
    }

    // True when `job` is one the command acts on at all.
    bool Eligible(const ControlJob& job) const
    {
        switch (request_.verb) {
        case ControlVerb::Hold:
            return !job.held && !job.printed;
        case ControlVerb::Release:
            return job.held && !job.printed;
        case ControlVerb::Redo:
            return job.printed;
        default:
            return !job.printed;
        }
    }

    // True when selector `selector` names `job`: "all", its number (also as LPRng's job id
    // "owner@host+number"), or its owner.
    static bool Selects(const std::string& selector, const ControlJob& job)
    {
        if (strcasecmp(selector.c_str(), "all") == 0)
            return true;
        size_t plus = selector.rfind('+');
        std::string digits = plus == std::string::npos ? selector : selector.substr(plus + 1);
        if (std::optional<unsigned long> number = DecimalToken(digits, kMaxJobDigits))
            return *number == job.number;
        return AgentOwnsJob(selector, job.owner.c_str());
    }

    // True when the agent may change `job`: the administrator every job, others their own.
    bool MayChange(const ControlJob& job) const
    {
        return rights_.administrator || AgentOwnsJob(request_.agent, job.owner.c_str());
    }

    // The commands on jobs: each printer's heading, a line per job selected (acted on, or not
    // the agent's), the outcome. Without selectors the first job the command acts on (of those
    // the agent may change) is selected.
    void JobCommand()
    {
        std::vector<std::string> selectors = request_.operands;
        std::string target;
        if (request_.verb == ControlVerb::Move) {
            if (selectors.empty()) {
                Say("Use: move printer (user|jobid)* target\n");
                return;
            }
            target = selectors.back();
            selectors.pop_back();
        }
        // Others than the administrator may only hold and release their own jobs.
        const bool allowed = rights_.administrator ||
                             (rights_.ownJobs && (request_.verb == ControlVerb::Hold ||
                                                  request_.verb == ControlVerb::Release));
        for (const std::string& printer : Printers()) {
            Say("Printer: " + Named(printer) + "\n");
            if (!control_.Printer(printer)) {
                Say(NoSuchPrinter(printer));
                continue;
            }
            if (!allowed) {
                LogRefusal();
                Say(Named(printer) + ": no perm\n");
                continue;
            }
            if (!target.empty() && !control_.Printer(target)) {
                Say(Named(printer) + ": no printer '" + WireText(target) + "' to move to\n");
                continue;
            }
            // The jobs selected: those the agent may change are changed at once, the others named.
            std::vector<ControlJob> changed;
            bool refused = false;
            for (const ControlJob& job : control_.Jobs(printer)) {
                if (!Eligible(job) || !Named(selectors, job))
                    continue;
                if (!MayChange(job)) {
                    refused = true;
                    Say(WireText(printer) + ": no permission '" + JobId(job) + "'\n");
                    continue;
                }
                changed.push_back(job);
                if (selectors.empty())
                    break;
            }
            const std::vector<std::string> problems = changed.empty() ? std::vector<std::string> {} : Act(changed, target);
            for (const ControlJob& job : changed)
                Say(WireText(printer) + ": selected '" + JobId(job) + "'\n");
            for (const std::string& problem : problems)
                Say(WireText(printer) + ": " + WireText(problem) + "\n");
            if (changed.empty() && !refused)
                Say(WireText(printer) + ": no such job\n");
            // As LPRng's lpd does, a release or a topq by the administrator also starts printing.
            bool starts = rights_.administrator &&
                          (request_.verb == ControlVerb::Release || request_.verb == ControlVerb::TopQ);
            std::string problem = starts ? control_.SetPrinting(printer, true, rights_.who) : "";
            Say(Named(printer) + ": " + (problem.empty() ? Done() : WireText(problem)) + "\n");
        }
    }

    // True when `selectors` name `job`; no selectors name every job.
    static bool Named(const std::vector<std::string>& selectors, const ControlJob& job)
    {
        return selectors.empty() || std::any_of(selectors.begin(), selectors.end(),
                                                [&](const std::string& selector) { return Selects(selector, job); });
    }

    // Makes the change of a command on jobs to `jobs`. Returns why any was left as it was.
    std::vector<std::string> Act(const std::vector<ControlJob>& jobs, const std::string& target)
    {
        const std::string& who = rights_.who;
        switch (request_.verb) {
        case ControlVerb::Hold:
            return control_.Hold(jobs, true, who);
        case ControlVerb::Release:
            return control_.Hold(jobs, false, who);
        case ControlVerb::TopQ:
            return control_.TopQ(jobs, who);
        case ControlVerb::Move:
            return control_.Move(jobs, target, who);
        default:
            return control_.Reprint(jobs, who);
        }
    }

    // The job's id as LPRng's lpq shows one: owner@host+number.
    static std::string JobId(const ControlJob& job)
    {
        return WireText(job.owner + (job.host.empty() ? "" : "@" + job.host) + "+" + std::to_string(job.number));
    }

    const ControlRequest& request_;
    const ControlRights& rights_;
    QueueControl& control_;
    const std::string& host_;
    const ControlSay& say_;
    bool refusalLogged_ = false;
};

}  // namespace

void AnswerControl(const ControlRequest& request, const ControlRights& rights, QueueControl& control,
                   const std::string& host, const ControlSay& say)
{
    Answer(request, rights, control, host, say).Serve();
}
