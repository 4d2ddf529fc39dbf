// A file or a job held in memory as a chain of equal blocks, filled in the order the octets
// arrive. The chain owns its blocks: it is moved, never copied, and frees them when it goes.
// Every block but the newest is full. A chain can be walked block by block, viewed as the
// iovec pieces of a gathered send from any offset, or flattened into one string.
#pragma once
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class BlockChain {
public:
    static constexpr size_t kDefaultBlockSize = 1024;

    // An empty chain of blocks of `blockSize` octets (at least 1).
    explicit BlockChain(size_t blockSize = kDefaultBlockSize);
    BlockChain(BlockChain&&) noexcept = default;
    BlockChain& operator=(BlockChain&&) noexcept = default;
    BlockChain(const BlockChain&) = delete;
    BlockChain& operator=(const BlockChain&) = delete;
    ~BlockChain() = default;

    // Appends `data` after what the chain holds, adding blocks as the newest fills.
    void Append(std::span<const uint8_t> data);
    void Append(std::string_view data);

    // The octets held.
    uint64_t Size() const { return size_; }
    // True while nothing is held.
    bool Empty() const { return size_ == 0; }
    size_t BlockSize() const { return blockSize_; }
    // The number of blocks (the newest may be partly filled).
    size_t BlockCount() const { return blocks_.size(); }
    // Block `i`, oldest first: the octets it holds.
    std::string_view Block(size_t i) const;
    // The last octet held; the chain must not be empty. It may be rewritten in place.
    char& Back();

    // Calls `visit(std::string_view)` for each block, oldest first, until it returns false.
    // Returns true when every block was visited.
    template <typename Visitor>
    bool ForEachBlock(Visitor visit) const
    {
        for (size_t i = 0; i < blocks_.size(); ++i)
            if (!visit(Block(i)))
                return false;
        return true;
    }

    // Fills `pieces` with the held octets from `offset` on, block by block, at most `limit`
    // octets in all. Returns the number of pieces filled (0 when nothing is left).
    size_t Gather(uint64_t offset, uint64_t limit, std::span<iovec> pieces) const;

    // Everything held, as one string.
    std::string Flatten() const;

    // Releases every block; the chain is empty again.
    void Clear();

private:
    size_t blockSize_;
    uint64_t size_ = 0;
    std::vector<std::unique_ptr<char[]>> blocks_;
};
