// The job queue's index: each place's jobs oldest first whatever the other places hold, the
// counts and changes the dispatcher reads, numbers taken without listing the folder, and the
// folder staying the truth when a killed process left the index behind it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "server/destination.h"
#include "server/jobstore.h"
#include "server/parse.h"
#include "server/queueindex.h"
#include "spool_support.h"

namespace {

// Queues a job for `device` whose data is `data`. Returns its file in the queue.
std::string Queue(const char* device, const std::string& data)
{
    return vanttest::QueueJob("joe", "file", data, device).Queued.Path;
}

// The jobs of the place `device` leads to, oldest first, as NextJobOf walks them: each as its
// file's name, and " failed" when it failed.
std::vector<std::string> Walk(const char* device)
{
    std::vector<std::string> jobs;
    std::string after;
    while (std::optional<QueuedJob> next = NextJobOf(DestinationKey(device), after)) {
        after = next->path;
        jobs.push_back(next->path + (next->state == QueuedState::Failed ? " failed" : ""));
    }
    return jobs;
}

TEST(QueueIndex, EachPlaceWalksItsOwnJobsOldestFirstAndTheCountsAndChangesFollow)
{
    vanttest::DeviceMachine machine("LPT5=out/lpt1.prn\n");  // LPT5 leads where LPT1 does
    const std::string b = Queue("LPT2", "b");
    QueueChanges changes;  // from here on
    const std::string a = Queue("LPT1", "a");
    const std::string c = Queue("LPT5", "c");
    const std::string d = Queue("LPT1", "d");
    JobQueueEntry loaded;
    ASSERT_TRUE(LoadQueuedJob(c, vanttest::TestSettings, loaded));
    MarkJobFailed(loaded);
    EXPECT_EQ(Walk("LPT1"), (std::vector<std::string> {a, loaded.Queued.Path + " failed", d}));
    EXPECT_EQ(Walk("LPT2"), std::vector<std::string> {b});

    std::map<std::string, uint64_t> counts;  // "output state" -> jobs
    for (const QueuedCount& count : QueuedCounts())
        counts[count.output + (count.state == QueuedState::Failed ? " failed" : "")] += count.jobs;
    EXPECT_EQ(counts, (std::map<std::string, uint64_t> {{"LPT1", 2}, {"LPT2", 1}, {"LPT5 failed", 1}}));

    std::map<std::string, std::string> changed;
    for (const auto& [place, output] : changes.Since())
        changed[place] = DestinationKey(output);
    EXPECT_EQ(changed, (std::map<std::string, std::string> {{DestinationKey("LPT1"), DestinationKey("LPT1")}}));
    EXPECT_TRUE(changes.Since().empty()) << "only what came after the last answer";
    loaded.DataFile.Spool.Close();
    EXPECT_TRUE(RemoveQueuedJob(b));
    EXPECT_TRUE(Walk("LPT2").empty());
    EXPECT_EQ(QueuedJobNumbered(QueuedJobNumber(d))->path, d);
    EXPECT_FALSE(QueuedJobNumbered(QueuedJobNumber(b)));
}

TEST(QueueIndex, NumbersSkipThoseInUseAndGoRoundWithoutListingTheFolder)
{
    vanttest::DeviceMachine machine;
    const std::string first = Queue("LPT1", "a");
    const unsigned number = QueuedJobNumber(first);
    EXPECT_EQ(QueuedJobNumber(Queue("LPT1", "b")), number + 1);
    // The sequence taken back to just before the first job: its number is skipped.
    std::ofstream(JobQueueDirectory() + ".number") << number - 1 << "\n";
    EXPECT_EQ(QueuedJobNumber(Queue("LPT1", "c")), number + 2);
    // At the last number it goes round to the first.
    std::ofstream(JobQueueDirectory() + ".number") << kLastOwnJobNumber << "\n";
    EXPECT_EQ(QueuedJobNumber(Queue("LPT1", "d")), kFirstOwnJobNumber);
}

TEST(QueueIndex, TheCheckBringsTheIndexInLineWithTheFolderAfterAKill)
{
    // What a process killed between the folder and the index leaves, or a hand in the folder.
    const struct {
        const char* what;
        void (*damage)(const std::string& path);
        bool listedAfter;  // the job is in the queue after the check
        bool failedAfter;
    } cases[] = {
        {"a job file without its row (a worker killed after naming it)",
         [](const std::string& path) { UnindexJob(JobQueueDirectory(), QueuedName(path)); }, true, false},
        {"a row without its file (a printer killed after removing it)",
         [](const std::string& path) { std::filesystem::remove(path); }, false, false},
        {"a failed job whose row says waiting",
         [](const std::string& path) { std::filesystem::rename(path, QueuedStatePath(path, QueuedState::Failed)); }, true,
         true},
        {"an index that is no database",
         [](const std::string&) {
             CloseQueueIndex();
             std::ofstream(JobQueueDirectory() + ".index") << "not a database";
             std::filesystem::remove(JobQueueDirectory() + ".index-wal");
             std::filesystem::remove(JobQueueDirectory() + ".index-shm");
         },
         true, false},
    };
    for (const auto& c : cases) {
        vanttest::DeviceMachine machine;
        const std::string before = Queue("LPT1", "a");
        const std::string damaged = Queue("LPT1", "b");
        const std::string after = Queue("LPT1", "c");
        CheckQueue();
        c.damage(damaged);
        CheckQueue();
        EXPECT_FALSE(QueueCheckWanted()) << c.what;
        std::vector<std::string> expected {before};
        if (c.listedAfter)
            expected.push_back(QueuedStatePath(damaged, c.failedAfter ? QueuedState::Failed : QueuedState::Waiting) +
                               (c.failedAfter ? " failed" : ""));
        expected.push_back(after);
        EXPECT_EQ(Walk("LPT1"), expected) << c.what;
        EXPECT_EQ(AllJobPaths().size(), expected.size()) << c.what;
    }
}

TEST(QueueIndex, ARowWhoseFileIsGoneIsDroppedByTheFirstWhoFindsIt)
{
    vanttest::DeviceMachine machine;
    const std::string gone = Queue("LPT1", "a");
    const std::string kept = Queue("LPT1", "b");
    std::filesystem::remove(gone);
    JobQueueEntry job;
    EXPECT_FALSE(LoadQueuedJob(gone, vanttest::TestSettings, job));
    EXPECT_EQ(Walk("LPT1"), std::vector<std::string> {kept});
}

}  // namespace
