// BSD's lpd for tests: fetched and unpacked once into the peer cache, started in namespaces of
// its own with a private configuration.
#include "bsdlpd.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "debpackage.h"

namespace harness {

namespace {

// How often, and how long each time, the held queue's printer is asked to start.
constexpr int kStartAttempts = 5;
constexpr int kStartWaitMs = 5000;

// Gives `path` to the user daemon and the group lp, as BSD's lpd wants its spool. Returns
// nothing.
void GiveToDaemon(const std::string& path, mode_t mode)
{
    const passwd* daemon = ::getpwnam("daemon");
    const group* lp = ::getgrnam("lp");
    (void)!::chown(path.c_str(), daemon != nullptr ? daemon->pw_uid : 1, lp != nullptr ? lp->gr_gid : 7);
    ::chmod(path.c_str(), mode);
}

// Makes this process's mount namespace its own (once), with a copy of /etc in `etc` over /etc,
// an empty /run and no way to the machine's system log. Returns "" or why it could not.
std::string PrivateMounts(const std::string& etc)
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("a mount namespace: ") + std::strerror(errno);
    if (::mount(etc.c_str(), "/etc", nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return std::string("the copy of /etc: ") + std::strerror(errno);
    if (::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
        return std::string("an empty /run: ") + std::strerror(errno);
    struct stat st {};
    if (::lstat("/dev/log", &st) == 0 && !S_ISLNK(st.st_mode))
        ::mount("/dev/null", "/dev/log", nullptr, MS_BIND, nullptr);
    return "";
}

}  // namespace

std::string BsdLpdRoot(std::string& why)
{
    return UnpackedPackage("lpr", "root", {"usr/sbin/lpd", "usr/sbin/lpc"}, why);
}

BsdLpdServer::BsdLpdServer(const std::string& root_, bool held) : root(root_)
{
    const std::string spool = Spool();
    ::mkdir(spool.c_str(), 0775);
    GiveToDaemon(spool, 0775);
    dir.Write("printed", "");
    ::chmod(Output().c_str(), 0666);
    if (held) {
        // Printing disabled, as lpc stop leaves it: the lock file's owner-execute bit.
        dir.Write("spool/lock", "");
        GiveToDaemon(spool + "/lock", 0760);
    }

    const std::string etc = dir.Path("etc");
    Run({"/bin/cp", "-a", "/etc", etc});
    dir.Write("etc/printcap", "lp|LPT1:\\\n\t:lp=" + Output() + ":sd=" + spool + ":sh:mx#0:\n");
    dir.Write("etc/hosts.lpd", "127.0.0.1\nlocalhost\n::1\nip6-localhost\n");
    std::ofstream(dir.Path("etc/hosts"), std::ios::app) << "::1 ip6-localhost\n";
    error = PrivateMounts(etc);
    if (!error.empty())
        return;
    Start();
}

BsdLpdServer::~BsdLpdServer()
{
    lpd_.reset();
    ::umount2("/etc", MNT_DETACH);
    ::umount2("/run", MNT_DETACH);
}

std::vector<std::string> BsdLpdServer::Spooled(const std::string& prefix) const
{
    std::vector<std::string> names;
    if (DIR* folder = ::opendir(Spool().c_str())) {
        while (dirent* entry = ::readdir(folder))
            if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
                names.push_back(entry->d_name);
        ::closedir(folder);
    }
    std::sort(names.begin(), names.end());
    return names;
}

RunResult BsdLpdServer::Release()
{
    // lpd tries to print after each job it receives and gives up, holding the queue's lock a
    // moment, when printing is disabled: the last such try is waited for.
    const std::string lockPath = Spool() + "/lock";
    int lock = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (lock >= 0) {
        WaitUntil([&] { return ::flock(lock, LOCK_EX | LOCK_NB) == 0; });
        ::close(lock);
    }
    // Printing enabled (what lpc start does to the lock file), then lpd started afresh on the
    // same spool: at its start it sets a printer to work on every queue that holds jobs. (Asked
    // through lpc instead, the running lpd now and then never started the printer, while other
    // tests ran beside it; it tells why only to syslog.) A printer that starts writes its process
    // id into the lock file; lpd is started again, a few times, until one does.
    ::chmod(lockPath.c_str(), 0660);
    RunResult released;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        Start();
        released = Lpq();
        if (WaitUntil([&] { return !dir.Read("spool/lock").empty() || Spooled("cf").empty(); }, kStartWaitMs))
            break;
    }
    return released;
}

void BsdLpdServer::Start()
{
    // The process namespace ends with its first process (sleep), and every process lpd
    // started with it. lpd makes its socket for local requests at /dev/printer, replacing
    // whatever is there: a /dev of its own keeps it apart from the machine's and from every
    // other test's lpd.
    const std::string script = "mount -t tmpfs -o mode=0755 tmpfs /dev && mknod -m 666 /dev/null c 1 3 && " + root +
                               "/usr/sbin/lpd && exec sleep 100000";
    lpd_.reset();
    lpd_ = std::make_unique<Process>(std::vector<std::string> {"/usr/bin/unshare", "--mount", "--pid", "--fork",
                                                               "--kill-child", "/bin/sh", "-c", script});
    if (!WaitForListener(515))
        error = "lpd does not listen on 515: " + lpd_->ErrSoFar();
}

RunResult BsdLpdServer::Lpq()
{
    return Run({root + "/usr/bin/lpq", "-Plp"});
}

}  // namespace harness
