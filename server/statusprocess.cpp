// The stand-alone server's status child: forked in the role Status, it runs the status page's
// own program (vant-status) on the listening socket, so that the server itself never maps the
// HTTP library and what it loads.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "server/children.h"
#include "server/messages.h"
#include "server/statusserver.h"
#include "server/workerslots.h"

namespace {

// The status page's program, by its file name.
constexpr const char* kStatusProgram = "vant-status";

// Where the status page's program is: beside this program (as in the build tree), else in the
// suite's private folder beside it (as installed). Returns its path.
std::string StatusProgram()
{
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
    const std::filesystem::path beside = folder / kStatusProgram;
    if (::access(beside.c_str(), X_OK) == 0)
        return beside;
    return (folder / KEST_PRIVATE_LIBDIR / kStatusProgram).lexically_normal();
}

// Moves `fd` onto `target`, open across the program's start. Returns false when it could not.
bool MoveOnto(int fd, int target)
{
    return fd >= 0 && ::dup2(fd, target) == target;
}

}  // namespace

int RunStatusProgram(const char* option, int listening, int slots)
{
    const std::string program = StatusProgram();
    bool ready = true;
    if (listening >= 0) {
        // Out of the way of the targets first, so neither move overwrites the other.
        const int socket = ::fcntl(listening, F_DUPFD_CLOEXEC, kStatusSlotsFd + 1);
        const int table = ::fcntl(slots, F_DUPFD_CLOEXEC, kStatusSlotsFd + 1);
        ready = MoveOnto(socket, kStatusListeningFd) && MoveOnto(table, kStatusSlotsFd);
    }
    if (ready) {
        char* const argv[] = {const_cast<char*>(kStatusProgram), const_cast<char*>(option), nullptr};
        ::execv(program.c_str(), argv);
    }
    vant_log(LogPriority::Error, "vant: the status page is not served: %s cannot be run: %s\n", program.c_str(),
             std::strerror(errno));
    return 1;
}

void StatusProcess::StartIfDue()
{
    if (listening_ < 0 || pid_ >= 0 || std::chrono::steady_clock::now() < startAt_)
        return;
    const int listening = listening_;
    const int slots = WorkerSlotsDescriptor();  // the server's table, made before the child
    pid_ = StartChild(RoleOf(Role::Status).child, [&] { return RunStatusProgram(kStatusChildOption, listening, slots); });
    if (pid_ < 0)
        startAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStatusRestartMs);
}

bool StatusProcess::TakeEnd(const ChildEnd& end)
{
    if (pid_ < 0 || end.pid != pid_)
        return false;
    pid_ = -1;
    const std::string report = LostChildReport(Role::Status, end);
    if (!report.empty())
        vant_log(LogPriority::Error, "%s", report.c_str());
    startAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStatusRestartMs);
    return true;
}

void StatusProcess::Stop(std::chrono::steady_clock::time_point deadline)
{
    if (pid_ < 0)
        return;
    SignalChild(pid_, SIGTERM);
    EndChildrenBy({pid_}, deadline);
    pid_ = -1;
}
