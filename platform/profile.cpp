// Reading the profile. The file is read anew on each query, so a test (or an administrator)
// may change it while a program runs.
#include "platform/profile.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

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
    std::vector<ProfileLine> entries;
    std::ifstream in(ProfileFile());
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

std::optional<std::string> ProfileValue(const std::string& app, const std::string& key)
{
    for (const auto& entry : ProfileOutline())
        if (entry.kind == ProfileLineKind::Entry && Same(entry.app, app) && Same(entry.key, key))
            return entry.value;
    return std::nullopt;
}

std::vector<std::string> ProfileKeys(const std::string& app)
{
    std::vector<std::string> keys;
    for (const auto& entry : ProfileOutline())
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
