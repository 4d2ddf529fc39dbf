// The connection to cupsd and the IPP request helpers of the CUPS backend and hand-over.
#include "spooler/cupsclient.h"

namespace cups {

Http Connect()
{
    return Http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kTimeoutMs, nullptr));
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
    // The CUPS user is kept per thread: set it for this exchange and put the old one back.
    std::string before = cupsUser();
    if (!user.empty())
        cupsSetUser(user.c_str());
    Ipp answer(cupsDoRequest(http, request.release(), resource.c_str()));
    if (!user.empty())
        cupsSetUser(before.c_str());
    return answer;
}

std::string Text(ipp_t* answer, const char* name)
{
    ipp_attribute_t* attr = ippFindAttribute(answer, name, IPP_TAG_ZERO);
    const char* text = attr != nullptr ? ippGetString(attr, 0, nullptr) : nullptr;
    return text != nullptr ? text : "";
}

}  // namespace cups
