// The stand-in spooler's files: the text of a job (key=value lines, the same in its job file
// and in the folder's index), the reading of a folder's job files, small files read whole and
// written whole (through a temporary name and a rename, so that a reader sees a file whole or
// not at all), and the stamp that tells whether a file changed.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "spooler/records.h"

constexpr size_t kSpoolMaxJobFile = 4096;  // a job file larger than this is not a job
// The modes of the folders the store makes where the spooler directory cannot be looked at.
constexpr mode_t kStoreFolderMode = 0775;

// The text of a job file for `job`: the lines id, queue, owner, document, size, status,
// submitted and sequence.
std::string FormatJob(const SpoolJob& job);
// The job a job file's text describes (of each field the first line counts), or nullopt when
// a field is missing or out of range.
std::optional<SpoolJob> ParseJob(std::string_view text);
// `text` as a decimal number (at most 20 digits) no larger than `max`, or nullopt.
std::optional<uint64_t> DecimalNumber(std::string_view text, uint64_t max);
// The value of field `key` of key=value lines: a decimal number no larger than `max`. Returns
// it, or nullopt when the field is missing or no such number.
std::optional<uint64_t> NumberField(std::string_view text, std::string_view key, uint64_t max);

// The jobs of the job files <id>.job in folder `dir` (none when it cannot be read); a file
// that is no job, or whose name is not its identifier's, is left out.
std::vector<SpoolJob> ScanJobFolder(const std::string& dir);

// The whole of the file `path`, or of the open file `fd`; nullopt when it cannot be read or
// holds more than `limit` octets.
std::optional<std::string> ReadSmallFile(const std::string& path, size_t limit);
std::optional<std::string> ReadSmallFile(int fd, size_t limit);
// The permission bits of what the store makes in folder `dir`: a folder gets those of `dir`
// itself, a file the same without the execute bits, so nothing there is open to more users than
// the folder it is in (the umask still takes bits away). Returns them, or `folderMode` (and
// that without execute bits) when `dir` cannot be looked at.
struct StoreModes {
    mode_t folder;
    mode_t file;
};
StoreModes ModesWithin(const std::string& dir, mode_t folderMode);
// Writes `text` as file `path` through a temporary file in its folder `dir` and a rename; the
// file has the modes of `dir` (ModesWithin). Returns true when the file is in place.
bool WriteWhole(const std::string& dir, const std::string& path, const std::string& text);

// A file's identity and last change, as stat tells them; `size` is -1 for a file that is not
// there. A file replaced by a rename, or removed, keeps its stamp but no link to it is left.
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t links = 0;
    int64_t size = -1;
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    bool operator==(const FileStamp&) const = default;
};
// The stamp of the file `path`, or of the open file `fd`.
FileStamp StampOf(const std::string& path);
FileStamp StampOf(int fd);
// True when `stamp`'s change lies far enough back that a further change would show in it: a
// change soon after another may fall within the same tick of the file system's clock.
bool Settled(const FileStamp& stamp);
