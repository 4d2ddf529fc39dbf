// The line reader: a peek at what is waiting, then a receive of the line's own octets, two
// system calls a line where a receive per octet took one per octet.
#include "server/getcommand.h"

#include <sys/socket.h>

#include <span>
#include <string_view>

#include "socket/socket.h"

int GetCommand(int ns, char* line, uint16_t len, char delimiter)
{
    if (len < 2)
        return -1;
    std::span<char> room(line, len - 1u);  // the line's octets; its terminator comes after
    size_t stored = 0;
    while (stored < room.size()) {
        std::span<char> free = room.subspan(stored);
        long seen = sock::recv(ns, free.data(), free.size(), MSG_PEEK);
        if (seen == 0)
            return 0;
        if (seen < 0)
            return -1;
        std::string_view waiting(free.data(), static_cast<size_t>(seen));
        size_t end = waiting.find(delimiter);
        size_t take = end == std::string_view::npos ? waiting.size() : end + 1;
        if (sock::recv(ns, free.data(), take, 0) != static_cast<long>(take))
            return -1;
        stored += take;
        if (end != std::string_view::npos)
            break;
    }
    line[stored] = '\0';
    return static_cast<int>(len - stored);
}
