// The control commands' operations on vant's printers and its job queue.
#include "server/controlqueue.h"

#include "common/spooler.h"
#include "server/destination.h"
#include "server/ownjobs.h"

namespace {

class ServerQueueControl : public QueueControl {
public:
    explicit ServerQueueControl(const ServerSettings& settings) : settings_(settings) {}

    std::vector<std::string> Printers() override
    {
        return spooler::QueueNames().value_or(std::vector<std::string> {});
    }

    std::optional<ControlPrinter> Printer(const std::string& printer) override
    {
        if (!IsDeviceName(printer) && !spooler::QueueExists(printer))
            return std::nullopt;
        ControlPrinter state;
        for (const OwnJob& job : OwnJobs())
            if (OwnJobFor(job, printer)) {
                ++state.jobs;
                state.active = state.active || job.state == OwnJob::State::Printing;
            }
        return state;
    }

    std::string SetPrinting(const std::string&, bool, const std::string&) override { return kNotYet; }
    std::string SetAccepting(const std::string&, bool, const std::string&) override { return kNotYet; }
    std::string SetHoldAll(const std::string&, bool, const std::string&) override { return kNotYet; }
    std::string SetReason(const std::string&, const std::string&, const std::string&) override { return kNotYet; }

    std::vector<ControlJob> Jobs(const std::string& printer) override
    {
        std::vector<ControlJob> jobs;
        for (const OwnJob& job : OwnJobs())
            if (OwnJobFor(job, printer))
                jobs.push_back({job.number, job.owner, "", false, false});
        return jobs;
    }

    std::string Hold(const ControlJob&, bool, const std::string&) override { return kNotYet; }
    std::string TopQ(const ControlJob&, const std::string&) override { return kNotYet; }
    std::string Move(const ControlJob&, const std::string&, const std::string&) override { return kNotYet; }
    std::string Reprint(const ControlJob&, const std::string&) override { return kNotYet; }

private:
    static constexpr const char* kNotYet = "not done by this server";
    const ServerSettings& settings_;
};

}  // namespace

std::unique_ptr<QueueControl> MakeQueueControl(const ServerSettings& settings)
{
    return std::make_unique<ServerQueueControl>(settings);
}
