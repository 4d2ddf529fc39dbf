// Giving up privilege.
#include "platform/privilege.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The user nobody's ids, as the system names it, else the customary 65534.
void Nobody(uid_t& uid, gid_t& gid)
{
    const passwd* nobody = ::getpwnam("nobody");
    uid = nobody != nullptr ? nobody->pw_uid : 65534;
    gid = nobody != nullptr ? nobody->pw_gid : 65534;
}

// The name of user `uid`, else its number.
std::string UserName(uid_t uid)
{
    const passwd* user = ::getpwuid(uid);
    return user != nullptr ? user->pw_name : std::to_string(uid);
}

// `step` failed: the failure's text with errno's.
PrivilegeDrop Failed(const char* step)
{
    PrivilegeDrop drop;
    drop.error = std::string(step) + ": " + std::strerror(errno);
    return drop;
}

}  // namespace

PrivilegeDrop DropPrivilege(const std::string& spool)
{
    if (::geteuid() == 0 || ::getuid() == 0) {
        uid_t uid = 0;
        gid_t gid = 0;
        struct stat folder {};
        if (::stat(spool.c_str(), &folder) == 0 && folder.st_uid != 0) {
            uid = folder.st_uid;
            const passwd* owner = ::getpwuid(uid);
            gid = owner != nullptr ? owner->pw_gid : folder.st_gid;
        } else {
            Nobody(uid, gid);
        }
        // The owner's own group alone: none of root's supplementary groups stays.
        if (::setgroups(1, &gid) != 0)
            return Failed("setgroups");
        if (::setresgid(gid, gid, gid) != 0)
            return Failed("setresgid");
        if (::setresuid(uid, uid, uid) != 0)
            return Failed("setresuid");
    }
    // A process of another user may still hold capabilities (the units give vant the one to
    // bind its port, as an ambient capability): all of them go.
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        return Failed("prctl(PR_CAP_AMBIENT_CLEAR_ALL)");
    // Only a process that holds one asks to lower them: a sandbox may forbid the call itself.
    __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct held[_LINUX_CAPABILITY_U32S_3] {};
    if (::syscall(SYS_capget, &header, held) != 0)
        return Failed("capget");
    const bool holds = std::any_of(std::begin(held), std::end(held), [](const __user_cap_data_struct& set) {
        return set.effective != 0 || set.permitted != 0 || set.inheritable != 0;
    });
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] {};
    if (holds && ::syscall(SYS_capset, &header, none) != 0)
        return Failed("capset");
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return Failed("prctl(PR_SET_NO_NEW_PRIVS)");
    PrivilegeDrop drop;
    drop.done = ::getuid() != 0 && ::geteuid() != 0;
    drop.user = UserName(::geteuid());
    if (!drop.done)
        drop.error = "still root";
    return drop;
}
