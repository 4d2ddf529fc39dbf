// glim and zorp against an independent print server, LPRng's lpd: its queue-state reports in
// both forms and for one user come through whole, and its removals answer the agent zorp names.
#include <gtest/gtest.h>

#include "lprng.h"
#include "query_support.h"

namespace {

using harness::LprngServer;
using harness::RunLprng;
using querytest::RunQuery;

// The job number after `owner` (as "joe@localhost+") in an LPRng listing, or "".
std::string JobNumber(const std::string& listing, const std::string& owner)
{
    size_t at = listing.find(owner);
    if (at == std::string::npos)
        return "";
    at += owner.size();
    size_t end = listing.find_first_not_of("0123456789", at);
    return listing.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

class QueryLprng : public testing::Test {
protected:
    void SetUp() override
    {
        KEST_REQUIRE_LPRNG();
        KEST_REQUIRE_PRIVATE_NETWORK();
    }
    harness::Machine machine;
};

TEST_F(QueryLprng, StatusAndRemovalOnAHeldQueue)
{
    LprngServer server;
    ASSERT_TRUE(server.Started()) << server.Error();
    std::string path = server.dir.Write("in/report.txt", "kept for later\n");
    for (const char* user : {"joe", "other"}) {
        auto run = RunLprng("lpr", "held", {"-U", user, path});
        ASSERT_EQ(run.status, 0) << run.out << run.err << server.Log();
    }
    ASSERT_TRUE(server.WaitForSpooled("held", 2)) << server.Log();

    auto shortform = RunQuery(machine, "glim", {"-pheld", "-slocalhost"});
    EXPECT_EQ(shortform.status, 0) << shortform.err;
    EXPECT_EQ(shortform.err, "");
    EXPECT_NE(shortform.out.find("held@localhost 0 jobs (2 held)"), std::string::npos) << shortform.out;

    auto longform = RunQuery(machine, "glim", {"-l", "-pheld", "-slocalhost"});
    EXPECT_EQ(longform.status, 0) << longform.err;
    const std::string joejob = JobNumber(longform.out, "joe@localhost+");
    const std::string otherjob = JobNumber(longform.out, "other@localhost+");
    ASSERT_FALSE(joejob.empty() || otherjob.empty()) << longform.out;

    auto onlyjoe = RunQuery(machine, "glim", {"-l", "-pheld", "-slocalhost", "joe"});
    EXPECT_NE(onlyjoe.out.find("joe@localhost+" + joejob), std::string::npos) << onlyjoe.out;
    EXPECT_EQ(onlyjoe.out.find("other@"), std::string::npos) << onlyjoe.out;

    // An agent given with -a goes out as typed: a user removes their own job, not another's.
    auto own = RunQuery(machine, "zorp", {"-pheld", "-slocalhost", "-aother", otherjob});
    EXPECT_EQ(own.status, 0) << own.err;
    EXPECT_NE(own.out.find("dequeued 'other@localhost+" + otherjob + "'"), std::string::npos) << own.out;
    EXPECT_TRUE(server.WaitForSpooled("held", 1)) << server.Log();
    auto foreign = RunQuery(machine, "zorp", {"-pheld", "-slocalhost", "-aother", joejob});
    EXPECT_EQ(foreign.status, 0) << foreign.err;
    EXPECT_NE(foreign.out.find("checking perms 'joe@localhost+" + joejob + "'"), std::string::npos) << foreign.out;
    EXPECT_EQ(foreign.out.find("dequeued"), std::string::npos) << foreign.out;
    EXPECT_EQ(server.Spooled("held"), 1u);

    // Without -a the agent is USER alone, which LPRng compares with the job's user name: joe
    // removes his own job (an agent of "joe@host" would draw "no permissions").
    auto fromuser = RunQuery(machine, "zorp", {"-pheld", "-slocalhost", joejob}, {"USER=joe"});
    EXPECT_EQ(fromuser.status, 0) << fromuser.err;
    EXPECT_NE(fromuser.out.find("dequeued 'joe@localhost+" + joejob + "'"), std::string::npos) << fromuser.out;
    EXPECT_EQ(fromuser.out.find("no permissions"), std::string::npos) << fromuser.out;
    EXPECT_TRUE(server.WaitForSpooled("held", 0)) << server.Log();
    EXPECT_EQ(server.Printed("held"), "");
}

}  // namespace
