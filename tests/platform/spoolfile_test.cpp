// Spool files closed off the caller's path: a large file without a name is freed on a thread of
// its own, and one that still has a name keeps every octet.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "harness.h"
#include "platform/spoolfile.h"

namespace {

// The descriptors of this process that lead into the folder `dir`. Returns how many there are.
int OpenFilesUnder(const std::string& dir)
{
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code unreadable;
        const std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
        if (!unreadable && target.rfind(dir + "/", 0) == 0)
            ++count;
    }
    return count;
}

// Waits (at most 30 s) until no descriptor of this process leads into `dir`. Returns true then.
bool AllClosedUnder(const std::string& dir)
{
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30); OpenFilesUnder(dir) > 0;) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A spool file in `dir` of `size` octets.
SpoolFile FileOf(const std::string& dir, uint64_t size)
{
    SpoolFile file = SpoolFile::CreateUnnamed(dir);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_TRUE(file.Append(std::string(static_cast<size_t>(size), 'x')));
    return file;
}

TEST(SpoolFile, ALargeFileIsClosedInTheBackgroundAndOneThatStillHasANameKeepsEveryOctet)
{
    harness::TempDir dir;
    const std::string folder = dir.Path("queue");
    const uint64_t large = kBackgroundCloseMin + 12345;
    // A printed job whose name is gone, and one that is still queued under its name (a removal
    // that failed): the first is freed, the second never cut.
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "without a name");
        SpoolFile file = FileOf(folder, large);
        const std::string name = folder + "/kept.job";
        if (named)
            ASSERT_TRUE(file.LinkAs(name));
        file.CloseInBackground();
        EXPECT_FALSE(file.IsOpen());
        ASSERT_TRUE(AllClosedUnder(folder));
        struct stat kept {};
        EXPECT_EQ(::stat(name.c_str(), &kept) == 0 ? static_cast<uint64_t>(kept.st_size) : 0, named ? large : 0);
    }
}

}  // namespace
