// The secure-execution test and the decisions that follow from it.
#include "platform/trusted.h"

#include <pwd.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// The login name of the real user id, or "" when the user database has none.
std::string RealLoginName()
{
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr && entry->pw_name != nullptr ? entry->pw_name : "";
}

}  // namespace

bool RaisedPrivilege()
{
    return ::getauxval(AT_SECURE) != 0;
}

const char* FileVariable(const char* name)
{
    return RaisedPrivilege() ? nullptr : std::getenv(name);
}

TrustedUser DecideUser(const char* program, const char* claimed)
{
    std::string given = claimed != nullptr ? claimed : "";
    if (!RaisedPrivilege() || ::getuid() == 0)
        return {given, ""};
    std::string login = RealLoginName();
    if (login.empty())
        return {"", std::string(program) + ": refused: user id " + std::to_string(::getuid()) +
                        " has no login name\n"};
    if (claimed != nullptr && given != login)
        return {login, std::string(program) + ": refused to act as " + given + ": you are " + login +
                           ", and only root may name another user\n"};
    return {login, ""};
}
