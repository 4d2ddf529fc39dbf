// kest: sends files to a print server, one job per file, expanding wildcard patterns and
// repeating failed attempts by their retry class. Exits 0 when every pattern matched and every
// file was sent, 2 when any was not, 1 for option and setting errors.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dirsearch.h"
#include "platform/kernel.h"
#include "submit/jobnumbers.h"
#include "submit/options.h"
#include "submit/ports.h"
#include "submit/sendfile.h"
#include "submit/settings.h"
#include "submit/submit.h"

namespace {

void Announce(const std::string& name)
{
    std::printf("\nPrinting %s:\n", name.c_str());
    std::fflush(stdout);
}

// What every job of the run shares: the settings, the job numbers, the console.
struct Run {
    const SubmitSettings& settings;
    SubmitState state;
    StandardOutputConsole console;
};

// One attempt at sending file `path` as job `name`; a process whose printer service is unknown
// ends here, as nothing can be sent.
uint16_t SendOnce(Run& run, const std::string& path, const std::string& name, uint64_t count)
{
    FileSource source(path, name);
    uint16_t rc = kest(run.settings, run.state, source, run.console, name.c_str(), count);
    if (rc == KEST_UNKNOWN_SERVICE)
        std::exit(kUnknownServiceExit);
    return rc;
}

// Sends one found file, repeating as its status allows. Returns true when it was sent.
bool SendFound(Run& run, const std::string& path, const FILEFINDBUF& found)
{
    const uint16_t retries = run.settings.retries;
    const uint32_t delay = run.settings.delay;
    const std::string& name = found.achName;
    Announce(name);
    if (found.cbFile == 0) {
        std::fprintf(stderr, "File %s is empty: nothing was sent.\n", name.c_str());
        return false;
    }
    uint16_t rc = SendOnce(run, path, name, found.cbFile);
    int i = 0;
    while (RetryClass(rc) == 3 || (RetryClass(rc) == 2 && i < retries)) {
        DosSleep(RetryClass(rc) == 3 ? std::max(delay, kMinimumUnlimitedPause) : delay);
        Announce(name);
        rc = SendOnce(run, path, name, found.cbFile);
        switch (RetryClass(rc)) {
        case 1:
            std::fprintf(stderr, "Unable to send file %s\n", name.c_str());
            break;
        case 2:
            if (++i == retries)
                std::fprintf(stderr, "Unable to send file %s after %d tries!\n", name.c_str(), i + 1);
            break;
        default:
            break;
        }
    }
    return RetryClass(rc) == 0;
}

// Sends every file that `pattern` names. Returns true when it matched and all were sent.
bool SendPattern(Run& run, const std::string& pattern)
{
    std::string fullPath;
    HDIR dirHandle = HDIR_SYSTEM;
    USHORT searchCount = 1;
    FILEFINDBUF found;
    if (DosQPathInfo(pattern.c_str(), FIL_QUERYFULLNAME, fullPath) != 0 ||
        DosFindFirst(fullPath.c_str(), &dirHandle, FILE_NORMAL, &found, &searchCount) != 0 ||
        searchCount == 0) {
        std::fprintf(stderr, "File not found: %s\n", pattern.c_str());
        return false;
    }
    const std::string directory = fullPath.substr(0, fullPath.rfind('/') + 1);
    bool allSent = true;
    do
        allSent = SendFound(run, directory + found.achName, found) && allSent;
    while (DosFindNext(dirHandle, &found, &searchCount) == 0 && searchCount != 0);
    DosFindClose(dirHandle);
    return allSent;
}

}  // namespace

int main(int argc, char** argv)
{
    SubmitOptions options;
    if (ScanEnd end = getopts(argc, argv, options, "kest"); end != ScanEnd::Run)
        return ExitStatus(end);
    if (!ReadClientPorts("kest", options.settings))
        return 1;
    ReadJobNumberFile(options.settings);
    options.settings.quiet = options.nflag;
    Run run {options.settings, {}, {}};
    const std::string& files = options.files;

    bool allSent = true;
    size_t start = 0;
    while (start < files.size()) {
        size_t end = files.find(';', start);
        allSent = SendPattern(run, files.substr(start, end - start)) && allSent;
        start = end + 1;
    }
    std::fflush(stdout);
    return allSent ? 0 : 2;
}
