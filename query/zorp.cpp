// zorp: asks a print server to remove jobs from one printer queue in the name of an agent
// (-a, else the user name of the USER variable alone, which is what servers compare with the
// owner of a job; under raised privilege only the real user's own name), and copies the
// server's report to standard output until the server closes. A "-" among the jobs asks for
// every job of the agent's user.
// Exit status: 0 after the report (or the usage text of --help, or the version), 1 for -?,
// an unknown option and missing settings, 2 for an unknown server or no reserved port, 3 when
// no socket can be made, 4 when the connection fails (or breaks before the server closes it), 5
// when the report cannot be written out.
#include <cstdio>
#include <cstdlib>

#include "platform/trusted.h"
#include "query/answer.h"
#include "query/connection.h"
#include "query/options.h"
#include "query/request.h"
#include "socket/socket.h"

int main(int argc, char** argv)
{
    auto scanned = getopts(argc, argv, "aps-", "zorp");
    if (const ScanEnd* end = std::get_if<ScanEnd>(&scanned))
        return ExitStatus(*end);
    const QueryOptions& options = std::get<QueryOptions>(scanned);
    // The name the caller gives: the agent's user part, else USER. Under raised privilege it
    // must be the real user's own.
    const std::string agentUser = options.agent.substr(0, options.agent.find('@'));
    const char* claimed = !options.agent.empty() ? agentUser.c_str() : std::getenv("USER");
    if (claimed != nullptr && *claimed == '\0')
        claimed = nullptr;
    TrustedUser user = DecideUser("zorp", claimed);
    if (!user.refusal.empty()) {
        std::fputs(user.refusal.c_str(), stderr);
        return kExitUsage;
    }
    const std::string agent = options.agent.empty() ? user.name : options.agent;
    if (agent.empty())
        return Missing("No User or Agent was specified!\n");
    // "-": every job of the agent's user, named by that user (as BSD's lprm asks).
    std::string list = options.list;
    if (options.allOfAgent)
        list += (options.agent.empty() ? user.name : agentUser) + " ";

    sock::Socket s;
    if (int status = OpenServerConnection(options.server, &s); status != kExitDone)
        return status;
    int status = SendRequest(s.Get(), ComposeRemoveRequest(options.printer, agent, list));
    if (status == kExitDone)
        status = CopyAnswer(s.Get(), stdout);
    return status;
}
