// The control commands' operations on vant's printers and its job queue, over the
// administrator's operations (server/jobcontrol); each change is a console line naming who
// made it.
#include "server/controlqueue.h"

#include <algorithm>

#include "server/jobcontrol.h"
#include "server/jobstore.h"
#include "server/messages.h"
#include "server/ownjobs.h"

namespace {

// Says each change of `result` on the console. Returns each line of its problem, without the
// "vant: " in front.
std::vector<std::string> Problems(const ControlResult& result)
{
    for (const std::string& change : result.changes)
        vant_printf("%s", change.c_str());
    std::vector<std::string> problems;
    size_t at = 0;
    while (at < result.problem.size()) {
        size_t end = result.problem.find('\n', at);
        std::string line = result.problem.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.starts_with("vant: "))
            line.erase(0, 6);
        problems.push_back(line);
        at = end == std::string::npos ? result.problem.size() : end + 1;
    }
    return problems;
}

// Says each change of `result` on the console. Returns its first problem in the words of a
// reply line: without the "vant: " in front and the LF behind ("" when all was done).
std::string Outcome(const ControlResult& result)
{
    std::vector<std::string> problems = Problems(result);
    return problems.empty() ? "" : problems.front();
}

// The selection of the jobs `jobs`, by number.
JobSelection ByNumber(const std::vector<ControlJob>& jobs)
{
    JobSelection selection;
    for (const ControlJob& job : jobs)
        selection.numbers.push_back(job.number);
    return selection;
}

class ServerQueueControl : public QueueControl {
public:
    std::vector<std::string> Printers() override
    {
        std::vector<std::string> names;
        for (const PrinterStatus& printer : PrinterStatuses())
            names.push_back(printer.name);
        return names;
    }

    std::optional<ControlPrinter> Printer(const std::string& printer) override
    {
        const std::vector<std::string> keys = PrinterKeys(printer);
        if (keys.empty())
            return std::nullopt;
        const PrinterState state = ReadPrinterState(keys.front());
        ControlPrinter shown;
        shown.stopped = state.stopped.on;
        shown.rejecting = state.rejected.on;
        shown.status = PrinterStateWords(state);
        for (const OwnJob& job : OwnJobs()) {
            if (!OwnJobFor(job, printer))
                continue;
            shown.jobs += job.state != OwnJob::State::Held ? 1 : 0;
            shown.active = shown.active || job.state == OwnJob::State::Printing;
        }
        return shown;
    }

    std::string SetPrinting(const std::string& printer, bool start, const std::string& who) override
    {
        return Outcome(::SetPrinting(printer, !start, who));
    }

    std::string SetAccepting(const std::string& printer, bool accept, const std::string& who) override
    {
        return Outcome(::SetAccepting(printer, !accept, who));
    }

    std::string SetHoldAll(const std::string& printer, bool on, const std::string& who) override
    {
        return Outcome(SetHoldNew(printer, on, who));
    }

    // A reason is kept with a state: that of a stopped printer, else that of a rejecting one.
    std::string SetReason(const std::string& printer, const std::string& reason, const std::string& who) override
    {
        const std::optional<ControlPrinter> state = Printer(printer);
        if (state && state->stopped)
            return Outcome(::SetPrinting(printer, true, who, reason));
        if (state && state->rejecting)
            return Outcome(::SetAccepting(printer, true, who, reason));
        return "a reason is kept only for a printer stopped or rejecting jobs";
    }

    std::vector<ControlJob> Jobs(const std::string& printer) override
    {
        std::vector<OwnJob> own;
        std::vector<std::string> paths;
        for (OwnJob& job : OwnJobs(true))
            if (OwnJobFor(job, printer)) {
                paths.push_back(job.path);
                own.push_back(std::move(job));
            }
        const std::vector<std::string> keys = PrinterKeys(printer);
        if (!keys.empty())
            paths = PrintingOrder(ReadPrinterState(keys.front()), paths);
        std::vector<ControlJob> jobs;
        for (const std::string& path : paths) {
            auto job = std::find_if(own.begin(), own.end(), [&](const OwnJob& one) { return one.path == path; });
            jobs.push_back({job->number, job->owner, "", job->state == OwnJob::State::Held,
                            job->state == OwnJob::State::Printed});
        }
        return jobs;
    }

    std::vector<std::string> Hold(const std::vector<ControlJob>& jobs, bool hold, const std::string& who) override
    {
        return Problems(HoldJobs(ByNumber(jobs), hold, who));
    }

    std::vector<std::string> TopQ(const std::vector<ControlJob>& jobs, const std::string& who) override
    {
        return Problems(TopJobs(ByNumber(jobs), who));
    }

    std::vector<std::string> Move(const std::vector<ControlJob>& jobs, const std::string& target,
                                  const std::string& who) override
    {
        return Problems(MoveJobs(ByNumber(jobs), target, who));
    }

    std::vector<std::string> Reprint(const std::vector<ControlJob>& jobs, const std::string& who) override
    {
        return Problems(ReprintJobs(ByNumber(jobs), who));
    }
};

}  // namespace

std::unique_ptr<QueueControl> MakeQueueControl()
{
    return std::make_unique<ServerQueueControl>();
}
