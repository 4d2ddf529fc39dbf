// glim: asks a print server for the state of one printer queue, in the short form or with -l
// the long one, and copies the server's report to standard output until the server closes.
// Exit status: 0 after the report (or the usage text of --help, or the version), 1 for -?,
// an unknown option and missing settings, 2 for an unknown server or no reserved port, 3 when
// no socket can be made, 4 when the connection fails (or breaks before the server closes it), 5
// when the report cannot be written out.
#include <cstdio>

#include "query/answer.h"
#include "query/connection.h"
#include "query/options.h"
#include "query/request.h"
#include "socket/socket.h"

int main(int argc, char** argv)
{
    auto scanned = getopts(argc, argv, "lps", "glim");
    if (const ScanEnd* end = std::get_if<ScanEnd>(&scanned))
        return ExitStatus(*end);
    const QueryOptions& options = std::get<QueryOptions>(scanned);

    sock::Socket s;
    if (int status = OpenServerConnection(options.server, &s); status != kExitDone)
        return status;
    int status = SendRequest(s.Get(), ComposeQueueRequest(options.longForm, options.printer, options.list));
    if (status == kExitDone)
        status = CopyAnswer(s.Get(), stdout);
    return status;
}
