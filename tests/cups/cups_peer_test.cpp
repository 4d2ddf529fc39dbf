// The private cupsd of the tests, proven with libcups alone: a job reaches the queue's device
// byte for byte with its owner and title, a stopped queue keeps it, and it survives a restart.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include "cups.h"
#include "lprng.h"

namespace {

using harness::CupsServer;

// Prints `data` to `queue` as `user` through the server's socket. Returns the job number (0 on failure).
int PrintThroughLibcups(const CupsServer& cups, const std::string& queue, const std::string& data,
                        const std::string& user)
{
    harness::TempDir files;
    std::string path = files.Write("doc.bin", data);
    http_t* http = httpConnect2(cups.Socket().c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1,
                                harness::kWaitMs, nullptr);
    if (http == nullptr)
        return 0;
    cupsSetUser(user.c_str());
    cups_option_t* options = nullptr;
    int count = cupsAddOption("document-format", CUPS_FORMAT_RAW, 0, &options);
    int id = cupsPrintFile2(http, queue.c_str(), path.c_str(), "peer title", count, options);
    cupsFreeOptions(count, options);
    cupsSetUser(nullptr);
    httpClose(http);
    return id;
}

TEST(CupsPeer, PrintsByteExactAndKeepsJobsOfAStoppedQueueAcrossARestart)
{
    KEST_REQUIRE_CUPS();
    KEST_REQUIRE_PRIVATE_NETWORK();
    CupsServer cups({{"rawq"}, {"held", true}});
    ASSERT_TRUE(cups.Started()) << cups.Error();

    std::string data = harness::OctetPattern(70000);
    ASSERT_GT(PrintThroughLibcups(cups, "rawq", data, "joe"), 0) << cupsLastErrorString();
    EXPECT_EQ(cups.WaitForPrinted("rawq", data.size()), data);
    auto all = cups.Jobs(true);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].user, "joe");
    EXPECT_EQ(all[0].title, "peer title");

    ASSERT_GT(PrintThroughLibcups(cups, "held", "kept\n", "ann"), 0) << cupsLastErrorString();
    ASSERT_TRUE(cups.WaitForActiveJobs(1));
    cups.Stop();
    EXPECT_TRUE(cups.Jobs().empty());
    ASSERT_TRUE(cups.Start()) << cups.Error();
    auto kept = cups.Jobs();
    ASSERT_EQ(kept.size(), 1u) << cups.Log();
    EXPECT_EQ(kept[0].queue, "held");
    EXPECT_EQ(kept[0].user, "ann");
    EXPECT_EQ(cups.Printed("held"), "");
}

}  // namespace
