// A thousand jobs among malformed exchanges, in-process: every good job printed once and in
// order, nothing else on its device, and (under the sanitizers) no error and no leak.
#include <gtest/gtest.h>

#include "server_support.h"

namespace {

TEST(Stress, ThousandJobsAmongMalformedExchanges)
{
    vanttest::ResetSettings();
    vanttest::DeviceMachine machine;
    vanttest::TestSettings.printControl = false;
    vanttest::TestSettings.banner = false;
    vanttest::TestSettings.idleTimeoutMs = 2000;
    std::mt19937 random(1179);
    std::string expected;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (int n = 0; n < 1000; ++n) {
        std::string data = "job " + std::to_string(n) + "\n";
        ASSERT_EQ(vanttest::Exchange(vanttest::JobScript(vanttest::kExampleControl, data)), std::string(6, '\0'));
        expected += vanttest::CrLf(data + "\n");
        if (n % 2 == 0)
            vanttest::Exchange(vanttest::Malformed(random, "COM5"));
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(machine.Printed(), expected);
}

}  // namespace
