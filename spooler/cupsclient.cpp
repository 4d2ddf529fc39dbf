// The connection to cupsd and the IPP request helpers of the CUPS backend and hand-over.
#include "spooler/cupsclient.h"

namespace cups {

Http Connect()
{
    Http http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kTimeoutMs, nullptr));
    if (http)
        httpSetTimeout(http.get(), kTimeoutMs / 1000.0, nullptr, nullptr);
    return http;
}

AsUser::AsUser(const std::string& user) : before_(cupsUser()), changed_(!user.empty())
{
    if (changed_)
        cupsSetUser(user.c_str());
}

AsUser::~AsUser()
{
    if (changed_)
        cupsSetUser(before_.c_str());
}

Ipp Request(ipp_op_t op, const std::string& path, const std::string& user)
{
    Ipp request(ippNewRequest(op));
    if (!path.empty()) {
        bool job = path.rfind("jobs/", 0) == 0;
        ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, job ? "job-uri" : "printer-uri", nullptr,
                     ("ipp://localhost/" + path).c_str());
    }
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 user.empty() ? cupsUser() : user.c_str());
    return request;
}

Ipp Send(http_t* http, Ipp request, const std::string& resource, const std::string& user)
{
    AsUser as(user);
    return Ipp(cupsDoRequest(http, request.release(), resource.c_str()));
}

}  // namespace cups
