// The binding over the real module loading: libpmspl.so found through LIBPATH or beside the
// program, a LIBPATH without it (every wrapper 50, and the program goes on), and a library
// that lacks entry points.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/dosprint.h"
#include "tests/support/harness.h"
#include "wrappers.h"

namespace {

std::string LibDir()
{
    return harness::BinDir() + "/../lib";
}

TEST(BindingLibrary, FoundThroughLibpathOrBesideTheProgram)
{
    for (bool libpath : {true, false}) {
        SCOPED_TRACE(libpath ? "LIBPATH" : "../lib beside the program");
        if (libpath)
            setenv("LIBPATH", ("/nonexistent;" + LibDir()).c_str(), 1);
        else
            unsetenv("LIBPATH");
        HMODULE module = 0;
        ASSERT_EQ(DosLoadModule(nullptr, 0, "PMSPL", &module), NO_ERROR);
        EXPECT_NE(module, 0);
        PFN entry = nullptr;
        EXPECT_EQ(DosGetProcAddr(module, "DOSPRINTQGETINFO", &entry), NO_ERROR);
        EXPECT_NE(entry, nullptr);
        EXPECT_EQ(DosGetProcAddr(module, "DosPrintQGetInfo", &entry), ERROR_PROC_NOT_FOUND);
    }
}

TEST(BindingLibrary, AnEmptyLibpathLeavesEveryWrapperAt50)
{
    harness::TempDir empty;
    harness::Machine machine;
    setenv("LIBPATH", empty.path.c_str(), 1);
    setenv("ETC", machine.Etc().c_str(), 1);
    char failed[16] = "";
    HMODULE module = 0;
    EXPECT_EQ(DosLoadModule(failed, sizeof failed, "PMSPL", &module), ERROR_FILE_NOT_FOUND);
    EXPECT_STREQ(failed, "PMSPL");
    for (const auto& wrapper : dosprinttest::Wrappers())
        EXPECT_EQ(wrapper.call(), ERROR_NOT_SUPPORTED) << wrapper.entry;

    // The library appears in the folder: the next call binds it (a failed load is not kept).
    ASSERT_EQ(symlink((LibDir() + "/libpmspl.so").c_str(), empty.Path("libpmspl.so").c_str()), 0);
    USHORT returned = 0, total = 9;
    EXPECT_EQ(MyDosPrintQEnum(nullptr, 0, nullptr, 0, &returned, &total), NO_ERROR);
    EXPECT_EQ(total, 0);
}

TEST(BindingLibrary, ALibraryWithoutAnEntryPointFailsOnlyThatWrapper)
{
    setenv("LIBPATH", (LibDir() + "/partial").c_str(), 1);
    USHORT needed = 0, returned = 0, total = 0;
    EXPECT_EQ(MyDosPrintQGetInfo(nullptr, "OFFICE", 1, nullptr, 0, &needed), NERR_BufTooSmall);
    EXPECT_EQ(needed, 1);
    EXPECT_EQ(MyDosPrintQEnum(nullptr, 0, nullptr, 0, &returned, &total), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(MyDosPrintJobDel(nullptr, 1), ERROR_NOT_SUPPORTED);
}

}  // namespace
