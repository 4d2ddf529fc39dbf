// The block chain: blocks fill in arrival order, and its walks, gathered views and flattening
// agree with what was appended, across block boundaries.
#include "common/blockchain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A text of `n` octets that shows every misplaced octet.
std::string Pattern(size_t n)
{
    std::string text(n, '\0');
    // 7 and 26 share no factor, so the letters (a, h, o, v, c, ...) repeat only after 26 octets
    // and neighbouring blocks of 16 or 1024 differ.
    for (size_t i = 0; i < n; ++i)
        text[i] = static_cast<char>('a' + i * 7 % 26);
    return text;
}

// What the iovec pieces of a gathered view hold, put together.
std::string Joined(const std::vector<iovec>& pieces, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text.append(static_cast<const char*>(pieces[i].iov_base), pieces[i].iov_len);
    return text;
}

TEST(BlockChain, AppendsInPiecesOfAnySizeKeepEveryOctetInOrder)
{
    const std::string text = Pattern(10 * 1024 + 5);
    for (size_t piece : {1u, 7u, 1023u, 1024u, 1025u, 4096u}) {
        BlockChain chain;
        for (size_t at = 0; at < text.size(); at += piece)
            chain.Append(std::string_view(text).substr(at, piece));
        EXPECT_EQ(chain.Size(), text.size()) << piece;
        EXPECT_EQ(chain.BlockCount(), 11u) << piece;
        EXPECT_EQ(chain.Flatten(), text) << piece;
        size_t full = 0;
        chain.ForEachBlock([&](std::string_view block) {
            full += block.size() == chain.BlockSize();
            return true;
        });
        EXPECT_EQ(full, 10u) << "every block but the newest is full, piece " << piece;
    }
}

TEST(BlockChain, GatheredViewFromAnyOffsetAcrossBlocks)
{
    const std::string text = Pattern(3 * 16 + 9);
    BlockChain chain(16);
    chain.Append(text);
    struct Case {
        uint64_t offset, limit;
        size_t slots, pieces;
    };
    for (Case c : std::initializer_list<Case> {
             {0, 1000, 8, 4}, {5, 1000, 8, 4}, {16, 1000, 8, 3}, {15, 2, 8, 2},
             {0, 1000, 2, 2}, {57, 1000, 8, 0}, {56, 1000, 8, 1}, {20, 0, 8, 0}}) {
        std::vector<iovec> pieces(c.slots);
        size_t filled = chain.Gather(c.offset, c.limit, pieces);
        EXPECT_EQ(filled, c.pieces) << c.offset << "/" << c.limit;
        std::string expected = text.substr(static_cast<size_t>(std::min<uint64_t>(c.offset, text.size())),
                                           static_cast<size_t>(c.limit));
        if (c.slots * 16 < expected.size())
            expected = expected.substr(0, Joined(pieces, filled).size());
        EXPECT_EQ(Joined(pieces, filled), expected) << c.offset << "/" << c.limit;
    }
}

TEST(BlockChain, LastOctetCanBeRewrittenAndChainsMoveTheirBlocks)
{
    BlockChain chain(4);
    chain.Append(std::string_view("abcd\r"));
    chain.Back() = '\n';
    BlockChain moved = std::move(chain);
    EXPECT_EQ(moved.Flatten(), "abcd\n");
    moved.Clear();
    EXPECT_TRUE(moved.Empty());
    EXPECT_EQ(moved.BlockCount(), 0u);
    moved.Append(std::string_view("x"));
    EXPECT_EQ(moved.Flatten(), "x");
}

}  // namespace
