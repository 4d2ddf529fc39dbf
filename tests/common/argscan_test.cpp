// The shared command-line scan and its number reading.
#include <gtest/gtest.h>

#include <climits>

#include "common/argscan.h"

namespace {

std::vector<ScanItem> Scan(std::vector<const char*> args)
{
    args.insert(args.begin(), "prog");
    return ScanArguments(static_cast<int>(args.size()), const_cast<char**>(args.data()), "rqps");
}

TEST(ArgScan, ValuesOperandsAndEnd)
{
    auto items = Scan({"-pLASER", "-s", "-x", "-fb", "a.txt", "-r", "", "b.txt"});
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].option, 'p');
    EXPECT_STREQ(items[0].value, "LASER");
    EXPECT_EQ(items[1].option, 's');  // the next argument is consumed whatever it is
    EXPECT_STREQ(items[1].value, "-x");
    EXPECT_EQ(items[2].option, 'f');
    EXPECT_FALSE(items[3].isOption);
    EXPECT_STREQ(items[3].value, "a.txt");
    // An empty argument consumed as a value does not end the scan.
    EXPECT_EQ(items[4].option, 'r');
    EXPECT_STREQ(items[4].value, "");
    EXPECT_STREQ(items[5].value, "b.txt");
}

TEST(ArgScan, ValueOptionAtTheEndHasNoEffect)
{
    auto items = Scan({"x", "-q"});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_FALSE(items[0].isOption);
}

TEST(ArgScan, EmptyArgumentEndsTheScan)
{
    auto items = Scan({"a", "", "b"});
    ASSERT_EQ(items.size(), 1u);
}

TEST(ArgScan, NumbersAsOptionsReadThem)
{
    EXPECT_EQ(ReadNumber("  12x"), 12);
    EXPECT_EQ(ReadNumber("-3"), -3);
    EXPECT_EQ(ReadNumber("+4"), 4);
    EXPECT_EQ(ReadNumber("x"), 0);
    EXPECT_EQ(ReadNumber(""), 0);
    EXPECT_EQ(ReadNumber("65536"), 65536);
    EXPECT_EQ(ReadNumber("99999999999999999999999"), LLONG_MAX);
}

}  // namespace
