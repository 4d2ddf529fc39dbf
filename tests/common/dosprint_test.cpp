// The spooler binding over a spooler in the test process: binding on first use, one load and
// one look-up per entry point, capitalised names kept in capitals, no memory of a failed load,
// 50 for a missing library or entry point, and every argument and result passed unchanged.
#include <gtest/gtest.h>

#include <map>

#include "common/dosprint.h"
#include "fake_spooler.h"
#include "wrappers.h"

namespace {

using dosprinttest::Needed;
using dosprinttest::Returned;
using dosprinttest::Total;
using dosprinttest::Wrappers;

class Binding : public testing::Test {
protected:
    void SetUp() override
    {
        fake::Reset();
        fake::Queue office;
        office.name = "OFFICE";
        office.destinations = "LPT1";
        office.jobs = {14};
        fake::Current().queues = {office};
        fake::Job job;
        job.id = 14;
        fake::Current().jobs[14] = job;
    }
};

TEST_F(Binding, EachEntryPointIsBoundOnceAndNamedInCapitals)
{
    auto& spooler = fake::Current();
    EXPECT_EQ(MyDosPrintQGetInfo(nullptr, "OFFICE", 1, nullptr, 0, &Needed), NERR_BufTooSmall);
    EXPECT_EQ(spooler.loads, 1);
    ASSERT_EQ(spooler.lookups, std::vector<std::string>({"DOSPRINTQGETINFO"}));
    // The name is kept in the binding's own storage, which stays in capitals.
    EXPECT_STREQ(spooler.namestore[0], "DOSPRINTQGETINFO");

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(MyDosPrintQGetInfo(nullptr, "OFFICE", 1, nullptr, 0, &Needed), NERR_BufTooSmall);
    EXPECT_EQ(spooler.loads, 1);
    EXPECT_EQ(spooler.lookups.size(), 1u);

    // Another wrapper: its own look-up, no second load.
    EXPECT_EQ(MyDosPrintJobEnum(nullptr, "OFFICE", 0, nullptr, 0, &Returned, &Total), ERROR_MORE_DATA);
    EXPECT_EQ(Total, 1);
    EXPECT_EQ(spooler.loads, 1);
    EXPECT_EQ(spooler.lookups, std::vector<std::string>({"DOSPRINTQGETINFO", "DOSPRINTJOBENUM"}));
    EXPECT_STREQ(spooler.namestore[0], "DOSPRINTQGETINFO");
}

TEST_F(Binding, WithoutTheLibraryEveryWrapperAnswers50AndEveryCallTriesAgain)
{
    auto& spooler = fake::Current();
    spooler.present = false;
    int calls = 0;
    for (const auto& wrapper : Wrappers())
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(wrapper.call(), ERROR_NOT_SUPPORTED) << wrapper.entry;
            EXPECT_EQ(spooler.loads, ++calls) << wrapper.entry;
        }
    EXPECT_TRUE(spooler.lookups.empty());
    EXPECT_TRUE(spooler.calls.empty());

    // The library appears: the next call binds it.
    spooler.present = true;
    EXPECT_EQ(MyDosPrintJobDel(nullptr, 14), NO_ERROR);
    EXPECT_EQ(spooler.loads, calls + 1);
    EXPECT_EQ(spooler.deleted, std::vector<USHORT>({14}));
}

TEST_F(Binding, AMissingEntryPointFailsOnlyItsWrapperAndIsLookedUpAgain)
{
    auto& spooler = fake::Current();
    spooler.missing = {"DOSPRINTJOBDEL"};
    EXPECT_EQ(MyDosPrintJobDel(nullptr, 14), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(MyDosPrintJobDel(nullptr, 14), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(MyDosPrintQGetInfo(nullptr, "OFFICE", 1, nullptr, 0, &Needed), NERR_BufTooSmall);
    EXPECT_EQ(spooler.loads, 1);
    EXPECT_EQ(spooler.lookups, std::vector<std::string>({"DOSPRINTJOBDEL", "DOSPRINTJOBDEL", "DOSPRINTQGETINFO"}));
    EXPECT_TRUE(spooler.deleted.empty());
}

TEST_F(Binding, ArgumentsAndResultsPassUnchanged)
{
    auto& spooler = fake::Current();
    const std::map<std::string, USHORT> used = {
        {"DOSPRINTQENUM", ERROR_MORE_DATA},   {"DOSPRINTQGETINFO", NERR_BufTooSmall},
        {"DOSPRINTJOBGETINFO", NERR_JobNotFound}, {"DOSPRINTJOBDEL", NO_ERROR},
        {"DOSPRINTJOBENUM", ERROR_MORE_DATA},
    };
    USHORT code = 3000;
    for (const auto& wrapper : Wrappers()) {
        USHORT expected = used.count(wrapper.entry) != 0 ? used.at(wrapper.entry) : ++code;
        spooler.answers[wrapper.entry] = expected;
        EXPECT_EQ(wrapper.call(), expected) << wrapper.entry;
        ASSERT_FALSE(spooler.calls.empty());
        EXPECT_EQ(spooler.calls.back(), wrapper.expected);
    }
    EXPECT_EQ(spooler.lookups.size(), 21u);
    for (const char* name : spooler.namestore)
        for (const char* c = name; *c != '\0'; ++c)
            EXPECT_TRUE(*c >= 'A' && *c <= 'Z') << name;
}

TEST(LoadEntry, CapitalisesTheNameInPlaceAndKeepsAFilledSlot)
{
    fake::Reset();
    char name[] = "DosPrintQPause";
    PFN slot = nullptr;
    EXPECT_EQ(LoadEntry(name, &slot), 1);
    EXPECT_STREQ(name, "DOSPRINTQPAUSE");
    EXPECT_NE(slot, nullptr);
    // A filled slot is used as it is: no call of the kernel at all.
    char other[] = "NoSuchEntry";
    EXPECT_EQ(LoadEntry(other, &slot), 1);
    EXPECT_STREQ(other, "NoSuchEntry");
    EXPECT_EQ(fake::Current().lookups.size(), 1u);

    PFN empty = nullptr;
    EXPECT_EQ(LoadEntry(other, &empty), 0);
    EXPECT_STREQ(other, "NOSUCHENTRY");
    EXPECT_EQ(empty, nullptr);
}

}  // namespace
