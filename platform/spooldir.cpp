// The spooler directory and the making of folders.
#include "platform/spooldir.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/profile.h"

// Looks the spooler directory up in the profile at each call, so a changed profile takes effect
// without a restart, and separately creates a folder path one parent at a time.
std::string SpoolDirectory()
{
    auto dir = ProfileValue("SPOOLER", "Directory");
    if (!dir || dir->empty())
        return kDefaultSpoolDirectory;
    std::string path = ProfilePath(*dir);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool MakeDirectories(const std::string& path, mode_t mode)
{
    // For "/a/b" this makes "/a", then "/a/b"; starting at 1 keeps the leading "/" from giving an
    // empty name.
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/')
            continue;
        std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}
