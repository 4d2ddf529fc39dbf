// The vant program under load: a thousand jobs among malformed exchanges, after which it still
// serves the next client. Built with the sanitizers, an error ends the program and fails this.
#include <gtest/gtest.h>
#include <signal.h>

#include "server_support.h"

namespace {

TEST(Load, ThousandJobsAmongMalformedExchanges)
{
    KEST_REQUIRE_PRIVATE_NETWORK();
    vanttest::DeviceMachine machine;
    auto vant = vanttest::StartVant(machine, {"-c", "-b"});
    ASSERT_NE(vant, nullptr);
    std::mt19937 random(515);
    std::string expected;
    for (int n = 0; n < 1000; ++n) {
        std::string data = "job " + std::to_string(n) + "\n";
        ASSERT_EQ(vanttest::TcpExchange(vanttest::JobScript(vanttest::kExampleControl, data)), std::string(6, '\0'))
            << "job " << n;
        expected += vanttest::CrLf(data + "\n");
        if (n % 3 == 0)
            vanttest::TcpExchange(vanttest::Malformed(random, "COM5"));
    }
    EXPECT_TRUE(machine.WaitForPrinted(expected.size()) == expected);
    EXPECT_EQ(::kill(vant->Pid(), 0), 0) << "vant still runs";
    EXPECT_EQ(vanttest::TcpExchange(vanttest::JobScript(vanttest::kExampleControl, "next\n")), std::string(6, '\0'));
    EXPECT_TRUE(machine.WaitForPrinted(expected.size() + 10) == expected + "next\r\n\r\n");
    harness::RunResult end = vant->Stop();
    EXPECT_EQ(end.err.find("Sanitizer"), std::string::npos) << end.err;
}

}  // namespace
