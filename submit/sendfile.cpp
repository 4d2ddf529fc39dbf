// The data source of kest: a file streamed from disk in chunks.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <memory>

#include "socket/socket.h"
#include "submit/reply.h"
#include "submit/sendfile.h"

namespace {

// An open file that closes itself.
struct OpenFile {
    int fd;
    // A failed open leaves `fd` at -1, which the user of the object must check before reading.
    explicit OpenFile(const char* path) : fd(::open(path, O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would hold the same descriptor and close it a second time, perhaps after its number
    // had been reused.
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
};

long ReadSome(int fd, char* buf, size_t len)
{
    ssize_t got;
    // A signal arriving before any octet was read gives EINTR, which is no end of the file, so the
    // read is repeated.
    do
        got = ::read(fd, buf, len);
    while (got < 0 && errno == EINTR);
    return got;
}

}  // namespace

uint64_t SendFileData(const char* path, const char* file, uint64_t count, int s, bool quiet)
{
    OpenFile fin(path);
    if (fin.fd < 0) {
        std::fprintf(stderr, "Can't open %s: %s\n", file, FailureReason(errno).c_str());
        return 0;
    }
    const auto buffer = std::make_unique_for_overwrite<char[]>(kFileChunk);
    uint64_t kbytes = 0;
    while (count != 0) {
        // A `count` of 70000 is read as 65536 octets, then at most 4464, so a file's surplus is
        // never sent.
        size_t want = static_cast<size_t>(std::min<uint64_t>(count, kFileChunk));
        long got = ReadSome(fin.fd, buffer.get(), want);
        if (got <= 0) {
            std::fprintf(stderr, "Early EOF found transmitting file.\n");
            return 0;
        }
        count -= static_cast<uint64_t>(got);
        kbytes += static_cast<uint64_t>(got);
        // Only a negative result sets errno; a short count is reported as a time-out instead.
        if (long sent = sock::send(s, buffer.get(), static_cast<size_t>(got), 0); sent != got) {
            std::fprintf(stderr, "Unable to transmit: %s\n",
                         sent < 0 ? FailureReason(errno).c_str() : "timed out");
            return 0;
        }
        // `kbytes` counts octets, hence the division; the line ends in \r so that the next one
        // overwrites it, and needs the flush for want of a newline.
        if (!quiet && kbytes > 1024) {
            std::printf("Sent %" PRIu64 " Kbytes.\r", kbytes / 1024);
            std::fflush(stdout);
        }
    }
    return kbytes;
}

uint64_t FileSource::Send(int s, uint64_t count, bool quiet)
{
    return SendFileData(path_.c_str(), name_.c_str(), count, s, quiet);
}
