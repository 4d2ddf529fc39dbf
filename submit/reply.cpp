// Reading and explaining one reply of the print server.
#include <cctype>
#include <cstring>

#include "socket/socket.h"
#include "submit/submit.h"

namespace {

// Whether the reply carries text: at least two octets, and every octet from the second one to
// the first zero octet (or the end) printable or white space.
bool oktoprint(const char* buf, size_t len)
{
    if (len < 2)
        return false;
    for (size_t i = 1; i < len && buf[i] != '\0'; ++i) {
        unsigned char c = static_cast<unsigned char>(buf[i]);
        if (!((c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'))
            return false;
    }
    return true;
}

}  // namespace

int recv_reply(int s, char* buf, size_t len, Console& console)
{
    long got = sock::recv(s, buf, len, 0);
    if (got < 0) {
        console.Printf("Unable to receive response: \n");
        return 1;
    }
    if (got == 0) {
        console.Printf("Server closed connection prematurely\n");
        return 1;
    }
    size_t n = static_cast<size_t>(got);
    if (buf[0] == '\0')
        return 0;

    bool hasText = oktoprint(buf, n);
    const char* text = buf + 1;
    size_t textLength = n - 1;
    console.Printf("Server Error\n");
    switch (buf[0]) {
    case 1:
        console.Printf(": Server cannot open or write to printer");
        break;
    case 2:
        console.Printf(": Out of storage space");
        break;
    default:
        if (std::isprint(static_cast<unsigned char>(buf[0])) && hasText) {
            text = buf;
            textLength = n;
        } else {
            console.Printf(": Unknown error: %d\n", static_cast<int>(static_cast<signed char>(buf[0])));
            return 1;
        }
    }
    if (hasText) {
        size_t shown = strnlen(text, textLength);
        console.Printf(": %.*s", static_cast<int>(shown), text);
        if (shown == 0 || text[shown - 1] != '\n')
            console.Printf("\n");
    } else {
        console.Printf("\n");
    }
    return 1;
}
