// The server's child processes by role, and the line for one that ended unexpectedly.
#include "server/children.h"

#include <signal.h>

#include <cstring>

#include "server/outofmemory.h"

std::string LostChildReport(Role role, const ChildEnd& end, const std::string& what)
{
    if (end.exited && end.status == 0)
        return "";
    if (!end.exited && end.signal == SIGTERM)
        return "";  // stopped with the server
    std::string how;
    if (!end.exited)
        how = std::string("was ended by signal ") + std::to_string(end.signal) + " (" + strsignal(end.signal) + ")" +
              (end.coreDumped ? ", core dumped" : "");
    else if (end.status == kOutOfMemoryStatus)
        how = "ran out of memory";
    else
        how = "ended with status " + std::to_string(end.status);
    const RoleRow& row = RoleOf(role);
    return std::string("vant: ") + row.subject + what + " " + how + "; " + row.leaves + "\n";
}
