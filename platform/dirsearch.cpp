// Directory search and path qualification.
#include "platform/dirsearch.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <vector>

namespace {

// A search takes a snapshot of its directory: DosFindFirst reads it to the end, keeps the matching
// regular files sorted by name, stores the list under the caller's handle and delivers the first
// entry. DosFindNext then walks that list by its index, so files made or removed later do not
// change the results. DosFindClose drops the list. The table of searches is shared by the whole
// process, so callers on several threads must take turns. DosQPathInfo stands apart from searches
// and works on the path's text.
struct Search {
    std::vector<FILEFINDBUF> matches;
    size_t next = 0;
};

std::map<HDIR, Search>& Searches()
{
    static std::map<HDIR, Search> searches;
    return searches;
}

// Splits `path` at "/" and drops empty, "." and resolved ".." parts. Returns "/"-joined form.
std::string Normalise(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(start, end - start);
        // The parent step is taken on the text, so "/a/b/../c" gives "/a/c" even when b is a
        // symbolic link. At the root there is nothing to remove, and "/../a" gives "/a".
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result;
    for (const auto& part : parts)
        result += "/" + part;
    return result.empty() ? "/" : result;
}

USHORT Deliver(Search& search, FILEFINDBUF* found, USHORT* count)
{
    if (search.next >= search.matches.size()) {
        *count = 0;
        return ERROR_NO_MORE_FILES;
    }
    *found = search.matches[search.next++];
    *count = 1;
    return NO_ERROR;
}

}  // namespace

USHORT DosQPathInfo(const char* path, USHORT level, std::string& fullpath)
{
    if (level != FIL_QUERYFULLNAME || path == nullptr || *path == '\0')
        return ERROR_INVALID_NAME;
    std::string absolute = path;
    if (absolute[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) == nullptr)
            return ERROR_INVALID_NAME;
        absolute = std::string(cwd) + "/" + absolute;
    }
    fullpath = Normalise(absolute);
    return NO_ERROR;
}

USHORT DosFindFirst(const char* pattern, HDIR* handle, USHORT attribute, FILEFINDBUF* found,
                    USHORT* count)
{
    (void)attribute;  // only normal files are ever searched for
    std::string full = pattern;
    size_t slash = full.rfind('/');
    if (full.empty() || full[0] != '/' || slash == std::string::npos)
        return ERROR_PATH_NOT_FOUND;
    // For "/spool/a*" the folder is "/spool" and the leaf "a*"; for "/a*" the folder would be
    // empty, hence the root is put in.
    std::string dir = slash == 0 ? "/" : full.substr(0, slash);
    std::string leaf = full.substr(slash + 1);

    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr)
        return ERROR_PATH_NOT_FOUND;
    Search search;
    while (const dirent* entry = readdir(listing)) {
        if (fnmatch(leaf.c_str(), entry->d_name, FNM_PERIOD) != 0)
            continue;
        struct stat info {};
        std::string name = dir == "/" ? "/" + std::string(entry->d_name) : dir + "/" + entry->d_name;
        // stat follows symbolic links, so a link to a regular file counts as a match. An entry
        // that vanished since it was read is skipped.
        if (stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        FILEFINDBUF match;
        match.cbFile = static_cast<uint64_t>(info.st_size);
        // st_blocks counts units of 512 octets whatever the filesystem's block size, so a sparse
        // file can show less here than in cbFile.
        match.cbFileAlloc = static_cast<uint64_t>(info.st_blocks) * 512;
        match.achName = entry->d_name;
        search.matches.push_back(match);
    }
    closedir(listing);
    std::sort(search.matches.begin(), search.matches.end(),
              [](const FILEFINDBUF& a, const FILEFINDBUF& b) { return a.achName < b.achName; });
    if (search.matches.empty()) {
        *count = 0;
        return ERROR_FILE_NOT_FOUND;
    }
    // The handle is read, not assigned: the caller picks the number, and a new search on a number
    // in use replaces the old one.
    Search& slot = Searches()[*handle] = std::move(search);
    return Deliver(slot, found, count);
}

USHORT DosFindNext(HDIR handle, FILEFINDBUF* found, USHORT* count)
{
    auto it = Searches().find(handle);
    if (it == Searches().end()) {
        *count = 0;
        return ERROR_NO_MORE_FILES;
    }
    return Deliver(it->second, found, count);
}

USHORT DosFindClose(HDIR handle)
{
    Searches().erase(handle);
    return NO_ERROR;
}
