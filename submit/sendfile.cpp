// The data routine and console of kest: a file streamed from disk in chunks, messages on
// standard output.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "socket/socket.h"
#include "submit/senddata.h"
#include "submit/sendfile.h"

namespace {

// An open file that closes itself.
struct OpenFile {
    int fd;
    explicit OpenFile(const char* path) : fd(::open(path, O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
};

long ReadSome(int fd, char* buf, size_t len)
{
    ssize_t got;
    do
        got = ::read(fd, buf, len);
    while (got < 0 && errno == EINTR);
    return got;
}

}  // namespace

uint64_t SendFileData(const char* path, const char* file, uint64_t count, int s, uint16_t quiet)
{
    OpenFile fin(path);
    if (fin.fd < 0) {
        std::fprintf(stderr, "Can't open %s: \n", file);
        return 0;
    }
    static char filebuf[kFileChunk];
    uint64_t kbytes = 0;
    while (count != 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(count, sizeof filebuf));
        long got = ReadSome(fin.fd, filebuf, want);
        if (got <= 0) {
            std::fprintf(stderr, "Early EOF found transmitting file.\n");
            return 0;
        }
        count -= static_cast<uint64_t>(got);
        kbytes += static_cast<uint64_t>(got);
        if (sock::send(s, filebuf, static_cast<size_t>(got), 0) != got) {
            std::fprintf(stderr, "Unable to transmit: \n");
            return 0;
        }
        if (!quiet && kbytes > 1024) {
            std::printf("Sent %" PRIu64 " Kbytes.\r", kbytes / 1024);
            std::fflush(stdout);
        }
    }
    return kbytes;
}

uint64_t SendJobData(void* temp, const char* file, uint64_t count, int s, uint16_t quiet)
{
    const char* path = temp != nullptr ? static_cast<const char*>(temp) : file;
    return SendFileData(path, file, count, s, quiet);
}

void kest_printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}
