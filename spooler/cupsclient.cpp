// The connection to cupsd and the IPP request helpers of the CUPS backend and hand-over.
#include "spooler/cupsclient.h"

#include <cerrno>

namespace cups {

Http Connect()
{
    const Library* lib = Loaded();
    if (lib == nullptr) {
        errno = ELIBACC;
        return nullptr;
    }
    Http http(lib->httpConnect2(lib->cupsServer(), lib->ippPort(), nullptr, AF_UNSPEC, lib->cupsEncryption(), 1,
                                kTimeoutMs, nullptr));
    // httpConnect2 counts its limit in milliseconds and applies it to connecting; httpSetTimeout
    // counts seconds, so 10000 becomes 10.0, and governs the exchanges that follow.
    if (http)
        lib->httpSetTimeout(http.get(), kTimeoutMs / 1000.0, nullptr, nullptr);
    return http;
}

Http ConnectTo(const std::string& host, int port, bool tls, int timeoutMs)
{
    const Library* lib = Loaded();
    if (lib == nullptr) {
        errno = ELIBACC;
        return nullptr;
    }
    Http http(lib->httpConnect2(host.c_str(), port, nullptr, AF_UNSPEC,
                                tls ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_IF_REQUESTED, 1, timeoutMs, nullptr));
    if (http)
        lib->httpSetTimeout(http.get(), timeoutMs / 1000.0, nullptr, nullptr);
    return http;
}

AsUser::AsUser(const std::string& user) : changed_(!user.empty() && Loaded() != nullptr)
{
    if (changed_) {
        // The name is copied into a string before cupsSetUser runs, because cupsUser returns a
        // pointer into libcups' own per-thread storage, which the new name overwrites.
        before_ = Api().cupsUser();
        Api().cupsSetUser(user.c_str());
    }
}

AsUser::~AsUser()
{
    if (changed_)
        Api().cupsSetUser(before_.c_str());
}

Ipp Request(ipp_op_t op, const std::string& path, const std::string& user)
{
    Ipp request(Api().ippNewRequest(op));
    if (!path.empty()) {
        // A path such as jobs/17 is sent as job-uri, one with another beginning as printer-uri.
        bool job = path.rfind("jobs/", 0) == 0;
        Api().ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, job ? "job-uri" : "printer-uri", nullptr,
                     ("ipp://localhost/" + path).c_str());
    }
    Api().ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                       user.empty() ? Api().cupsUser() : user.c_str());
    return request;
}

Ipp Send(http_t* http, Ipp request, const std::string& resource, const std::string& user)
{
    AsUser as(user);
    // cupsDoRequest frees the request itself, whether or not an answer comes, so ownership is
    // released here; keeping it would free it twice. The earlier user is put back when `as` goes
    // out of scope, after the exchange.
    return Ipp(Api().cupsDoRequest(http, request.release(), resource.c_str()));
}

}  // namespace cups
