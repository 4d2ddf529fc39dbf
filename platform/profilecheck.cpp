// The profile's start-up check.
#include "platform/profilecheck.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/profile.h"

namespace {

bool SameName(std::string_view a, const std::string& b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// True when section `name` is `section`'s: its name, or for a name ending in " *" (a section per
// thing, "PRINTER *") that name's first word, a blank and any further name.
bool SectionOf(std::string_view section, const std::string& name)
{
    if (!section.ends_with(" *"))
        return SameName(section, name);
    const size_t head = section.size() - 1;
    return name.size() > head && strncasecmp(section.data(), name.data(), head) == 0;
}

// The section named `name` among `own` and the platform's; null when none is.
const ProfileSection* FindSection(const std::vector<ProfileSection>& own, const std::string& name)
{
    for (const auto* list : {&own, &PlatformSections()})
        for (const ProfileSection& section : *list)
            if (SectionOf(section.name, name))
                return &section;
    return nullptr;
}

// Why the profile, which is there, cannot be read: 0 when it can, else the errno (EISDIR for
// something other than a file).
int UnreadableError(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno;
    struct stat info {};
    int error = ::fstat(fd, &info) != 0 ? errno : !S_ISREG(info.st_mode) ? EISDIR : 0;
    ::close(fd);
    return error;
}

// The head of a message about line `line` of the profile, for `program`: "vant: /etc/kest.ini:3: ".
std::string At(const char* program, unsigned line)
{
    return std::string(program) + ": " + ProfileFile() + ":" + std::to_string(line) + ": ";
}

}  // namespace

const std::vector<ProfileSection>& PlatformSections()
{
    static const std::vector<ProfileSection> sections = {
        {"DEVICES", false, {}},
        {"PORTS", false, {}},
        {"SPOOLER", false, {}},
        {"PM_SPOOLER_PRINTER", false, {}},
        {"PM_SPOOLER_QUEUE", false, {}},
    };
    return sections;
}

std::string ProfileProblem(const char* program, const std::vector<ProfileSection>& own)
{
    const std::string path = ProfileFile();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT)
        return "";  // no profile: the built-in settings
    if (int error = UnreadableError(path); error != 0)
        return std::string(program) + ": cannot read " + path + ": " + std::strerror(error) + "\n";

    for (const ProfileLine& line : ProfileOutline()) {
        const ProfileSection* section = FindSection(own, line.app);
        if (line.kind == ProfileLineKind::Section && section == nullptr)
            return At(program, line.line) + "unknown section [" + line.app + "]\n";
        if (section == nullptr)  // a line before the first header (every header was known)
            return At(program, line.line) + "\"" + line.key + "\" stands in no section\n";
        if (line.kind == ProfileLineKind::Section || !section->judged)
            continue;
        if (line.kind == ProfileLineKind::Other)
            return At(program, line.line) + "\"" + line.key + "\" in [" + line.app + "] is no key=value\n";
        bool known = std::any_of(section->keys.begin(), section->keys.end(),
                                 [&](std::string_view key) { return SameName(key, line.key); });
        if (!known)
            return At(program, line.line) + "unknown key " + line.key + "= in [" + line.app + "]\n";
    }
    return "";
}

std::string ProfileNotice(const char* program)
{
    const std::string path = ProfileFile();
    if (::access(path.c_str(), F_OK) != 0)
        return std::string(program) + ": no " + path + ": the built-in settings hold\n";
    return std::string(program) + ": settings read from " + path + "\n";
}
