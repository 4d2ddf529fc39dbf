// The printers' states on disk. A state file holds one line per field:
//
//     key KEY                      the printer's DestinationKey
//     name NAME                    the name it was last changed by
//     stopped ON AT BY REASON      ON 1 or 0; AT seconds since the epoch; BY without spaces
//     rejected ON AT BY REASON
//     holdnew ON AT BY REASON
//     first NUMBER ...             the jobs put first, in order
//     error AT TEXT                its last error
//
// Unknown lines are passed over, so a later vant may add fields.
#include "server/printerstate.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/fd.h"
#include "platform/spooldir.h"
#include "server/destination.h"
#include "server/jobstore.h"
#include "server/reportqueues.h"

namespace {

constexpr const char* kStateFolder = "printers";
constexpr const char* kStateEnding = ".state";
constexpr const char* kLockName = ".lock";
constexpr mode_t kStateFolderMode = 0755;
constexpr mode_t kStateFileMode = 0644;
// The most octets of a state file read (a file kMaxFirstJobs numbers long fits).
constexpr std::streamsize kMaxStateFile = 64 * 1024;

// `text` as one field of a line: control characters as "?", cut to `most` octets.
std::string LineText(const std::string& text, size_t most)
{
    std::string line = text.substr(0, most);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return line;
}

// `text` as a word: spaces too as "_".
std::string WordText(const std::string& text)
{
    std::string word = LineText(text, kMaxStateReason);
    std::replace(word.begin(), word.end(), ' ', '_');
    return word.empty() ? "-" : word;
}

// The state file's name for `key`: its letters, digits, "." and "-", the rest as "_", then a
// hash of the whole key (FNV-1a), so that keys differing only in other characters do not meet.
std::string StateFileName(const std::string& key)
{
    std::string name;
    for (char c : key.substr(0, 64))
        name += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ? c : '_';
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : key)
        hash = (hash ^ c) * 1099511628211ull;
    char text[24];
    std::snprintf(text, sizeof text, "-%016" PRIx64, hash);
    return name + text + kStateEnding;
}

// Gives `path`, made by root, to the owner of the spool folder, so the server may change it.
void GiveToSpoolOwner(const std::string& path)
{
    struct stat spool {};
    if (::geteuid() == 0 && ::stat(SpoolDirectory().c_str(), &spool) == 0 && spool.st_uid != 0)
        if (::chown(path.c_str(), spool.st_uid, spool.st_gid) != 0)
            return;  // root's then: the server reads it, root alone changes it
}

// The state folder, made when missing. Returns its path.
std::string StateFolder()
{
    const std::string folder = PrinterStateDirectory();
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error) && MakeDirectories(folder, kStateFolderMode))
        GiveToSpoolOwner(folder);
    return folder;
}

std::string MarkLine(const char* field, const StateMark& mark)
{
    return std::string(field) + " " + (mark.on ? "1" : "0") + " " + std::to_string(static_cast<long long>(mark.at)) +
           " " + WordText(mark.by) + " " + LineText(mark.reason, kMaxStateReason) + "\n";
}

void ReadMark(std::istringstream& rest, StateMark& mark)
{
    int on = 0;
    long long at = 0;
    rest >> on >> at >> mark.by;
    mark.on = on == 1;
    mark.at = static_cast<std::time_t>(at);
    std::getline(rest >> std::ws, mark.reason);
    if (mark.by == "-")
        mark.by.clear();
}

// The state read from the text of a state file.
PrinterState ParseState(const std::string& text)
{
    PrinterState state;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream rest(line);
        std::string field;
        rest >> field;
        if (field == "key" || field == "name") {
            std::string value;
            std::getline(rest >> std::ws, value);
            (field == "key" ? state.key : state.name) = value;
        } else if (field == "stopped") {
            ReadMark(rest, state.stopped);
        } else if (field == "rejected") {
            ReadMark(rest, state.rejected);
        } else if (field == "holdnew") {
            ReadMark(rest, state.holdNew);
        } else if (field == "first") {
            for (unsigned number; rest >> number && state.first.size() < kMaxFirstJobs;)
                state.first.push_back(number);
        } else if (field == "error") {
            long long at = 0;
            rest >> at;
            state.lastErrorAt = static_cast<std::time_t>(at);
            std::getline(rest >> std::ws, state.lastError);
        }
    }
    return state;
}

std::string StateText(const PrinterState& state)
{
    std::string text = "key " + LineText(state.key, 4096) + "\nname " + LineText(state.name, kMaxStateReason) + "\n" +
                       MarkLine("stopped", state.stopped) + MarkLine("rejected", state.rejected) +
                       MarkLine("holdnew", state.holdNew) + "first";
    for (size_t i = 0; i < state.first.size() && i < kMaxFirstJobs; ++i)
        text += " " + std::to_string(state.first[i]);
    text += "\n";
    if (state.lastErrorAt != 0)
        text += "error " + std::to_string(static_cast<long long>(state.lastErrorAt)) + " " +
                LineText(state.lastError, kMaxStateReason) + "\n";
    return text;
}

// The text of the file `path`, at most kMaxStateFile octets; "" when it cannot be read.
std::string ReadWhole(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::string text(static_cast<size_t>(kMaxStateFile), '\0');
    file.read(text.data(), kMaxStateFile);
    text.resize(static_cast<size_t>(file.gcount()));
    return text;
}

// Writes `state` to its file whole, through a temporary name. Returns true, or false with errno set.
bool WriteState(const PrinterState& state)
{
    const std::string path = StateFolder() + "/" + StateFileName(state.key);
    const std::string temporary = path + ".new";
    const std::string text = StateText(state);
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kStateFileMode));
    if (!fd.IsOpen())
        return false;
    const bool written = WriteAll(fd.Get(), text.data(), text.size()) && ::fsync(fd.Get()) == 0;
    GiveToSpoolOwner(temporary);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
        return false;
    }
    return true;
}

// The lock of every change of the states, held while it lives.
class StateLock {
public:
    StateLock()
    {
        const std::string path = StateFolder() + "/" + kLockName;
        fd_ = UniqueFd(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kStateFileMode));
        if (fd_.IsOpen())
            GiveToSpoolOwner(path);
        while (fd_.IsOpen() && ::flock(fd_.Get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    bool Held() const { return fd_.IsOpen(); }

private:
    UniqueFd fd_;  // the lock goes with its close
};

}  // namespace

std::vector<std::string> PrinterKeys(const std::string& name)
{
    if (name.empty())
        return {};
    if (IsDeviceName(name) || FindDestination(name).kind != DestinationKind::None)
        return {DestinationKey(name)};
    char destinations[kDestinationsSize];
    if (qport(name.c_str(), destinations, sizeof destinations) == nullptr)
        return {};
    std::vector<std::string> keys;
    for (const std::string& destination : SettingWords(destinations))
        if (std::string key = DestinationKey(destination); std::find(keys.begin(), keys.end(), key) == keys.end())
            keys.push_back(key);
    return keys;
}

std::string PrinterStateDirectory()
{
    return SpoolDirectory() + "/" + kStateFolder;
}

PrinterState ReadPrinterState(const std::string& key)
{
    PrinterState state = ParseState(ReadWhole(PrinterStateDirectory() + "/" + StateFileName(key)));
    if (state.key != key)
        state = PrinterState {};  // none, or another key's (the hash met)
    state.key = key;
    return state;
}

std::map<std::string, PrinterState> ReadPrinterStates()
{
    std::map<std::string, PrinterState> states;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(PrinterStateDirectory(), error)) {
        const std::string path = entry.path().string();
        if (!path.ends_with(kStateEnding))
            continue;
        PrinterState state = ParseState(ReadWhole(path));
        if (!state.key.empty())
            states[state.key] = std::move(state);
    }
    return states;
}

bool ChangePrinterState(const std::string& key, const std::function<void(PrinterState&)>& change)
{
    StateLock lock;
    if (!lock.Held())
        return false;
    PrinterState state = ReadPrinterState(key);
    change(state);
    state.key = key;
    return WriteState(state);
}

void NotePrinterError(const std::string& key, const std::string& error)
{
    ChangePrinterState(key, [&error](PrinterState& state) {
        state.lastError = error;
        state.lastErrorAt = std::time(nullptr);
    });
}

bool PrintingStopped(const std::string& key)
{
    return ReadPrinterState(key).stopped.on;
}

std::string PrinterStateWords(const PrinterState& state)
{
    std::string words;
    auto add = [&words](const std::string& text) { words += (words.empty() ? "" : "; ") + text; };
    auto withReason = [](const char* label, const StateMark& mark) {
        return std::string(label) + (mark.reason.empty() ? "" : ": " + mark.reason);
    };
    if (state.stopped.on)
        add(withReason("Stopped", state.stopped));
    if (state.rejected.on)
        add(withReason("Rejecting jobs", state.rejected));
    if (state.holdNew.on)
        add("Holding new jobs");
    return words;
}

std::vector<std::string> PrintingOrder(const PrinterState& state, std::vector<std::string> paths)
{
    if (state.first.empty())
        return paths;
    std::vector<std::string> ordered;
    for (unsigned number : state.first) {
        for (auto it = paths.begin(); it != paths.end(); ++it) {
            if (QueuedJobNumber(*it) == number) {
                ordered.push_back(std::move(*it));
                paths.erase(it);
                break;
            }
        }
    }
    ordered.insert(ordered.end(), std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
    return ordered;
}

std::string StateTime(std::time_t at)
{
    if (at == 0)
        return "";
    std::tm local {};
    localtime_r(&at, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}
