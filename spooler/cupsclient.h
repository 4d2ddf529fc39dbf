// The connection to cupsd, found as every CUPS client finds it (CUPS_SERVER, client.conf, the
// default socket), and the IPP request helpers the CUPS backend and vant's hand-over to CUPS
// share. Each operation opens its own connection and closes it, so a cupsd restarted between
// two calls is simply met again.
#pragma once
#include <memory>
#include <string>

#include "spooler/cupslib.h"

namespace cups {

// A cupsd that neither connects nor answers within this time is taken as down.
constexpr int kTimeoutMs = 10000;

struct HttpClose {
    void operator()(http_t* http) const { Api().httpClose(http); }
};
struct IppDelete {
    void operator()(ipp_t* ipp) const { Api().ippDelete(ipp); }
};
using Http = std::unique_ptr<http_t, HttpClose>;
using Ipp = std::unique_ptr<ipp_t, IppDelete>;

// Connects to cupsd (libcups loaded first); a connection on which cupsd stays silent for
// kTimeoutMs fails. Returns the connection, or null (errno set: ELIBACC when libcups cannot be
// loaded) when cupsd cannot be reached.
Http Connect();

// Connects to the IPP printer at `host`:`port` (libcups loaded first), over TLS when `tls`; a
// connection on which the printer stays silent for `timeoutMs` fails. Returns the connection, or
// null (errno set: ELIBACC when libcups cannot be loaded).
Http ConnectTo(const std::string& host, int port, bool tls, int timeoutMs);

// Makes `user` this thread's CUPS user (the requesting user of what libcups sends) while it
// lives; an empty `user` changes nothing.
class AsUser {
public:
    explicit AsUser(const std::string& user);
    ~AsUser();
    AsUser(const AsUser&) = delete;
    AsUser& operator=(const AsUser&) = delete;

private:
    std::string before_;
    bool changed_;
};

// A new request `op` with the printer (or job) URI "ipp://localhost/<path>" when `path` is not
// empty, and requesting-user-name `user` (the process's CUPS user when empty); only once
// Connect() has given a connection.
Ipp Request(ipp_op_t op, const std::string& path, const std::string& user = "");

// Sends `request` on `http` in the name of `user` (the process's CUPS user when empty) and
// reads the answer. libcups offers cupsd this thread's own credentials only when they are that
// user's, so a request in another user's name is judged by cupsd's policy for that name alone.
// Returns the answer (null when none came); cupsLastError() holds its status.
Ipp Send(http_t* http, Ipp request, const std::string& resource = "/", const std::string& user = "");

}  // namespace cups
