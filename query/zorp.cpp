// zorp: asks a print server to remove jobs from one printer queue in the name of an agent
// (-a, else the user name of the USER variable alone, which is what servers compare with the
// owner of a job), and
// copies the server's report to standard output until the server closes.
// Exit status: 0 after the report, 1 for -? and missing settings, 2 for an unknown server or
// no reserved port, 3 when no socket can be made, 4 when the connection fails (or breaks
// before the server closes it), 5 when the report cannot be written out.
#include <cstdio>
#include <cstdlib>

#include "query/answer.h"
#include "query/connection.h"
#include "query/options.h"
#include "query/request.h"
#include "socket/socket.h"

int main(int argc, char** argv)
{
    auto scanned = getopts(argc, argv, "aps", "zorp");
    if (const ScanEnd* end = std::get_if<ScanEnd>(&scanned))
        return ExitStatus(*end);
    const QueryOptions& options = std::get<QueryOptions>(scanned);
    std::string user;
    if (options.agent.empty()) {
        if (const char* name = std::getenv("USER"); name != nullptr)
            user = name;
        if (user.empty())
            return Missing("No User or Agent was specified!\n");
    }

    sock::Socket s;
    if (int status = OpenServerConnection(options.server, &s); status != kExitDone)
        return status;
    const std::string& agent = options.agent.empty() ? user : options.agent;
    int status = SendRequest(s.get(), ComposeRemoveRequest(options.printer, agent, options.list));
    if (status == kExitDone)
        status = CopyAnswer(s.get(), stdout);
    return status;
}
