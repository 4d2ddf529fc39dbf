// Fuzz target: what a client of the status page sends. The input is first taken as client text
// and made HTML and JSON (server/webtext), which must hold no markup, no control character and
// only well-formed UTF-8; then it is sent as a whole connection's request to the status page's
// HTTP server (libmicrohttpd with the server's handler, StatusHttp, over a socket pair handed to
// it as a loopback client), whose answer must be an HTTP reply, or nothing.
#include <netinet/in.h>
#include <sys/time.h>

#include <cstdlib>
#include <string>

#include "common/utf8.h"
#include "fuzz/support.h"
#include "server/statusserver.h"
#include "server/webtext.h"

namespace {

// Aborts unless `text` is well-formed UTF-8 without C0, DEL or C1 controls.
void CheckText(const std::string& text)
{
    const auto* octets = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t at = 0; at < text.size();) {
        uint32_t code = octets[at];
        size_t length = code >= 0x80 ? Utf8Sequence(octets + at, text.size() - at, code) : 1;
        if (length == 0 || code < 0x20 || (code >= 0x7F && code <= 0x9F))
            std::abort();
        at += length;
    }
}

// The page's server, made once: a machine with two printers and an empty queue.
StatusHttp& Server()
{
    static fuzzsupport::Machine machine("[DEVICES]\nLPT1=out/lpt1.prn\nLPT2=cups:office\n[SPOOLER]\nDirectory=spool\n",
                                        {"out", "spool"});
    static StatusHttp http(-1, ServerSettings {}, false);
    if (!http.Started())
        std::abort();
    return http;
}

// Reads what `fd` receives until the peer closes, at most 5 s a read. Returns it.
std::string ReadAll(int fd)
{
    const timeval limit {5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string all;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        all.append(buffer, static_cast<size_t>(got));
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input = fuzzsupport::Bytes(data, size);
    const std::string html = HtmlText(input);
    const std::string json = JsonString(input);
    CheckText(html);
    CheckText(json);
    if (html.find_first_of("<>\"'") != std::string::npos || json.find_first_of("<>&") != std::string::npos)
        std::abort();

    StatusHttp& http = Server();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    sockaddr_in loopback {};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!http.AddConnection(pair[1], reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback)) {
        ::close(pair[0]);
        return 0;
    }
    fuzzsupport::SendAll(pair[0], input);
    ::shutdown(pair[0], SHUT_WR);
    const std::string reply = ReadAll(pair[0]);
    ::close(pair[0]);
    if (!reply.empty() && !reply.starts_with("HTTP/1."))
        std::abort();
    return 0;
}
