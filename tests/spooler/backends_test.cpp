// Every backend of the spooler's table against what the entry points ask of a backend: its
// queues, found ignoring case; its jobs with owner, document and queue, in their queue's order,
// each with its position; a job paused and released; a removal, after which the job is gone and
// a second removal finds none. The store runs on a machine folder of the test's own, CUPS on the
// tests' private cupsd. A backend added to the table without a way here to give it a queue and
// jobs fails the test.
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <strings.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>

#include "cups.h"
#include "harness.h"
#include "spooler/backend.h"
#include "spooler/pmspl.h"
#include "spooler/store.h"

// A row of the table by its name, in the tests' names and messages.
void PrintTo(const NamedBackend& row, std::ostream* out)
{
    *out << row.name;
}

namespace {

// A backend with one queue, "office", that keeps its jobs (a stopped queue where the backend
// would print them), and a way to add a job to it as a client of that spooler does.
class BackendMachine {
public:
    virtual ~BackendMachine() = default;
    // Why the backend cannot run here ("" when it can).
    virtual std::string Missing() = 0;
    // Adds a job of `owner` named `document` to "office". Returns its identifier (0: failed).
    virtual USHORT Submit(const std::string& owner, const std::string& document) = 0;
};

class StoreMachine final : public BackendMachine {
public:
    std::string Missing() override
    {
        machine_.dir.Write("kest.ini", "[PM_SPOOLER_PRINTER]\nLASER=LPT1;LASERJET;OFFICE;\n"
                                       "[PM_SPOOLER_QUEUE]\nOFFICE=\n[SPOOLER]\nDirectory=spool\n");
        setenv("ETC", machine_.Etc().c_str(), 1);
        return "";
    }
    USHORT Submit(const std::string& owner, const std::string& document) override
    {
        SpoolJob job;
        job.queue = "OFFICE";
        job.owner = owner;
        job.document = document;
        job.size = 100;
        return AddSpoolJob(job) == NO_ERROR ? job.id : 0;
    }

private:
    harness::Machine machine_;
};

class CupsMachine final : public BackendMachine {
public:
    std::string Missing() override
    {
        if (std::string missing = harness::CupsMissing(); !missing.empty())
            return "CUPS is not available: " + missing;
        if (std::string missing = harness::EnterPrivateNetwork(); !missing.empty())
            return missing;
        cups_ = std::make_unique<harness::CupsServer>(std::vector<harness::CupsQueue> {{"office", true}});
        if (!cups_->Started())
            return "no private cupsd: " + cups_->Error();
        cups_->UseInThisProcess();
        return "";
    }
    USHORT Submit(const std::string& owner, const std::string& document) override
    {
        std::string path = files_.Write("doc", "data\n");
        std::string before = cupsUser();
        cupsSetUser(owner.c_str());
        int id = cupsPrintFile("office", path.c_str(), document.c_str(), 0, nullptr);
        cupsSetUser(before.c_str());
        return static_cast<USHORT>(id);
    }

private:
    harness::TempDir files_;
    std::unique_ptr<harness::CupsServer> cups_;
};

// The machine for the backend of table row `name`, or null when the test has none.
std::unique_ptr<BackendMachine> MachineFor(const std::string& name)
{
    if (name == "store")
        return std::make_unique<StoreMachine>();
    if (name == "cups")
        return std::make_unique<CupsMachine>();
    return nullptr;
}

class Backends : public testing::TestWithParam<NamedBackend> {
protected:
    void SetUp() override
    {
        machine_ = MachineFor(GetParam().name);
        ASSERT_NE(machine_, nullptr) << "no machine for the backend " << GetParam().name;
        if (std::string missing = machine_->Missing(); !missing.empty())
            GTEST_SKIP() << missing;
    }
    SpoolBackend& Backend() const { return GetParam().get(); }
    std::unique_ptr<BackendMachine> machine_;
};

TEST_P(Backends, QueuesAndJobsAsTheEntryPointsAskForThem)
{
    std::vector<SpoolQueue> queues = Backend().Queues();
    ASSERT_EQ(queues.size(), 1u);
    EXPECT_EQ(strcasecmp(queues[0].name.c_str(), "office"), 0) << queues[0].name;
    ASSERT_TRUE(Backend().FindQueue("OFFICE"));
    EXPECT_EQ(Backend().FindQueue("Office")->name, queues[0].name);
    EXPECT_FALSE(Backend().FindQueue("nosuch"));

    const USHORT first = machine_->Submit("joe", "letter.txt");
    const USHORT second = machine_->Submit("ann", "memo");
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    SpoolJobList jobs = Backend().Jobs();
    ASSERT_EQ(jobs->jobs.size(), 2u);
    EXPECT_EQ(jobs->jobs[0].id, first);
    EXPECT_EQ(jobs->jobs[0].owner, "joe");
    EXPECT_EQ(jobs->jobs[0].document, "letter.txt");
    EXPECT_EQ(jobs->jobs[0].queue, queues[0].name);
    EXPECT_EQ(jobs->jobs[1].id, second);
    USHORT position = 0;
    std::optional<SpoolJob> found = Backend().FindJob(second, &position);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->owner, "ann");
    EXPECT_EQ(position, 2);
    EXPECT_FALSE(Backend().FindJob(static_cast<USHORT>(second + 100), &position));
}

TEST_P(Backends, AJobIsPausedReleasedAndRemovedOnce)
{
    const USHORT id = machine_->Submit("joe", "letter.txt");
    ASSERT_NE(id, 0);
    USHORT position = 0;
    EXPECT_EQ(Backend().PauseJob(id, true), NO_ERROR);
    ASSERT_TRUE(Backend().FindJob(id, &position));
    EXPECT_NE(Backend().FindJob(id, &position)->status & 0x0001, 0) << "paused";
    EXPECT_EQ(Backend().PauseJob(id, false), NO_ERROR);
    EXPECT_EQ(Backend().FindJob(id, &position)->status & 0x0001, 0) << "released";

    EXPECT_EQ(Backend().DeleteJob(id), NO_ERROR);
    EXPECT_FALSE(Backend().FindJob(id, &position));
    EXPECT_TRUE(Backend().Jobs()->jobs.empty());
    EXPECT_EQ(Backend().DeleteJob(id), NERR_JobNotFound);
}

INSTANTIATE_TEST_SUITE_P(EveryRow, Backends, testing::ValuesIn(SpoolBackends().begin(), SpoolBackends().end()),
                         [](const testing::TestParamInfo<NamedBackend>& row) { return std::string(row.param.name); });

}  // namespace
