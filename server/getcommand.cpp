// The line reader.
#include "server/getcommand.h"

#include "socket/socket.h"

int GetCommand(int ns, char* line, uint16_t len, char delimiter)
{
    if (len < 2)
        return -1;
    char* at = line;
    for (;;) {
        long got = sock::recv(ns, at, 1, 0);
        if (got == 0)
            return 0;
        if (got != 1)
            return -1;
        --len;
        if (*at == delimiter) {
            ++at;
            break;
        }
        if (len <= 1) {
            ++at;
            break;
        }
        ++at;
    }
    *at = '\0';
    return len;
}
