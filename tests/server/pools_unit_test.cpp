// A pool's entry read into its members, every malformed one refused with why, and the keeping
// times of printed jobs.
#include <gtest/gtest.h>

#include "server/destination.h"
#include "server/printeroptions.h"
#include "server_support.h"

namespace {

TEST(Pools, EntriesReadIntoMembersOrRefusedWithWhy)
{
    harness::Machine machine;
    setenv("ETC", machine.Etc().c_str(), 1);
    machine.dir.Write("kest.ini",
                      "[DEVICES]\nLPT1=out/lpt1.prn\nLPT2=out/lpt2.prn\nPRINTER9=socket://127.0.0.1:9100\nOFFICE=cups:office\n"
                      "POOL=pool:LPT1, lpt2 ,PRINTER9\nINNER=pool:POOL,LPT1\nEMPTY=pool:\nGAP=pool:LPT1,,LPT2\n"
                      "TWICE=pool:LPT1,PRN\nGONE=pool:LPT1,NOWHERE\nCUPSY=pool:LPT1,OFFICE\n"
                      "LONG=pool:LPT1,socket://a-very-long-host-name.example:9100\n");
    const struct {
        const char* name;
        const char* text;  // as vant -t names it
    } cases[] = {
        {"POOL", "a pool of LPT1, lpt2, PRINTER9"},
        {"INNER", "none (member POOL is a pool)"},
        {"EMPTY", "none (an empty member)"},
        {"GAP", "none (an empty member)"},
        {"TWICE", "none (member PRN is named twice)"},
        {"GONE", "none (member NOWHERE leads nowhere)"},
        {"CUPSY", "none (member OFFICE is a CUPS queue, which keeps its own jobs)"},
        {"LONG", "none (member socket://a-very-long-host-name.example:9100 is longer than 31 characters: name it in [DEVICES])"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DestinationText(FindDestination(c.name)), c.text) << c.name;
    const Destination pool = FindDestination("pool");
    EXPECT_EQ(pool.kind, DestinationKind::Pool);
    EXPECT_EQ(pool.output, "pool");
    EXPECT_EQ(PoolMembers(pool), (std::vector<std::string> {"LPT1", "lpt2", "PRINTER9"}));
    EXPECT_NE(DestinationKey("POOL"), DestinationKey("LPT1")) << "a pool is a place of its own";
    EXPECT_EQ(DestinationKey("pool"), DestinationKey("POOL"));
    EXPECT_NE(DestinationProblem().find("[DEVICES] INNER=pool:POOL,LPT1: member POOL is a pool\n"), std::string::npos)
        << "the start refuses it";
}

TEST(Pools, KeepingTimesOfPrintedJobs)
{
    const struct {
        const char* value;
        std::optional<long long> seconds;
    } cases[] = {
        {"0", 0},         {"90", 90},           {"30m", 1800},        {"1h", 3600},      {"7D", 7 * 86400},
        {"", std::nullopt}, {"h", std::nullopt}, {"1hour", std::nullopt}, {"-5", std::nullopt}, {"1.5h", std::nullopt},
        {"99999999999999", std::nullopt}, {"4000d", std::nullopt},
    };
    for (const auto& c : cases) {
        auto time = KeepTimeValue(c.value);
        EXPECT_EQ(time ? std::optional<long long>(time->count()) : std::nullopt, c.seconds) << c.value;
    }
    EXPECT_EQ(KeepTimeText(std::chrono::seconds(3600)), "1h");
    EXPECT_EQ(KeepTimeText(std::chrono::seconds(90)), "90s");
}

}  // namespace
