// Captured jobs: the block chain's bookkeeping, the CR LF conversion across packet boundaries,
// and the release of a whole job.
#include <gtest/gtest.h>

#include "monitor/jobs.h"
#include "monitor_support.h"

using monitortest::ChainBytes;
using monitortest::NewestBlockUse;

namespace {

struct Job {
    JobPtr node {monitortest::LooseJob()};
    KestQueueEntry& job = *JobOf(node.get());
    void Add(const std::string& bytes, bool text)
    {
        auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        auto count = static_cast<uint16_t>(bytes.size());
        text ? TextCopyData(&job, data, count) : copydata(&job, data, count);
    }
};

TEST(BlockChain, FreshJobHoldsNothing)
{
    Job j;
    EXPECT_EQ(j.job.chain.blockCount(), 0u);
    EXPECT_EQ(j.job.Size, 0u);
    EXPECT_EQ(j.job.JobName.load(), nullptr);
    EXPECT_EQ(j.job.chain.blockSize(), 1024u);
    EXPECT_EQ(j.job.Flags, 1);
    EXPECT_EQ(j.job.chain.size(), 0u);
}

TEST(BlockChain, BlocksFillToTheirEndBeforeANewOne)
{
    struct Case {
        std::vector<size_t> pieces;
        uint16_t index;
        int blocks;
    };
    const Case cases[] = {
        {{1024}, 1024, 1},
        {{1024, 1}, 1, 2},
        {{900, 300}, 176, 2},      // 124 bytes into the first block, 176 into a new one
        {{1020, 1020, 1020}, 1012, 3},
        {{0}, 0, 0},
    };
    for (const Case& c : cases) {
        Job j;
        std::string all;
        for (size_t piece : c.pieces) {
            std::string bytes;
            for (size_t i = 0; i < piece; ++i)
                bytes += static_cast<char>('a' + (all.size() + i) % 26);
            all += bytes;
            j.Add(bytes, false);
        }
        int blocks = static_cast<int>(j.job.chain.blockCount());
        EXPECT_EQ(NewestBlockUse(j.job), c.index) << all.size();
        EXPECT_EQ(blocks, c.blocks) << all.size();
        EXPECT_EQ(j.job.Size, all.size());
        EXPECT_EQ(j.job.chain.size(), all.size());
        EXPECT_EQ(ChainBytes(j.job), all);
    }
}

TEST(TextConversion, CrLfBecomesLfAlsoAcrossPackets)
{
    struct Case {
        std::vector<std::string> packets;
        std::string stored;
    };
    const Case cases[] = {
        {{"A\r\nB"}, "A\nB"},
        {{"\r\r\n"}, "\r\n"},
        {{"A\r", "\nB"}, "A\nB"},          // the stored CR is overwritten, the LF dropped
        {{"\r", "\n"}, "\n"},
        {{"\r\n\r\n"}, "\n\n"},
        {{"A\rB\n"}, "A\rB\n"},            // a lone CR and a lone LF stay
        {{"A\r"}, "A\r"},
        {{"\n", "\n"}, "\n\n"},
        {{"A\r", "B\n"}, "A\rB\n"},
    };
    for (const Case& c : cases) {
        Job j;
        for (const std::string& packet : c.packets)
            j.Add(packet, true);
        EXPECT_EQ(ChainBytes(j.job), c.stored) << testing::PrintToString(c.packets);
        EXPECT_EQ(j.job.Size, c.stored.size());
    }
}

TEST(TextConversion, ZeroByteInsidePacketIsNoEnd)
{
    Job j;
    std::string packet("x\0\r\ny", 5);
    j.Add(packet, true);
    EXPECT_EQ(ChainBytes(j.job), std::string("x\0\ny", 4));
}

TEST(TextConversion, SplitPairAtABlockBoundary)
{
    Job j;
    j.Add(std::string(1023, 'a') + "\r", true);
    j.Add("\nb", true);
    EXPECT_EQ(ChainBytes(j.job), std::string(1023, 'a') + "\nb");
    EXPECT_EQ(j.job.Size, 1025u);
    EXPECT_EQ(j.job.chain.size(), 1025u);
}

TEST(BinaryCapture, EverythingStaysUnchanged)
{
    Job j;
    std::string bytes("A\r\nB\r", 5);
    j.Add(bytes, false);
    j.Add(std::string("\n\0", 2), false);
    EXPECT_EQ(ChainBytes(j.job), std::string("A\r\nB\r\n\0", 7));
}

TEST(JobName, NamedOnceAndShownAsNullWithout)
{
    Job j;
    EXPECT_STREQ(ShownName(&j.job), "(null)");
    EXPECT_FALSE(SetJobName(&j.job, ""));
    EXPECT_TRUE(SetJobName(&j.job, "FIRST"));
    EXPECT_FALSE(SetJobName(&j.job, "SECOND"));
    EXPECT_STREQ(ShownName(&j.job), "FIRST");
}

}  // namespace
