// The host's job-number sequence: shared by processes through its locked file, wrapping at
// 915, made writable for every user, and the count of one process where the file cannot serve.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "harness.h"
#include "submit/jobnumbers.h"

namespace {

TEST(JobNumbers, ProcessesShareOneSequenceThatWrapsAfter915)
{
    harness::TempDir dir;
    const std::string file = dir.Path("jobnumber");
    ::umask(022);
    JobNumberState first;
    EXPECT_EQ(TakeJobNumber(file, 913, first), 913) << "a new sequence starts at the clock's number";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u) << "every user's client writes it, whatever the umask";
    // Another process's clock number does not matter once the sequence runs.
    JobNumberState second;
    EXPECT_EQ(TakeJobNumber(file, 5, second), 914);
    EXPECT_EQ(TakeJobNumber(file, 5, first), 0);

    // Four processes at once, 300 numbers each: 1,200 numbers, each of them taken once in every
    // 915 in a row.
    constexpr int kProcesses = 4, kEach = 300;
    int pipes[kProcesses][2];
    std::vector<pid_t> children;
    for (auto& p : pipes) {
        ASSERT_EQ(::pipe(p), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            JobNumberState own;
            for (int i = 0; i < kEach; ++i) {
                int n = TakeJobNumber(file, 0, own);
                (void)!::write(p[1], &n, sizeof n);
            }
            ::_exit(0);
        }
        ::close(p[1]);
        children.push_back(pid);
    }
    std::vector<int> taken;
    for (auto& p : pipes) {
        int n = 0;
        while (::read(p[0], &n, sizeof n) == static_cast<long>(sizeof n))
            taken.push_back(n);
        ::close(p[0]);
    }
    for (pid_t pid : children)
        ::waitpid(pid, nullptr, 0);
    ASSERT_EQ(taken.size(), static_cast<size_t>(kProcesses * kEach));
    std::set<int> distinct(taken.begin(), taken.end());
    EXPECT_EQ(distinct.size(), 915u) << "the 1,200 numbers cover all 915, none twice before the others";
    // The numbers handed out are 1 .. 1200 after the last one above, mod 915.
    std::multiset<int> counted(taken.begin(), taken.end());
    for (int n = 0; n < 915; ++n)
        EXPECT_EQ(counted.count(n), n >= 1 && n <= 1200 - 915 ? 2u : 1u) << n;
    EXPECT_EQ(dir.Read("jobnumber"), std::to_string(1200 % 915) + "\n");
}

TEST(JobNumbers, WhereTheFileCannotServeTheProcessCountsOnItsOwn)
{
    harness::TempDir dir;
    struct Case {
        const char* what;
        std::string file;
    } cases[] = {
        {"no folder", dir.Path("missing/jobnumber")},
        {"no file at all", ""},
        {"not a regular file", dir.path},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The clock's number repeats (jobs within one four-second step): the numbers do not.
        JobNumberState own;
        EXPECT_EQ(TakeJobNumber(c.file, 914, own), 914);
        EXPECT_EQ(TakeJobNumber(c.file, 914, own), 0);
        EXPECT_EQ(TakeJobNumber(c.file, 914, own), 1);
    }
    // What kestwatch's start line says of them.
    EXPECT_EQ(JobNumberFileProblem(dir.Path("missing/jobnumber")), "No such file or directory");
    EXPECT_EQ(JobNumberFileProblem(""), "none is set");
    EXPECT_EQ(JobNumberFileProblem(dir.Path("made")), "") << "made as the first job would";

    // A lock another holds for longer than the wait: the job does not wait for ever, and the
    // file is left as it is.
    const std::string file = dir.Write("held", "41\n");
    int holder = ::open(file.c_str(), O_RDWR);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    JobNumberState own;
    own.last = 99;
    EXPECT_EQ(TakeJobNumber(file, 7, own), 100);
    EXPECT_EQ(dir.Read("held"), "41\n");
    ::close(holder);
    EXPECT_EQ(TakeJobNumber(file, 7, own), 42) << "the sequence serves again once the lock is free";

    // A file holding anything but a number restarts the sequence at the clock's number.
    const std::string spoiled = dir.Write("spoiled", "garbage");
    JobNumberState fresh;
    EXPECT_EQ(TakeJobNumber(spoiled, 17, fresh), 17);
    EXPECT_EQ(dir.Read("spoiled"), "17\n");
}

}  // namespace
