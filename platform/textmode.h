// Text mode of the output devices: every LF written as CR LF, every other octet as it is
// (a CR already before an LF stays, so CR LF becomes CR CR LF). The conversion of octets in
// memory, and a file's octets turned into text piece by piece ahead of the device's writes.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

// How much more than the count of the octets a text must begin before them when both are in
// one buffer (ToCrLf).
constexpr size_t kCrLfLead = 32;

// Octets of a file read and turned into text per piece (TextReadAhead): fewer, larger writes
// cost a filesystem less (on ext4, 1 MiB pieces took a fifth less time than 256 KiB ones).
constexpr size_t kTextPiece = 1 << 20;

// Writes `data` into `text` with CR LF for each LF. `text` must have room for twice `data`;
// it may lie in front of `data` in one buffer when it begins at least data.size() + kCrLfLead
// octets before it (the text then never reaches the octets not yet converted). Returns the
// length of the text.
size_t ToCrLf(std::span<const char> data, std::span<char> text);

// The `length` octets of the file `fd` from `offset` on (the file is not moved), turned into
// text in pieces of kTextPiece octets on a thread of its own that reads and converts one piece
// ahead of the caller, so that the reads and the conversion overlap what the caller does with
// the text before. Where no thread can be started, each piece is read when it is asked for.
class TextReadAhead {
public:
    TextReadAhead(int fd, uint64_t offset, uint64_t length);
    TextReadAhead(const TextReadAhead&) = delete;
    TextReadAhead& operator=(const TextReadAhead&) = delete;
    // Stops the thread (it finishes the read it is in) and waits for it.
    ~TextReadAhead();

    // Gives back the piece it returned before and waits for the next one. Returns its text,
    // empty after the last one, or nullopt when the file could not be read or ended before
    // `length` octets.
    std::optional<std::span<const char>> Next();

private:
    // One piece: its octets are read into the back of the buffer and turned into text at its
    // front.
    struct Piece {
        std::unique_ptr<char[]> buffer;
        size_t text = 0;     // octets of text at the front
        bool ready = false;  // converted and not yet given back: the caller's, not the reader's
    };

    // The thread: fills the pieces in turn while the caller gives them back.
    void ReadAhead();
    // Reads the next octets into `piece` and converts them, or marks the end (`done_`, and
    // `failed_` when octets were missing).
    void ReadPiece(Piece& piece);

    const int fd_;
    uint64_t offset_;          // where the next piece is read
    uint64_t left_;            // octets still to read
    const size_t pieceSize_;   // octets read per piece
    Piece pieces_[2];
    int next_ = 0;             // the piece Next gives next
    bool given_ = false;       // pieces_[next_] is the one Next gave last
    bool done_ = false;        // nothing more will be read
    bool failed_ = false;      // a read failed or found the end of the file first
    bool stop_ = false;        // the reader is to end
    std::mutex lock_;          // over the flags above and the pieces' `ready`
    std::condition_variable changed_;  // a piece or a flag changed
    std::thread reader_;       // not joinable when no thread could be started
};
