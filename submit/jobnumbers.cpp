// The job-number sequence this host's clients share: one small file holding the number taken
// last, read and rewritten under an exclusive lock.
#include "submit/jobnumbers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/fd.h"
#include "platform/profile.h"
#include "submit/ports.h"

namespace {

// Every user's client writes the file, whatever its umask.
constexpr mode_t kSequenceMode = 0666;
// The pause between two tries for the lock.
constexpr auto kLockStep = std::chrono::milliseconds(5);
// The file's text is one number and a line feed; more is never read.
constexpr size_t kSequenceText = 16;

// Opens the sequence's file for reading and writing, making it when it is not there. Returns
// the descriptor, or -1 when it cannot be opened or is no regular file.
int OpenSequence(const std::string& file)
{
    constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(file.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(file.c_str(), kFlags | O_CREAT | O_EXCL, kSequenceMode);
        if (fd >= 0)
            (void)::fchmod(fd, kSequenceMode);
        else if (errno == EEXIST)
            fd = ::open(file.c_str(), kFlags);  // another client made it just now
    }
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// Takes the exclusive lock on `fd`, waiting at most kJobNumberLockWaitMs. Returns true when
// it is held.
bool Lock(int fd)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kJobNumberLockWaitMs);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(kLockStep);
    }
    return true;
}

// The number the file names as taken last: its leading digits, 0 to 914. Returns nothing for
// an empty or unreadable file or any other text.
std::optional<int> LastTaken(int fd)
{
    char text[kSequenceText];
    long got = ::pread(fd, text, sizeof text, 0);
    if (got <= 0)
        return std::nullopt;
    int number = -1;
    auto [end, error] = std::from_chars(text, text + got, number);
    if (error != std::errc() || end == text || number < 0 || number >= kJobNumbers)
        return std::nullopt;
    return number;
}

// Writes `number` as the file's whole text. Returns true when it was written.
bool Record(int fd, int number)
{
    const std::string text = std::to_string(number) + "\n";
    return ::pwrite(fd, text.data(), text.size(), 0) == static_cast<long>(text.size()) &&
           ::ftruncate(fd, static_cast<off_t>(text.size())) == 0;
}

}  // namespace

int TakeJobNumber(const std::string& file, int fromclock, JobNumberState& state)
{
    // Alone, the process counts on from its own last number.
    int number = state.last >= 0 ? (state.last + 1) % kJobNumbers : fromclock;
    UniqueFd sequence(file.empty() ? -1 : OpenSequence(file));
    if (sequence.IsOpen() && Lock(sequence.Get())) {
        std::optional<int> last = LastTaken(sequence.Get());
        int shared = last ? (*last + 1) % kJobNumbers : number;
        if (Record(sequence.Get(), shared))
            number = shared;
        ::flock(sequence.Get(), LOCK_UN);
    }
    state.last = number;
    return number;
}

std::string JobNumberFileProblem(const std::string& file)
{
    if (file.empty())
        return "none is set";
    UniqueFd sequence(OpenSequence(file));
    if (!sequence.IsOpen())
        return errno != 0 ? std::strerror(errno) : "no regular file";
    return "";
}

void ReadJobNumberFile(SubmitSettings& settings)
{
    if (std::optional<std::string> value = ProfileValue(kClientSection, kClientJobNumbersKey))
        settings.jobNumberFile = value->empty() ? std::string() : ProfilePath(*value);
}
