// Peers' Debian packages for tests: fetched and unpacked once into the peer cache.
#include "debpackage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "harness.h"

namespace harness {

namespace {

// Two minutes, given to apt-get and to dpkg separately.
constexpr int kFetchMs = 120000;

bool Executable(const std::string& path)
{
    return ::access(path.c_str(), X_OK) == 0;
}

// Returns the path of the first file in `folder` named PACKAGE_...deb, or "".
std::string FetchedDeb(const std::string& folder, const std::string& package)
{
    // The underscore ends the package name, so `cups` matches cups_VERSION_ARCH.deb but not
    // cups-daemon_VERSION_ARCH.deb.
    const std::string prefix = package + "_";
    std::string deb;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.starts_with(prefix) && name.ends_with(".deb"))
                deb = folder + "/" + name;
        }
        ::closedir(dir);
    }
    return deb;
}

}  // namespace

std::string UnpackedPackage(const std::string& package, const std::string& folder,
                            const std::vector<std::string>& programs, std::string& why)
{
    const std::string cache = BinDir() + "/../peers";
    const std::string root = cache + "/" + folder;
    auto unpacked = [&] {
        for (const std::string& program : programs)
            if (!Executable(root + "/" + program))
                return false;
        return true;
    };
    // A filled cache needs neither root, nor the lock, nor a package source.
    if (unpacked())
        return root;
    if (::geteuid() != 0) {
        why = "fetching it needs root";
        return "";
    }
    if (!Executable("/usr/bin/apt-get") || !Executable("/usr/bin/dpkg")) {
        why = "apt-get and dpkg are needed to fetch the package " + package;
        return "";
    }
    ::mkdir(cache.c_str(), 0755);
    // One test process fetches at a time.
    int lock = ::open((cache + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock >= 0)
        ::flock(lock, LOCK_EX);
    RunOptions options;
    // apt-get download writes into its working folder, so this is what puts the package where
    // FetchedDeb looks.
    options.cwd = cache;
    options.timeoutms = kFetchMs;
    // Checked again under the lock, since another test process may have unpacked the package while
    // this one waited.
    if (!unpacked()) {
        // A package file left by an earlier run is unpacked without fetching it again.
        std::string deb = FetchedDeb(cache, package);
        RunResult fetched;
        if (deb.empty()) {
            fetched = Run({"/usr/bin/apt-get", "download", package}, options);
            deb = FetchedDeb(cache, package);
        }
        if (deb.empty())
            why = "apt-get download " + package + " failed: " + fetched.err;
        else
            Run({"/usr/bin/dpkg", "-x", deb, root}, options);
    }
    if (lock >= 0)
        ::close(lock);
    // Success is judged by the programs alone, not by dpkg's result. A reason set by the failed
    // download is kept; the general one is used only when `why` is still empty, so callers pass it
    // in empty.
    if (!unpacked()) {
        if (why.empty())
            why = "the package " + package + " did not unpack";
        return "";
    }
    return root;
}

}  // namespace harness
