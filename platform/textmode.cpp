// Text mode: LF to CR LF in blocks of 16 octets, and a file read as text on a thread ahead.
#include "platform/textmode.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr size_t kBlock = 16;  // octets compared and stored at once
static_assert(kCrLfLead >= 2 * kBlock, "a block's stores stay clear of the octets still to load");

}  // namespace

size_t ToCrLf(std::span<const char> data, std::span<char> text)
{
    const char* in = data.data();
    char* out = text.data();
    size_t at = 0;
#if defined(__SSE2__)
    // Each block is stored whole; for each LF in it, CR takes the LF's place and the block's
    // octets from the LF on are stored again one further on. The blocks stop two before the
    // end, so that no load passes the data and no store passes twice its length. In one
    // buffer the text ends at least kCrLfLead octets before the block being converted, and a
    // block's stores reach at most 47 octets past that end: short of the next block, and of
    // the octets of this one still to be loaded for its later LFs.
    const __m128i lineFeeds = _mm_set1_epi8('\n');
    while (at + 2 * kBlock <= data.size()) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
        auto lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lineFeeds)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
        size_t added = 0;
        for (; lfs != 0; lfs &= lfs - 1, ++added) {
            const auto lf = static_cast<size_t>(std::countr_zero(lfs));
            const __m128i rest = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at + lf));
            out[lf + added] = '\r';
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + lf + added + 1), rest);
        }
        at += kBlock;
        out += kBlock + added;
    }
#endif
    while (at < data.size()) {
        const void* found = std::memchr(in + at, '\n', data.size() - at);
        const size_t lf = found != nullptr ? static_cast<size_t>(static_cast<const char*>(found) - in) : data.size();
        out = std::copy(in + at, in + lf, out);  // forward: `out` stays in front of `in + at`
        at = lf;
        if (at < data.size()) {
            *out++ = '\r';
            *out++ = '\n';
            ++at;
        }
    }
    return static_cast<size_t>(out - text.data());
}

TextReadAhead::TextReadAhead(int fd, uint64_t offset, uint64_t length)
    : fd_(fd), offset_(offset), left_(length), pieceSize_(static_cast<size_t>(std::min<uint64_t>(length, kTextPiece)))
{
    for (Piece& piece : pieces_)
        piece.buffer = std::make_unique_for_overwrite<char[]>(2 * pieceSize_ + kCrLfLead);
    // The thread takes no signals: they reach the caller's thread as before.
    sigset_t all, before;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &before);
    try {
        reader_ = std::thread([this] { ReadAhead(); });
    } catch (const std::system_error&) {
        // no thread: Next reads each piece itself
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

TextReadAhead::~TextReadAhead()
{
    {
        std::lock_guard hold(lock_);
        stop_ = true;
    }
    changed_.notify_all();
    if (reader_.joinable())
        reader_.join();
}

std::optional<std::span<const char>> TextReadAhead::Next()
{
    std::unique_lock hold(lock_);
    if (given_) {
        pieces_[next_].ready = false;
        next_ ^= 1;
        given_ = false;
        changed_.notify_all();
    }
    Piece& piece = pieces_[next_];
    if (!reader_.joinable() && !piece.ready && !done_) {
        hold.unlock();
        ReadPiece(piece);
        hold.lock();
    }
    changed_.wait(hold, [&] { return piece.ready || done_; });
    if (piece.ready) {
        given_ = true;
        return std::span<const char>(piece.buffer.get(), piece.text);
    }
    if (failed_)
        return std::nullopt;
    return std::span<const char>();
}

void TextReadAhead::ReadAhead()
{
    for (int at = 0;; at ^= 1) {
        {
            std::unique_lock hold(lock_);
            changed_.wait(hold, [&] { return !pieces_[at].ready || stop_; });
            if (stop_ || done_)
                return;
        }
        ReadPiece(pieces_[at]);
    }
}

void TextReadAhead::ReadPiece(Piece& piece)
{
    const size_t ask = static_cast<size_t>(std::min<uint64_t>(left_, pieceSize_));
    char* octets = piece.buffer.get() + pieceSize_ + kCrLfLead;
    ssize_t got = 0;
    if (ask > 0) {
        do
            got = ::pread(fd_, octets, ask, static_cast<off_t>(offset_));
        while (got < 0 && errno == EINTR);
    }
    size_t text = 0;
    if (got > 0) {
        text = ToCrLf(std::span<const char>(octets, static_cast<size_t>(got)),
                      std::span(piece.buffer.get(), 2 * static_cast<size_t>(got)));
        offset_ += static_cast<uint64_t>(got);
        left_ -= static_cast<uint64_t>(got);
    }
    {
        std::lock_guard hold(lock_);
        if (got > 0) {
            piece.text = text;
            piece.ready = true;
        } else {
            failed_ = ask > 0;
            done_ = true;
        }
    }
    changed_.notify_all();
}
