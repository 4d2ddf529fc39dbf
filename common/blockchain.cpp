// The block chain.
#include "common/blockchain.h"

#include <algorithm>
#include <cstring>

// Stores octets in equal blocks and finds each position by dividing by the block size, so size_
// alone tells where the next octet goes and how full the newest block is. A block size of 0
// becomes 1, which keeps those divisions valid. Views and pieces handed out point into the blocks
// and end with clear().
BlockChain::BlockChain(size_t blockSize) : blockSize_(std::max<size_t>(blockSize, 1)) {}

void BlockChain::Append(std::span<const uint8_t> data)
{
    while (!data.empty()) {
        size_t used = static_cast<size_t>(size_ % blockSize_);
        if (used == 0 && size_ / blockSize_ == blocks_.size())
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(blockSize_));
        size_t amount = std::min(data.size(), blockSize_ - used);
        std::memcpy(blocks_.back().get() + used, data.data(), amount);
        size_ += amount;
        data = data.subspan(amount);
    }
}

void BlockChain::Append(std::string_view data)
{
    Append(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

std::string_view BlockChain::Block(size_t i) const
{
    size_t length = blockSize_;
    if (i + 1 == blocks_.size() && size_ % blockSize_ != 0)
        length = static_cast<size_t>(size_ % blockSize_);
    return std::string_view(blocks_[i].get(), length);
}

char& BlockChain::Back()
{
    uint64_t last = size_ - 1;
    return blocks_[static_cast<size_t>(last / blockSize_)][static_cast<size_t>(last % blockSize_)];
}

size_t BlockChain::Gather(uint64_t offset, uint64_t limit, std::span<iovec> pieces) const
{
    size_t filled = 0;
    while (filled < pieces.size() && offset < size_ && limit != 0) {
        size_t index = static_cast<size_t>(offset / blockSize_);
        size_t from = static_cast<size_t>(offset % blockSize_);
        std::string_view rest = Block(index).substr(from);
        size_t length = static_cast<size_t>(std::min<uint64_t>(rest.size(), limit));
        pieces[filled++] = iovec {const_cast<char*>(rest.data()), length};
        offset += length;
        limit -= length;
    }
    return filled;
}

std::string BlockChain::Flatten() const
{
    std::string text;
    text.reserve(static_cast<size_t>(size_));
    ForEachBlock([&text](std::string_view piece) {
        text.append(piece);
        return true;
    });
    return text;
}

void BlockChain::Clear()
{
    blocks_.clear();
    size_ = 0;
}
