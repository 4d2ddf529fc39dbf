// The index of a job folder: read, written anew, and kept by each change.
#include "spooler/jobindex.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "platform/fd.h"

namespace {

// The most octets an index may hold: up to twice as many entries as there are identifiers
// (and a few more) before the journal is written anew, each with the key after it.
// Room for the longest key entry, with the end of the entry before it.
constexpr size_t kKeyEntryRoom = 512;
constexpr size_t kMaxIndexFile = 3 * (size_t {kSpoolMaxJobId} + 1) * (kSpoolMaxJobFile + kKeyEntryRoom);
// Entries beyond twice the jobs that a journal holds before it is written anew.
constexpr uint64_t kJournalSlack = 64;

constexpr std::string_view kKeyField = "generation=";
constexpr std::string_view kRemovedField = "removed=";
constexpr std::string_view kEntryEnd = "\n\n";

// The index file of folder `dir`.
std::string IndexPath(const std::string& dir)
{
    return dir + ".index";
}

// The text a key entry of `key` begins with.
std::string KeyText(const IndexKey& key)
{
    return std::string(kKeyField) + std::to_string(key.generation) + " inode=" + std::to_string(key.folder.inode) +
           " size=" + std::to_string(key.folder.size) + " seconds=" + std::to_string(key.folder.seconds) +
           " nanoseconds=" + std::to_string(key.folder.nanoseconds) + " jobs=";
}

// The key entry of `key` over `jobs` jobs written in `entries` entries.
std::string KeyEntry(const IndexKey& key, uint64_t jobs, uint64_t entries)
{
    return KeyText(key) + std::to_string(jobs) + " entries=" + std::to_string(entries) + "\n\n";
}

// The last key of an index's text.
struct LastKey {
    size_t at = 0;   // where its entry begins: the entries before it are the jobs
    size_t end = 0;  // where its entry ends
    uint64_t jobs = 0;
    uint64_t entries = 0;
};

// The last whole key entry of `text` (an entry still being appended at its end is left out)
// when it is that of `key`. Returns it, or nullopt.
std::optional<LastKey> FindLastKey(std::string_view text, const IndexKey& key)
{
    for (size_t end = text.size(); end >= kEntryEnd.size();) {
        size_t close = text.rfind(kEntryEnd, end - kEntryEnd.size());
        if (close == std::string_view::npos)
            return std::nullopt;
        size_t before = close < kEntryEnd.size() ? std::string_view::npos : text.rfind(kEntryEnd, close - kEntryEnd.size());
        size_t at = before == std::string_view::npos ? 0 : before + kEntryEnd.size();
        std::string_view entry = text.substr(at, close + 1 - at);
        if (!entry.starts_with(kKeyField)) {
            end = at;
            continue;
        }
        std::string expected = KeyText(key);
        if (!entry.starts_with(expected))
            return std::nullopt;
        // The rest is "J entries=E\n".
        std::string_view counts = entry.substr(expected.size(), entry.size() - expected.size() - 1);
        size_t space = counts.find(' ');
        std::string_view entriesField = space == std::string_view::npos ? "" : counts.substr(space + 1);
        auto jobs = DecimalNumber(counts.substr(0, space), kSpoolMaxJobId);
        auto entries = entriesField.starts_with("entries=")
                           ? DecimalNumber(entriesField.substr(8), UINT64_MAX / 10)
                           : std::nullopt;
        if (!jobs || !entries)
            return std::nullopt;
        return LastKey {at, close + kEntryEnd.size(), *jobs, *entries};
    }
    return std::nullopt;
}

// The jobs that `entries` (each ending in an empty line) leave, in the order they were first
// recorded. Returns them, or nullopt when an entry does not read or they are not `count`.
std::optional<std::vector<SpoolJob>> Replay(std::string_view entries, uint64_t count)
{
    std::vector<SpoolJob> jobs;
    jobs.reserve(count);
    std::vector<int32_t> at(size_t {kSpoolMaxJobId} + 1, -1);  // index into jobs of each identifier
    while (!entries.empty()) {
        size_t close = entries.find(kEntryEnd);
        if (close == std::string_view::npos)
            return std::nullopt;
        std::string_view entry = entries.substr(0, close + 1);
        entries.remove_prefix(close + kEntryEnd.size());
        if (entry.starts_with(kKeyField))
            continue;  // an earlier key
        if (entry.starts_with(kRemovedField)) {
            auto id = NumberField(entry, "removed", kSpoolMaxJobId);
            if (!id)
                return std::nullopt;
            if (at[*id] >= 0)
                jobs[static_cast<size_t>(at[*id])].id = 0;
            at[*id] = -1;
            continue;
        }
        auto job = ParseJob(entry);
        if (!job)
            return std::nullopt;
        if (at[job->id] >= 0) {
            jobs[static_cast<size_t>(at[job->id])] = std::move(*job);
        } else {
            at[job->id] = static_cast<int32_t>(jobs.size());
            jobs.push_back(std::move(*job));
        }
    }
    std::erase_if(jobs, [](const SpoolJob& job) { return job.id == 0; });
    if (jobs.size() != count)
        return std::nullopt;
    return jobs;
}

// `jobs` with `change` made.
void Apply(std::vector<SpoolJob>& jobs, const JobChange& change)
{
    auto same = [&change](const SpoolJob& job) { return job.id == change.job.id; };
    switch (change.kind) {
    case JobChange::Kind::Added:
        jobs.push_back(change.job);
        break;
    case JobChange::Kind::Changed:
        std::replace_if(jobs.begin(), jobs.end(), same, change.job);
        break;
    case JobChange::Kind::Removed:
        std::erase_if(jobs, same);
        break;
    }
}

// Appends `change` and the key `after` to the index of `dir` when it ends in the key `before`;
// writes it anew with the change when the journal would grow past twice its jobs. Returns
// true when the index holds the change, false when it was not the folder's.
bool AppendChange(const std::string& dir, const IndexKey& before, const IndexKey& after, const JobChange& change)
{
    UniqueFd index(open(IndexPath(dir).c_str(), O_RDWR | O_APPEND | O_CLOEXEC));
    if (!index.IsOpen())
        return false;
    int64_t size = StampOf(index.Get()).size;
    if (size <= 0)
        return false;
    size_t room = std::min(static_cast<size_t>(size), kKeyEntryRoom);
    std::string tail(room, '\0');
    if (pread(index.Get(), tail.data(), room, size - static_cast<int64_t>(room)) != static_cast<ssize_t>(room))
        return false;
    auto last = FindLastKey(tail, before);
    if (!last || last->end != tail.size() || (change.kind == JobChange::Kind::Removed && last->jobs == 0))
        return false;
    uint64_t jobs = last->jobs;
    if (change.kind == JobChange::Kind::Added)
        ++jobs;
    else if (change.kind == JobChange::Kind::Removed)
        --jobs;
    uint64_t entries = last->entries + 1;
    if (entries > 2 * jobs + kJournalSlack) {
        auto all = ReadJobIndex(dir, before);
        if (!all)
            return false;
        Apply(*all, change);
        WriteJobIndex(dir, after, *all);
        return true;
    }
    std::string text = change.kind == JobChange::Kind::Removed
                           ? std::string(kRemovedField) + std::to_string(change.job.id) + "\n\n"
                           : FormatJob(change.job) + "\n";
    text += KeyEntry(after, jobs, entries);
    return WriteAll(index.Get(), text.data(), text.size());
}

}  // namespace

std::optional<std::vector<SpoolJob>> ReadJobIndex(const std::string& dir, const IndexKey& key)
{
    auto text = ReadSmallFile(IndexPath(dir), kMaxIndexFile);
    if (!text)
        return std::nullopt;
    auto last = FindLastKey(*text, key);
    if (!last)
        return std::nullopt;
    return Replay(std::string_view(*text).substr(0, last->at), last->jobs);
}

void WriteJobIndex(const std::string& dir, const IndexKey& key, const std::vector<SpoolJob>& jobs)
{
    std::string text;
    for (const SpoolJob& job : jobs)
        text += FormatJob(job) + "\n";
    text += KeyEntry(key, jobs.size(), jobs.size());
    std::string path = IndexPath(dir);
    WriteWhole(path.substr(0, path.find_last_of('/')), path, text);
}

void RecordJobChange(const std::string& dir, const IndexKey& before, const IndexKey& after, const JobChange& change)
{
    if (!AppendChange(dir, before, after, change))
        WriteJobIndex(dir, after, ScanJobFolder(dir));
}
