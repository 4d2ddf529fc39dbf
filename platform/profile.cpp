// Reading the profile. Each query sees the file as it is then, so a test (or an administrator)
// may change it while a program runs; its parsed lines are kept while the file is unchanged.
#include "platform/profile.h"

#include <strings.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>

namespace {

struct ProfileEntry {
    std::string app;
    std::string key;
    std::string value;
};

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

// Every key=value line of `in`, with the application it stands in.
std::vector<ProfileEntry> ParseProfile(std::istream& in)
{
    std::vector<ProfileEntry> entries;
    std::string line;
    std::string app;
    while (std::getline(in, line)) {
        std::string text = Trim(line);
        if (text.empty() || text[0] == ';')
            continue;
        if (text[0] == '[') {
            size_t close = text.find(']');
            app = Trim(text.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            continue;
        }
        size_t equals = text.find('=');
        if (equals == std::string::npos)
            continue;
        std::string value = text.substr(equals + 1);
        // A ";" after white space begins a comment; a value may hold ";" itself (a=b;c;d;).
        for (size_t at = value.find(';'); at != std::string::npos; at = value.find(';', at + 1)) {
            if (at > 0 && (value[at - 1] == ' ' || value[at - 1] == '\t')) {
                value = value.substr(0, at);
                break;
            }
        }
        entries.push_back({app, Trim(text.substr(0, equals)), Trim(value)});
    }
    return entries;
}

using Entries = std::shared_ptr<const std::vector<ProfileEntry>>;

// What identifies one content of the file: a write changes its size, its change time or, when
// it is replaced, its inode.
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
constexpr auto kUnsettledNs = 100'000'000LL;

struct ProfileCache {
    std::mutex lock;
    std::string path;
    FileState state;
    Entries entries;
};

ProfileCache& Cache()
{
    static ProfileCache cache;
    return cache;
}

bool Settled(const FileState& state)
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    long long age = (now.tv_sec - state.changed.tv_sec) * 1'000'000'000LL + (now.tv_nsec - state.changed.tv_nsec);
    return age > kUnsettledNs;
}

// The profile's lines as they are now. The file is parsed again only when it has changed since
// the last reading, so the many questions of one job cost a stat each, and a change made while
// a program runs is still seen at the next question.
Entries ReadProfile()
{
    const std::string path = ProfileDirectory() + "/kest.ini";
    struct stat info {};
    FileState state;
    if (::stat(path.c_str(), &info) == 0)
        state = {info.st_dev, info.st_ino, info.st_size, info.st_ctim};
    ProfileCache& cache = Cache();
    std::lock_guard held(cache.lock);
    if (cache.entries && cache.path == path && cache.state == state)
        return cache.entries;
    std::ifstream in(path);
    auto entries = std::make_shared<const std::vector<ProfileEntry>>(ParseProfile(in));
    bool keep = state.size >= 0 && Settled(state);
    cache.path = path;
    cache.state = state;
    cache.entries = keep ? entries : nullptr;
    return entries;
}

}  // namespace

std::string ProfileDirectory()
{
    const char* etc = std::getenv("ETC");
    return etc != nullptr && *etc != '\0' ? etc : "/etc";
}

std::string ProfilePath(const std::string& path)
{
    if (path.empty() || path[0] == '/')
        return path;
    return ProfileDirectory() + "/" + path;
}

std::optional<std::string> ProfileValue(const std::string& app, const std::string& key)
{
    Entries entries = ReadProfile();
    for (const auto& entry : *entries)
        if (Same(entry.app, app) && Same(entry.key, key))
            return entry.value;
    return std::nullopt;
}

std::vector<std::string> ProfileKeys(const std::string& app)
{
    std::vector<std::string> keys;
    Entries entries = ReadProfile();
    for (const auto& entry : *entries)
        if (Same(entry.app, app))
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
