// The administrator's operations on printers and jobs.
#include "server/jobcontrol.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>

#include "platform/profile.h"
#include "server/destination.h"
#include "server/jobstore.h"
#include "server/ownjobs.h"
#include "server/reportqueues.h"
#include "server/reporttable.h"

namespace {

constexpr const char* kDevicesSection = "DEVICES";

// The output name a job moved to printer `name` keeps: the name itself for a device, a
// [DEVICES] name, cups:QUEUE or a URI; a spooler queue's first destination. Returns it, or ""
// when `name` leads nowhere (or is too long for a job's output name).
std::string MoveOutput(const std::string& name)
{
    std::string output = name;
    // A name that is neither a device nor a known destination is tried as a spooler queue. Only
    // the first word of its destination list is used, so a queue listing LPT1 and LPT2 yields
    // LPT1.
    if (!IsDeviceName(name) && FindDestination(name).kind == DestinationKind::None) {
        char destinations[kDestinationsSize];
        const std::vector<std::string> words =
            qport(name.c_str(), destinations, sizeof destinations) != nullptr ? SettingWords(destinations)
                                                                             : std::vector<std::string> {};
        output = words.empty() ? "" : words.front();
    }
    // The result is looked up again, because a word taken from a spooler queue's list must itself
    // lead somewhere.
    const Destination destination = FindDestination(output);
    // JobQueueEntry::Queue has 32 octets with its terminator, so an output of 31 characters passes
    // and one of 32 is refused. Cutting it to fit would leave the job with a different output
    // name.
    if (destination.kind == DestinationKind::None || destination.output.size() >= sizeof JobQueueEntry::Queue)
        return "";
    // The output that the lookup gave goes back, not the name as typed. MoveJobs stores it in the
    // job and shows it in its change line.
    return destination.output;
}

// The change line of one printer state: "vant: printing on LPT1 stopped by root: toner".
std::string StateChangeLine(const std::string& what, const std::string& by, const std::string& reason)
{
    return "vant: " + what + " by " + by + (reason.empty() ? "" : ": " + reason) + "\n";
}

// Sets the mark `field` of every printer that `printer` names on or off, by `by`, with the
// change line `what` (for each). Returns what was done.
ControlResult SetMark(const std::string& printer, StateMark PrinterState::*field, bool on, const std::string& by,
                      const std::string& reason, const std::string& what)
{
    ControlResult result;
    // One printer name can stand for several keys. The mark is written to each of them in turn,
    // and an empty list means that no printer goes by that name.
    const std::vector<std::string> keys = PrinterKeys(printer);
    if (keys.empty()) {
        result.problem = "vant: no printer " + printer + "\n";
        return result;
    }
    // The cut is made once, before the loop, so the stored reason and the one in the change line
    // are the same text.
    const std::string kept = reason.substr(0, kMaxStateReason);
    for (const std::string& key : keys) {
        // The callback assigns the name and the one mark that `field` points to. It must leave the
        // other marks alone, as stopping, rejecting and holding are set independently of each
        // other.
        const bool saved = ChangePrinterState(key, [&](PrinterState& state) {
            state.name = printer;
            // Switching a mark off still records when and by whom, but drops the reason: "toner"
            // must not stay beside a printer that was started again.
            state.*field = StateMark {on, std::time(nullptr), by, on ? kept : ""};
        });
        if (!saved) {
            result.problem = "vant: the state of " + printer + " cannot be kept in " + PrinterStateDirectory() + "\n";
            return result;
        }
    }
    // Reached only when the state was saved under each key. One line then covers the whole call,
    // however many keys the name had.
    result.changes.push_back(StateChangeLine(what, by, on ? kept : ""));
    return result;
}

// The words of `job` in a change line: "job 100003 (report.txt) of alice on LPT1".
std::string JobLineWords(const OwnJob& job)
{
    return "job " + std::to_string(job.number) + " (" + job.file + ") of " + job.owner + " on " + job.device;
}

// The jobs of the queue that `jobs` selects, in queue order.
std::vector<OwnJob> Selected(const JobSelection& jobs, bool printed = false)
{
    std::vector<OwnJob> selected;
    for (OwnJob& job : OwnJobs(printed)) {
        if ((!jobs.printer.empty() && !OwnJobFor(job, jobs.printer)) || (printed && job.state != OwnJob::State::Printed))
            continue;
        // Any one of the three is enough: `all`, the job's number or its owner. A selection with
        // none of them takes no job, even when it names a printer.
        const bool named =
            jobs.all || std::find(jobs.numbers.begin(), jobs.numbers.end(), job.number) != jobs.numbers.end() ||
            std::any_of(jobs.users.begin(), jobs.users.end(),
                        [&job](const std::string& user) { return strcasecmp(user.c_str(), job.owner.c_str()) == 0; });
        if (named)
            selected.push_back(std::move(job));
    }
    return selected;
}

// The problem line for a selection that named no job.
std::string NoJobLine(const JobSelection& jobs)
{
    return "vant: no such job" + (jobs.printer.empty() ? std::string() : " on " + jobs.printer) + "\n";
}

// Adds to `result` what became of `job`, selected by `jobs`, after `change` (`done` the words of
// a change). A job gone meanwhile (printed, or removed) matters only when it was named by number.
void NoteChange(ControlResult& result, const JobSelection& jobs, const OwnJob& job, JobChange change,
                const std::string& done, const std::string& by)
{
    const bool named = std::find(jobs.numbers.begin(), jobs.numbers.end(), job.number) != jobs.numbers.end();
    // Changes and problems gather side by side, so one call can report both. A single job left as
    // it was makes Done() false, although others were changed; Unchanged adds no line at all.
    switch (change) {
    case JobChange::Done:
        result.changes.push_back("vant: " + JobLineWords(job) + " " + done + " by " + by + "\n");
        break;
    case JobChange::Unchanged:
        break;
    case JobChange::Busy:
        result.problem += "vant: " + JobLineWords(job) + " is being printed (or is with CUPS): left as it is\n";
        break;
    case JobChange::Gone:
        if (named)
            result.problem += "vant: " + JobLineWords(job) + " is gone\n";
        break;
    }
}

}  // namespace

ControlResult SetPrinting(const std::string& printer, bool stop, const std::string& by, const std::string& reason)
{
    // With `stop` false SetMark ignores `reason`, so a caller may pass one when starting a printer
    // without it being kept or logged.
    return SetMark(printer, &PrinterState::stopped, stop, by, reason,
                   "printing on " + printer + (stop ? " stopped" : " started"));
}

ControlResult SetAccepting(const std::string& printer, bool reject, const std::string& by, const std::string& reason)
{
    // The mark stands for refusal, so accepting again means switching `rejected` off.
    return SetMark(printer, &PrinterState::rejected, reject, by, reason,
                   printer + (reject ? " rejects new jobs" : " accepts new jobs"));
}

ControlResult SetHoldNew(const std::string& printer, bool hold, const std::string& by)
{
    return SetMark(printer, &PrinterState::holdNew, hold, by, "",
                   printer + (hold ? " holds every new job" : " no longer holds new jobs"));
}

JobSelection SelectJobs(const std::string& printer, const std::vector<std::string>& words, std::string& bad)
{
    JobSelection jobs;
    jobs.printer = printer;
    bad.clear();
    for (const std::string& word : words) {
        // The order of the tests matters. A number is tried first, then the exact word "all", so
        // an owner called "all" cannot be picked by name, while "ALL" passes as a user name. A
        // user name starts with a letter or underscore and holds no blank or slash. The cast is
        // needed because isalpha is undefined for negative char values.
        if (std::optional<unsigned> number = OwnJobNumber(word))
            jobs.numbers.push_back(*number);
        else if (word == "all")
            jobs.all = true;
        else if (!word.empty() && (std::isalpha(static_cast<unsigned char>(word[0])) || word[0] == '_') &&
                 word.find_first_of(" \t\r\n/") == std::string::npos)
            jobs.users.push_back(word);
        else if (bad.empty())
            bad = word;
    }
    // Words after a bad one are still taken into the selection, so a caller that wants all or
    // nothing has to look at `bad` before using it.
    return jobs;
}

ControlResult HoldJobs(const JobSelection& jobs, bool hold, const std::string& by)
{
    ControlResult result;
    // The list is a picture of the queue at this moment. A job may be printed or removed before
    // its turn comes, which is why each change reports its own outcome to NoteChange.
    const std::vector<OwnJob> selected = Selected(jobs);
    if (selected.empty())
        result.problem = NoJobLine(jobs);
    for (const OwnJob& job : selected) {
        // True when the job is already as asked: held with `hold` true, or not held with `hold`
        // false. Such a job gives neither a change line nor a problem.
        if ((job.state == OwnJob::State::Held) == hold)
            continue;  // so already
        const JobChange change = hold ? HoldQueuedJob(job.path) : ReleaseQueuedJob(job.path);
        NoteChange(result, jobs, job, change, hold ? "held" : "released", by);
    }
    return result;
}

ControlResult MoveJobs(const JobSelection& jobs, const std::string& to, const std::string& by)
{
    ControlResult result;
    // The target is settled before any job is touched, so a wrong printer name moves nothing.
    const std::string output = MoveOutput(to);
    if (output.empty()) {
        result.problem = "vant: no printer " + to + " to move jobs to\n";
        return result;
    }
    const std::vector<OwnJob> selected = Selected(jobs);
    if (selected.empty())
        result.problem = NoJobLine(jobs);
    // Places are compared by key, not by output name, so two spellings that share a key count as
    // the same printer and the job is not moved onto itself.
    const std::string key = DestinationKey(output);
    for (const OwnJob& job : selected) {
        if (DestinationKey(job.device) == key)
            continue;  // there already
        NoteChange(result, jobs, job, MoveQueuedJob(job.path, output), "moved to " + output, by);
    }
    return result;
}

ControlResult TopJobs(const JobSelection& jobs, const std::string& by)
{
    ControlResult result;
    const std::vector<OwnJob> selected = Selected(jobs);
    if (selected.empty()) {
        result.problem = NoJobLine(jobs);
        return result;
    }
    // Each job goes first on its own printer; the jobs already first there follow, those still queued.
    std::map<std::string, std::vector<const OwnJob*>> byPrinter;
    // The map keeps pointers into `selected`, which therefore must neither grow nor be reordered
    // while the map is in use.
    for (const OwnJob& job : selected)
        byPrinter[DestinationKey(job.device)].push_back(&job);
    std::set<unsigned> queued;
    // The numbers of the whole queue, used below to drop those of jobs that have since left it
    // from a printer's list.
    for (const std::string& path : AllJobPaths())
        queued.insert(QueuedJobNumber(path));
    for (const auto& entry : byPrinter) {
        // Named references, not a structured binding: clang 14 lets no lambda capture one.
        const std::string& key = entry.first;
        const std::vector<const OwnJob*>& top = entry.second;
        // The new list starts with the selected jobs in queue order, then takes over old entries
        // that are still queued, not yet listed and within kMaxFirstJobs. With 6 and 8 selected
        // and an old list of 5, 6, 7 where 7 has left the queue, the result is 6, 8, 5.
        const bool kept = ChangePrinterState(key, [&](PrinterState& state) {
            std::vector<unsigned> first;
            for (const OwnJob* job : top)
                first.push_back(job->number);
            for (unsigned number : state.first)
                if (queued.count(number) != 0 && std::find(first.begin(), first.end(), number) == first.end() &&
                    first.size() < kMaxFirstJobs)
                    first.push_back(number);
            state.first = std::move(first);
            // Only a state without a name gets one here, so a name set earlier by SetMark
            // survives. `top` has at least one job, since its map entry was made by adding one.
            if (state.name.empty())
                state.name = top.front()->device;
        });
        // The list is saved once per printer, so its jobs succeed or fail together; a failure on
        // one printer does not stop the next.
        for (const OwnJob* job : top) {
            if (kept)
                result.changes.push_back("vant: " + JobLineWords(*job) + " put first by " + by + "\n");
            else
                result.problem += "vant: " + JobLineWords(*job) + " cannot be put first: its printer's state cannot be kept\n";
        }
    }
    return result;
}

ControlResult ReprintJobs(const JobSelection& jobs, const std::string& by)
{
    ControlResult result;
    // The second argument turns the selection to printed jobs that were kept, instead of those
    // still waiting.
    const std::vector<OwnJob> selected = Selected(jobs, true);
    if (selected.empty())
        result.problem = "vant: no such printed job kept" + (jobs.printer.empty() ? std::string() : " on " + jobs.printer) + "\n";
    // An empty result from the requeue counts as Gone, so it is reported only for a job that was
    // asked for by number.
    for (const OwnJob& job : selected)
        NoteChange(result, jobs, job, RequeuePrintedJob(job.path).empty() ? JobChange::Gone : JobChange::Done,
                   "queued to print again", by);
    return result;
}

std::vector<PrinterStatus> PrinterStatuses()
{
    // Three sources are merged under the destination key, and their order decides the name shown:
    // a job's output comes first, a name in the printer's state replaces it, and a [DEVICES] entry
    // serves only when there is neither.
    std::map<std::string, PrinterStatus> byKey;
    for (const OwnJob& job : OwnJobs()) {
        PrinterStatus& status = byKey[DestinationKey(job.device)];
        if (status.name.empty())
            status.name = job.device;
        switch (job.state) {
        case OwnJob::State::Held:
            ++status.held;
            break;
        case OwnJob::State::Failed:
            ++status.failed;
            break;
        // Any state other than held or failed counts as waiting, which takes in the job being
        // printed.
        default:
            ++status.waiting;
            break;
        }
    }
    for (auto& [key, state] : ReadPrinterStates()) {
        PrinterStatus& status = byKey[key];
        if (!state.name.empty())
            status.name = state.name;
        // The name has to be read before this move, which may leave `state` empty.
        status.state = std::move(state);
    }
    for (const std::string& name : ProfileKeys(kDevicesSection)) {
        if (FindDestination(name).kind == DestinationKind::None)
            continue;
        // The lookup creates the entry when there is none, so a configured printer without jobs or
        // state still gets a row, with counts of 0.
        PrinterStatus& status = byKey[DestinationKey(name)];
        if (status.name.empty())
            status.name = name;
    }
    std::vector<PrinterStatus> statuses;
    for (auto& [key, status] : byKey) {
        // A printer known only by its jobs or its [DEVICES] entry has a default state without a
        // key, so the key is filled in for each one.
        status.state.key = key;
        statuses.push_back(std::move(status));
    }
    // The map is ordered by key, which need not match the names shown, hence the sort by name,
    // ignoring case.
    std::sort(statuses.begin(), statuses.end(),
              [](const PrinterStatus& a, const PrinterStatus& b) { return strcasecmp(a.name.c_str(), b.name.c_str()) < 0; });
    return statuses;
}

std::string PrinterStatusText(const std::vector<PrinterStatus>& printers)
{
    // A state that is set, with its reason, who set it and when: "stopped: toner (root 2027-01-03 10:55:00)".
    auto marked = [](const StateMark& mark, const char* on, const char* off) {
        // A cleared mark still holds who cleared it and when, but the listing shows just the plain
        // word.
        if (!mark.on)
            return std::string(off);
        return std::string(on) + (mark.reason.empty() ? "" : ": " + mark.reason) + " (" + mark.by + " " +
               StateTime(mark.at) + ")";
    };
    struct Row {
        std::string name, printing, queueing, waiting, held, failed, error;
    };
    std::vector<Row> rows;
    // The starting widths are the lengths of the headings, such as 7 for "Printer". The first
    // three columns grow with their contents below.
    Column columns[] = {{"Printer", 7, 0, true}, {"Printing", 8, 0, true}, {"New jobs", 8, 0, true},
                        {"Waiting", 7},          {"Held", 4},              {"Failed", 6},
                        {"Last error", 0, 0, true}};
    for (const PrinterStatus& printer : printers) {
        const PrinterState& state = printer.state;
        // Rejecting outranks holding: a printer with both marks shows only "rejected", since no
        // new job gets in to be held.
        Row row {printer.name, marked(state.stopped, "stopped", "started"),
                 state.rejected.on ? marked(state.rejected, "rejected", "")
                                   : marked(state.holdNew, "accepted, held", "accepted"),
                 std::to_string(printer.waiting), std::to_string(printer.held), std::to_string(printer.failed),
                 state.lastErrorAt != 0 ? StateTime(state.lastErrorAt) + " " + state.lastError : ""};
        columns[0].width = std::max(columns[0].width, row.name.size());
        columns[1].width = std::max(columns[1].width, row.printing.size());
        columns[2].width = std::max(columns[2].width, row.queueing.size());
        rows.push_back(std::move(row));
    }
    // Built only after the loop has seen each printer, because the heading and the rows need the
    // final widths.
    const TableLayout layout {columns, "  ", "\n"};
    std::string text = TableNames(layout);
    for (const Row& row : rows) {
        std::string line = TableLine(layout, {row.name, row.printing, row.queueing, row.waiting, row.held, row.failed, row.error});
        // This strips a line end along with the padding, so exactly one is put back on the next
        // line.
        line.erase(line.find_last_not_of(" \n") + 1);  // no spaces after a printer without an error
        text += line + "\n";
    }
    return text;
}
