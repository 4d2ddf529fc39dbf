// Kernel stand-ins: path qualification, directory search, RAM semaphores, the profile.
#include <gtest/gtest.h>

#include <thread>

#include "harness.h"
#include "platform/dirsearch.h"
#include "platform/kernel.h"
#include "platform/profile.h"

namespace {

// Checks the path, directory search, semaphore and profile calls by their return codes and the
// values they hand back. The tests share no fixture: those that need files make a temporary folder
// or machine of their own, and the profile test points ETC at its folder and later unsets it.
TEST(Platform, PathQualification)
{
    std::string full;
    // "." and the doubled slash drop out, and ".." removes b, which leaves /a/c/d.
    EXPECT_EQ(DosQPathInfo("/a/./b/../c//d", FIL_QUERYFULLNAME, full), 0);
    EXPECT_EQ(full, "/a/c/d");
    EXPECT_EQ(DosQPathInfo("", FIL_QUERYFULLNAME, full), ERROR_INVALID_NAME);
    // A relative name is made absolute, and its wildcard is kept as it stands.
    ASSERT_EQ(DosQPathInfo("x*.txt", FIL_QUERYFULLNAME, full), 0);
    EXPECT_EQ(full[0], '/');
    EXPECT_EQ(full.substr(full.size() - 7), "/x*.txt");
}

TEST(Platform, DirectorySearchFindsRegularFilesInNameOrder)
{
    harness::TempDir dir;
    dir.Write("b.txt", "bb");
    // Written after b.txt, so finding it first shows that the order comes from the names.
    dir.Write("a.txt", "a");
    dir.Write(".c.txt", "hidden");
    dir.Write("d.txt/inner", "a directory is not a file");
    HDIR h = HDIR_SYSTEM;
    USHORT count = 1;
    FILEFINDBUF found;
    ASSERT_EQ(DosFindFirst((dir.path + "/*.txt").c_str(), &h, FILE_NORMAL, &found, &count), 0);
    EXPECT_EQ(found.achName, "a.txt");
    EXPECT_EQ(found.cbFile, 1u);
    ASSERT_EQ(DosFindNext(h, &found, &count), 0);
    EXPECT_EQ(found.achName, "b.txt");
    EXPECT_EQ(DosFindNext(h, &found, &count), ERROR_NO_MORE_FILES);
    EXPECT_EQ(count, 0);
    DosFindClose(h);
    // A leading dot must be matched by the pattern itself, which is why *.txt passed over .c.txt.
    EXPECT_EQ(DosFindFirst((dir.path + "/.*").c_str(), &h, FILE_NORMAL, &found, &count), 0);
    EXPECT_EQ(found.achName, ".c.txt");
    EXPECT_EQ(DosFindFirst((dir.path + "/nothing*").c_str(), &h, FILE_NORMAL, &found, &count), ERROR_FILE_NOT_FOUND);
    // A missing folder is told apart from a folder without a match.
    EXPECT_EQ(DosFindFirst((dir.path + "/none/x").c_str(), &h, FILE_NORMAL, &found, &count), ERROR_PATH_NOT_FOUND);
}

TEST(Platform, SemaphoreRequestWaitsForClearFromAnotherThread)
{
    RamSemaphore sem;
    ASSERT_EQ(DosSemRequest(&sem, SEM_INDEFINITE_WAIT), 0);
    // A second request from the same thread times out: holding the semaphore does not let the
    // holder take it again.
    EXPECT_EQ(DosSemRequest(&sem, 50), ERROR_SEM_TIMEOUT);
    std::thread releaser([&sem] { DosSleep(50); DosSemClear(&sem); });
    EXPECT_EQ(DosSemRequest(&sem, 5000), 0);
    releaser.join();
    DosSemClear(&sem);
    // Set marks the semaphore as taken without waiting; DosSemWait then returns once it is clear.
    DosSemSet(&sem);
    EXPECT_EQ(DosSemWait(&sem, 20), ERROR_SEM_TIMEOUT);
    DosSemClear(&sem);
    EXPECT_EQ(DosSemWait(&sem, 20), 0);
}

TEST(Platform, ProfileValuesKeysAndRelativePaths)
{
    harness::Machine machine;
    machine.dir.Write("kest.ini", "; printers\n[PM_SPOOLER_PRINTER]\nLASER=LPT1;LASERJET;OFFICE;\n"
                                  "INK = LPT2;DJ;HOME; ; trailing comment\n[devices]\nlpt2=out/lpt2.prn\n");
    setenv("ETC", machine.Etc().c_str(), 1);
    EXPECT_EQ(ProfileValue("PM_SPOOLER_PRINTER", "laser"), "LPT1;LASERJET;OFFICE;");
    // A semicolon after a blank starts a comment, while those directly after text belong to the
    // value.
    EXPECT_EQ(ProfileValue("PM_SPOOLER_PRINTER", "INK"), "LPT2;DJ;HOME;");
    EXPECT_EQ(ProfileValue("DEVICES", "LPT2"), "out/lpt2.prn");
    EXPECT_EQ(ProfilePath("out/lpt2.prn"), machine.Etc() + "/out/lpt2.prn");
    char buf[64];
    ULONG n = PrfQueryProfileString(HINI_PROFILE, "PM_SPOOLER_PRINTER", nullptr, nullptr, buf, sizeof buf);
    // A null key asks for the section's key names, each ended by a zero, with one more zero at the
    // end. The count includes them: 6 + 4 + 1 = 11.
    EXPECT_EQ(std::string(buf, n), std::string("LASER\0INK\0\0", 11));
    n = PrfQueryProfileString(HINI_PROFILE, "DEVICES", "LPT9", "none", buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n), std::string("none\0", 5));
    unsetenv("ETC");
    EXPECT_EQ(PrfQueryProfileString(HINI_PROFILE, "DEVICES", "LPT2", nullptr, buf, sizeof buf), 0u)
        << "no file in /etc is an empty profile";
}

}  // namespace
