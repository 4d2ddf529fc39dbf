// Owned descriptors and unnamed files: a descriptor is closed once, by whoever holds it last;
// an unnamed file leaves no name in its folder, and a missing folder is made only when asked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include "harness.h"
#include "platform/fd.h"

namespace {

// True when `fd` is an open descriptor of this process.
bool Open(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(Fd, TheLastHolderClosesTheDescriptorOnce)
{
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        UniqueFd first(raw);
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first.IsOpen());
        UniqueFd third;
        third = std::move(second);
        EXPECT_EQ(third.Get(), raw);
        EXPECT_TRUE(Open(raw));
    }
    EXPECT_FALSE(Open(raw));
    UniqueFd none;
    EXPECT_EQ(none.Close(), EBADF);
}

TEST(Fd, AnUnnamedFileLeavesNoNameAndMakesAFolderOnlyWhenAsked)
{
    harness::TempDir dir;
    const std::string folder = dir.Path("a/b");
    UnnamedFile refused = CreateUnnamedFile(folder, ".tmp-");
    EXPECT_FALSE(refused.fd.IsOpen());
    EXPECT_FALSE(std::filesystem::exists(folder));

    UnnamedFile made = CreateUnnamedFile(folder, ".tmp-", 0755);
    ASSERT_TRUE(made.fd.IsOpen());
    EXPECT_TRUE(WriteAll(made.fd.Get(), "data", 4));
    if (made.temporary) {  // a filesystem without unnamed files: the name goes with the file
        EXPECT_EQ(std::filesystem::path(*made.temporary).filename().string().rfind(".tmp-", 0), 0u);
        made.temporary.reset();
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

}  // namespace
