// Reading the profile. Each query sees the file as it is then, so a test (or an administrator)
// may change it while a program runs; its parsed lines are kept while the file is unchanged.
#include "platform/profile.h"

#include <strings.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/trusted.h"

namespace {

std::string Trim(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool Same(const std::string& a, const std::string& b)
{
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Every line of `in` that says something, with the section it stands in.
std::vector<ProfileLine> ParseOutline(std::istream& in)
{
    std::vector<ProfileLine> entries;
    std::string line;
    std::string app;
    for (unsigned number = 1; std::getline(in, line); ++number) {
        std::string text = Trim(line);
        if (text.empty() || text[0] == ';')
            continue;
        if (text[0] == '[') {
            size_t close = text.find(']');
            app = Trim(text.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            entries.push_back({ProfileLineKind::Section, app, "", "", number});
            continue;
        }
        size_t equals = text.find('=');
        if (equals == std::string::npos) {
            entries.push_back({ProfileLineKind::Other, app, text, "", number});
            continue;
        }
        std::string value = text.substr(equals + 1);
        // A ";" after white space begins a comment; a value may hold ";" itself (a=b;c;d;).
        for (size_t at = value.find(';'); at != std::string::npos; at = value.find(';', at + 1)) {
            if (at > 0 && (value[at - 1] == ' ' || value[at - 1] == '\t')) {
                value = value.substr(0, at);
                break;
            }
        }
        entries.push_back({ProfileLineKind::Entry, app, Trim(text.substr(0, equals)), Trim(value), number});
    }
    return entries;
}

// The profile's lines, and where each entry's value is: the first line of each section and key,
// by their names in lower case, so a question costs the same however many entries there are
// (a server with thousands of printers in [DEVICES] asks several for each job).
struct ParsedProfile {
    std::vector<ProfileLine> lines;
    std::unordered_map<std::string, size_t> entries;  // "app\0key", lower case -> index in lines
};
using Outline = std::shared_ptr<const ParsedProfile>;

// The key of `app` and `key` in ParsedProfile::entries.
std::string EntryKey(const std::string& app, const std::string& key)
{
    std::string both = app + '\0' + key;
    for (char& c : both)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return both;
}

// The lines of `in`, parsed and with their entries found.
ParsedProfile Parse(std::istream& in)
{
    ParsedProfile profile {ParseOutline(in), {}};
    for (size_t i = 0; i < profile.lines.size(); ++i)
        if (profile.lines[i].kind == ProfileLineKind::Entry)
            profile.entries.try_emplace(EntryKey(profile.lines[i].app, profile.lines[i].key), i);
    return profile;
}

// What identifies one content of the file: a write changes its size or its change time and a
// replacement its inode.
struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec changed {};
    bool operator==(const FileState& other) const
    {
        return device == other.device && inode == other.inode && size == other.size &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

// A file changed this shortly before it was read may change again within the same tick of the
// file system's clock, unseen by its change time: such a reading is not kept.
constexpr long long kUnsettledNs = 100'000'000;

struct OutlineCache {
    std::mutex lock;
    std::string path;
    FileState state;
    Outline outline;
};

OutlineCache& Cache()
{
    static OutlineCache cache;
    return cache;
}

bool Settled(const FileState& state)
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    long long age = (now.tv_sec - state.changed.tv_sec) * 1'000'000'000LL + (now.tv_nsec - state.changed.tv_nsec);
    return age > kUnsettledNs;
}

// The profile's lines as they are now. The file is parsed again only when it changed since the
// last reading, so the many questions of one job cost a stat each. Returns them.
Outline ReadOutline()
{
    const std::string path = ProfileFile();
    struct stat info {};
    FileState state;
    if (::stat(path.c_str(), &info) == 0)
        state = {info.st_dev, info.st_ino, info.st_size, info.st_ctim};
    OutlineCache& cache = Cache();
    std::lock_guard held(cache.lock);
    if (cache.outline && cache.path == path && cache.state == state)
        return cache.outline;
    std::ifstream in(path);
    auto outline = std::make_shared<const ParsedProfile>(Parse(in));
    cache.path = path;
    cache.state = state;
    cache.outline = state.size >= 0 && Settled(state) ? outline : nullptr;
    return outline;
}

}  // namespace

std::string ProfileDirectory()
{
    const char* etc = FileVariable("ETC");  // null under raised privilege: the system's own
    return etc != nullptr && *etc != '\0' ? etc : kSystemProfileDirectory;
}

std::string ProfileFile()
{
    return ProfileDirectory() + "/" + kProfileName;
}

std::string ProfilePath(const std::string& path)
{
    if (path.empty() || path[0] == '/')
        return path;
    return ProfileDirectory() + "/" + path;
}

std::vector<ProfileLine> ProfileOutline()
{
    return ReadOutline()->lines;
}

std::optional<bool> SwitchValue(const std::string& text)
{
    for (const char* yes : {"yes", "on", "true", "1"})
        if (strcasecmp(text.c_str(), yes) == 0)
            return true;
    for (const char* no : {"no", "off", "false", "0"})
        if (strcasecmp(text.c_str(), no) == 0)
            return false;
    return std::nullopt;
}

std::optional<std::string> ProfileValue(const std::string& app, const std::string& key)
{
    Outline outline = ReadOutline();
    auto found = outline->entries.find(EntryKey(app, key));
    if (found == outline->entries.end())
        return std::nullopt;
    return outline->lines[found->second].value;
}

std::vector<std::string> ProfileKeys(const std::string& app)
{
    std::vector<std::string> keys;
    Outline outline = ReadOutline();
    for (const auto& entry : outline->lines)
        if (entry.kind == ProfileLineKind::Entry && Same(entry.app, app))
            keys.push_back(entry.key);
    return keys;
}

ULONG PrfQueryProfileString(HINI hini, const char* app, const char* key, const char* deflt,
                            char* buffer, ULONG bufmax)
{
    (void)hini;
    if (buffer == nullptr || bufmax == 0 || app == nullptr)
        return 0;
    std::string text;
    if (key == nullptr) {
        for (const auto& name : ProfileKeys(app))
            text += name + '\0';
        if (text.empty())
            return 0;
    } else if (auto value = ProfileValue(app, key)) {
        text = *value + '\0';
    } else if (deflt != nullptr) {
        text = std::string(deflt) + '\0';
    } else {
        return 0;
    }
    text += '\0';  // a key list ends with an empty name; a value keeps just its own terminator
    ULONG stored = static_cast<ULONG>(std::min<size_t>(text.size() - (key != nullptr ? 1 : 0), bufmax));
    std::memcpy(buffer, text.data(), stored);
    if (stored == bufmax)
        buffer[bufmax - 1] = '\0';
    return stored;
}
