// The stand-in spooler's files: job text, job folders, whole files and stamps.
#include "spooler/jobfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fd.h"

namespace {

// A file whose size stat does not tell (or that grows while it is read) is read in pieces of
// this many octets.
constexpr size_t kReadPiece = 64 * 1024;

// The fields of a job's text, in the order FormatJob writes them.
enum JobField { kId, kQueue, kOwner, kDocument, kSize, kStatus, kSubmitted, kSequence, kJobFields };
// Indexed by JobField, so the names must stay in the order of the enum.
constexpr std::string_view kJobFieldNames[kJobFields] = {"id",     "queue",  "owner",     "document",
                                                         "size",   "status", "submitted", "sequence"};

// Calls `take(key, value)` for each key=value line of `text`, in order, until it returns false.
template <typename Take>
void EachField(std::string_view text, Take take)
{
    while (!text.empty()) {
        // A last line without a newline still counts: substr then takes the rest and the whole
        // text is consumed. The split is at the first '=', so document=a=b has the value a=b; a
        // line without '=' is passed over.
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        size_t equals = line.find('=');
        if (equals != std::string_view::npos && !take(line.substr(0, equals), line.substr(equals + 1)))
            return;
    }
}

FileStamp StampOfInfo(const struct stat& info)
{
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
            static_cast<uint64_t>(info.st_nlink), static_cast<int64_t>(info.st_size),
            static_cast<int64_t>(info.st_ctim.tv_sec), static_cast<int64_t>(info.st_ctim.tv_nsec)};
}

// A change less than this long before a stamp was taken may be followed by another within the
// same tick of the file system's clock, which the stamp would not show.
constexpr int64_t kUnsettledNs = 100'000'000;

}  // namespace

std::optional<uint64_t> DecimalNumber(std::string_view text, uint64_t max)
{
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    uint64_t number = 0;
    for (char c : text) {
        // Signs and spaces are refused, leading zeros are not: 007 gives 7. With a max of 65535,
        // 65536 fails at its last digit, when 6553 becomes 65536.
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + static_cast<uint64_t>(c - '0');
        if (number > max)
            return std::nullopt;
    }
    return number;
}

std::string FormatJob(const SpoolJob& job)
{
    return "id=" + std::to_string(job.id) + "\nqueue=" + job.queue + "\nowner=" + job.owner +
           "\ndocument=" + job.document + "\nsize=" + std::to_string(job.size) +
           "\nstatus=" + std::to_string(job.status) + "\nsubmitted=" + std::to_string(job.submitted) +
           "\nsequence=" + std::to_string(job.sequence) + "\n";
}

std::optional<SpoolJob> ParseJob(std::string_view text)
{
    std::optional<std::string_view> fields[kJobFields];
    int found = 0;
    int next = 0;  // the field FormatJob writes next: asked first
    EachField(text, [&](std::string_view key, std::string_view value) {
        for (int tried = 0; tried < kJobFields; ++tried) {
            // The search starts at the expected field and wraps around: after queue (1) it tries
            // owner (2) first, so text in FormatJob's order matches at the first try, while lines
            // in another order are still found.
            int i = (next + tried) % kJobFields;
            if (key == kJobFieldNames[i]) {
                // The first line of a key counts; a repeated one changes neither the value nor the
                // count.
                if (!fields[i]) {
                    fields[i] = value;
                    ++found;
                }
                next = (i + 1) % kJobFields;
                break;
            }
        }
        return found < kJobFields;
    });
    auto number = [&fields](JobField field, uint64_t max) {
        return fields[field] ? DecimalNumber(*fields[field], max) : std::nullopt;
    };
    auto id = number(kId, kSpoolMaxJobId);
    auto size = number(kSize, 0xFFFFFFFFu);
    auto status = number(kStatus, 0xFFFF);
    auto submitted = number(kSubmitted, 0xFFFFFFFFu);
    auto sequence = number(kSequence, UINT64_MAX / 10);
    // Owner and document may be missing and become empty; without a queue line, or with a missing
    // or unreadable number, there is no job. Identifier 0 is refused too.
    if (!id || *id == 0 || !size || !status || !submitted || !sequence || !fields[kQueue])
        return std::nullopt;
    SpoolJob job;
    job.id = static_cast<USHORT>(*id);
    job.queue = *fields[kQueue];
    job.owner = fields[kOwner].value_or("");
    job.document = fields[kDocument].value_or("");
    job.size = static_cast<ULONG>(*size);
    job.status = static_cast<USHORT>(*status);
    job.submitted = static_cast<ULONG>(*submitted);
    job.sequence = *sequence;
    return job;
}

std::optional<uint64_t> NumberField(std::string_view text, std::string_view key, uint64_t max)
{
    std::optional<std::string_view> value;
    EachField(text, [&](std::string_view name, std::string_view found) {
        if (name == key)
            value = found;
        // Stops at the first line with this key, even when its value turns out not to be a number.
        return !value;
    });
    return value ? DecimalNumber(*value, max) : std::nullopt;
}

std::vector<SpoolJob> ScanJobFolder(const std::string& dir)
{
    // Jobs come in the order readdir gives, which is no particular order; unreadable, oversized or
    // malformed files are left out silently.
    std::vector<SpoolJob> jobs;
    DIR* folder = opendir(dir.c_str());
    if (folder == nullptr)
        return jobs;
    while (dirent* entry = readdir(folder)) {
        std::string_view name = entry->d_name;
        // The shortest possible name, 1.job, has five characters. The test for a leading dot keeps
        // out WriteWhole's temporary files, which also end in .job when they are written for a
        // job.
        if (name.size() < 5 || name[0] == '.' || !name.ends_with(".job"))
            continue;
        // A job removed since the folder was listed is simply not there any more.
        UniqueFd file(openat(dirfd(folder), entry->d_name, O_RDONLY | O_CLOEXEC));
        auto text = file.IsOpen() ? ReadSmallFile(file.Get(), kSpoolMaxJobFile) : std::nullopt;
        auto job = text ? ParseJob(*text) : std::nullopt;
        // The name must be the identifier in plain decimal: 12.job holding id=12 is taken, 012.job
        // is not. Two files of a folder therefore cannot give the same identifier.
        if (job && name == std::to_string(job->id) + ".job")
            jobs.push_back(std::move(*job));
    }
    closedir(folder);
    return jobs;
}

std::optional<std::string> ReadSmallFile(int fd, size_t limit)
{
    struct stat info {};
    size_t expected = fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0;
    if (expected > limit)
        return std::nullopt;
    // One read takes a file that keeps its size; one more octet of room shows its end.
    std::string text(std::max(expected + 1, size_t {1024}), '\0');
    size_t got = 0;
    for (;;) {
        // A full buffer must grow before the next read: a read with no room returns 0, which would
        // pass for the end of the file. A steady file of 5000 octets gets 5001, so its second read
        // finds the end without growing.
        if (got == text.size())
            text.resize(got + kReadPiece);
        ssize_t n = read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
        // Checked again because the file may hold more than fstat told; exactly `limit` octets are
        // still accepted.
        if (got > limit)
            return std::nullopt;
    }
    text.resize(got);
    return text;
}

std::optional<std::string> ReadSmallFile(const std::string& path, size_t limit)
{
    UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.IsOpen())
        return std::nullopt;
    return ReadSmallFile(file.Get(), limit);
}

StoreModes ModesWithin(const std::string& dir, mode_t folderMode)
{
    struct stat folder {};
    const mode_t mode = stat(dir.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) ? folder.st_mode & 0777 : folderMode;
    // Files get the folder's read and write bits without the execute bits: a folder of 0750 gives
    // files of 0640.
    return {mode, static_cast<mode_t>(mode & 0666)};
}

bool WriteWhole(const std::string& dir, const std::string& path, const std::string& text)
{
    // `path` must lie directly in `dir`, since the part after dir and its slash becomes the end of
    // the temporary name. Staying in the same folder keeps the rename within one file system, and
    // the process number keeps processes off each other's files.
    std::string temp = dir + "/.tmp." + std::to_string(getpid()) + "." + path.substr(dir.size() + 1);
    UniqueFd file(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, ModesWithin(dir, kStoreFolderMode).file));
    if (!file.IsOpen())
        return false;
    bool ok = WriteAll(file.Get(), text.data(), text.size());
    // Close() stands first so that it runs even after a failed write; an error reported only at
    // closing also prevents the rename.
    ok = file.Close() == 0 && ok;
    // The rename replaces the old file in one step, so a reader opening `path` finds either the
    // old text or the new, whole. On failure the old file stays as it was.
    if (ok && rename(temp.c_str(), path.c_str()) == 0)
        return true;
    unlink(temp.c_str());
    return false;
}

FileStamp StampOf(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? StampOfInfo(info) : FileStamp {};
}

FileStamp StampOf(int fd)
{
    struct stat info {};
    // Follows the open file, not its name: once WriteWhole has renamed another file over the path,
    // this still describes the old one, whose link count has dropped.
    return fstat(fd, &info) == 0 ? StampOfInfo(info) : FileStamp {};
}

bool Settled(const FileStamp& stamp)
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    // The nanosecond difference may be negative and corrects the seconds: a change at 10.95 s seen
    // at 11.02 s gives 1000 - 930 = 70 ms, not settled; at 11.10 s it is 150 ms, settled. A change
    // time ahead of the clock counts as unsettled.
    return (now.tv_sec - stamp.seconds) * 1'000'000'000LL + (now.tv_nsec - stamp.nanoseconds) > kUnsettledNs;
}
