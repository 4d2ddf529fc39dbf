// libcups, loaded by the first CUPS operation rather than with the program: a process that
// never talks to cupsd (a vant whose printers are its own devices, and each of its workers and
// printers) starts and forks without libcups and the thirty libraries it brings along.
#pragma once
#include <cups/cups.h>

#include <string>

namespace cups {

// The libcups entry points the CUPS backend, vant's hand-over to CUPS queues and its IPP printers
// call.
#define KEST_CUPS_ENTRY_POINTS(X)                                                                          \
    X(cupsDoRequest) X(cupsEncryption) X(cupsFinishDocument) X(cupsFreeJobs) X(cupsGetJobs2)               \
    X(cupsGetResponse) X(cupsSendRequest) X(ippAddInteger) X(cupsLastError) X(cupsLastErrorString) X(cupsServer) X(cupsSetUser) X(cupsStartDocument) X(cupsUser)  \
    X(cupsWriteRequestData) X(httpClose) X(httpConnect2) X(httpSetTimeout) X(ippAddBoolean)                \
    X(ippAddString) X(ippAddStrings) X(ippDelete) X(ippFindAttribute) X(ippFirstAttribute)                 \
    X(ippGetBoolean) X(ippGetGroupTag) X(ippGetInteger) X(ippGetName) X(ippGetString) X(ippNextAttribute)  \
    X(ippNewRequest) X(ippPort)

// Each entry point, of the type libcups declares it with.
struct Library {
#define KEST_CUPS_FIELD(name) decltype(&::name) name = nullptr;
    KEST_CUPS_ENTRY_POINTS(KEST_CUPS_FIELD)
#undef KEST_CUPS_FIELD
};

// libcups.so.2, loaded by the first call in this process. Returns its entry points, or null
// when it cannot be loaded (LoadError() says why).
const Library* Loaded();

// Why libcups could not be loaded. Returns it, "" when it was.
const std::string& LoadError();

// The entry points of the libcups that Connect() used: valid only once Connect() has given a
// connection in this process. Returns them.
const Library& Api();

}  // namespace cups
