// Priorities of console messages on a journal stream.
#include "platform/journal.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

// Marks console text with priorities when its descriptor is the stream the environment names.
// PutWithPriority goes through ForStream, which repeats the IsJournalStream check on each call.
bool IsJournalStream(int fd)
{
    const char* stream = std::getenv("JOURNAL_STREAM");
    unsigned long long device = 0;
    unsigned long long inode = 0;
    struct stat info {};
    if (stream == nullptr || std::sscanf(stream, "%llu:%llu", &device, &inode) != 2 || ::fstat(fd, &info) != 0)
        return false;
    // An inode number is unique only within its device, so both must match.
    return info.st_dev == device && info.st_ino == inode;
}

std::string WithPriorityPrefix(const std::string& text, LogPriority priority)
{
    const std::string prefix = "<" + std::to_string(static_cast<int>(priority)) + ">";
    std::string out;
    bool lineStart = true;
    for (char c : text) {
        // The prefix waits for a line's first character: "a\nb\n" at Error becomes "<3>a\n<3>b\n",
        // with none after the last newline.
        if (lineStart)
            out += prefix;
        out += c;
        lineStart = c == '\n';
    }
    return out;
}

std::string ForStream(int fd, const std::string& text, LogPriority priority)
{
    return IsJournalStream(fd) ? WithPriorityPrefix(text, priority) : text;
}

void PutWithPriority(std::FILE* stream, const std::string& text, LogPriority priority)
{
    std::fputs(ForStream(fileno(stream), text, priority).c_str(), stream);
    std::fflush(stream);
}
