// The receive-job exchange.
#include "server/receive.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "server/console.h"
#include "server/getcommand.h"
#include "server/memory.h"
#include "server/parse.h"
#include "server/settings.h"
#include "socket/socket.h"

namespace {

void Reply(int ns, char octet)
{
    sock::send(ns, &octet, 1, 0);
}

// Returns the next token of `text` at SP (strtok_r), or null.
char* NextToken(char* text, char** save)
{
    return strtok_r(text, SP, save);
}

// Room left under `limit` when `used` is taken.
uint64_t Room(uint64_t limit, uint64_t used)
{
    return limit - std::min(limit, used);
}

// Receives one announced file of at most `room` octets into `File`. Returns true when it
// arrived whole and was confirmed, after the replies that go with it; false when the job is
// abandoned.
bool ReceiveFile(int ns, char* operand, FileQueueEntry& File, uint64_t room)
{
    FileAnnouncement file = ReadAnnouncement(operand);
    if (file.tooLarge || (file.valid && file.count > room)) {
        Reply(ns, nospace);
        vant_printf("Print request refused: out of storage space.\n");
        return false;
    }
    if (!file.valid || file.count == 0) {
        Reply(ns, nack);
        return false;
    }
    Reply(ns, ack);
    File.Size = file.count;
    CopyField(File.Name, std::string_view(file.name, file.nameLength));
    if (RecvNBytes(ns, file.count, File) != 0 || RecvAck(ns) != 0) {
        Reply(ns, nack);
        return false;
    }
    Reply(ns, ack);
    return true;
}

}  // namespace

FileAnnouncement ReadAnnouncement(char* operand)
{
    FileAnnouncement file;
    char* save = nullptr;
    const char* count = NextToken(operand, &save);
    const char* name = count != nullptr ? NextToken(nullptr, &save) : nullptr;
    if (count == nullptr || name == nullptr || *count < '0' || *count > '9')
        return file;
    for (const char* digit = count; *digit >= '0' && *digit <= '9'; ++digit) {
        uint64_t value = static_cast<uint64_t>(*digit - '0');
        if (file.count > (UINT64_MAX - value) / 10) {
            file.tooLarge = true;
            return file;
        }
        file.count = file.count * 10 + value;
    }
    file.valid = true;
    file.name = name;
    file.nameLength = std::strlen(name);
    return file;
}

int ReceiveJob(int ns, JobQueueEntry& Job)
{
    const uint64_t limit = MaxJobBytes();
    uint64_t held = 0;     // octets of every file received so far
    uint64_t control = 0;  // octets of the control files among them
    int controlFiles = 0;
    for (;;) {
        char line[kSubcommandLineSize];
        int got = GetCommand(ns, line, kSubcommandLineSize, '\n');
        if (got == 0)
            return 0;
        if (got < 0) {
            vant_printf("Print request aborted.\n");
            return 1;
        }
        switch (line[0]) {
        case 0x01:
            Reply(ns, ack);
            vant_printf("Print request aborted.\n");
            return 1;
        case 0x02: {
            if (++controlFiles > kMaxControlFiles) {
                Reply(ns, nack);
                return 1;
            }
            uint64_t room = std::min(Room(limit, held), Room(kMaxControlFileBytes, control));
            if (!ReceiveFile(ns, line + 1, Job.ControlFile, room))
                return 1;
            held += Job.ControlFile.Size;
            control += Job.ControlFile.Size;
            ParseControlFile(Job);
            break;
        }
        case 0x03:
            if (!ReceiveFile(ns, line + 1, Job.DataFile, Room(limit, held)))
                return 1;
            held += Job.DataFile.Size;
            break;
        default:
            Reply(ns, nack);
            return 1;
        }
    }
}

int RecvNBytes(int ns, uint64_t size, FileQueueEntry& File)
{
    std::array<char, kReceiveBufferSize> buffer;
    long got = 0;
    do {
        size_t ask = static_cast<size_t>(std::min<uint64_t>(size, buffer.size()));
        got = sock::recv(ns, buffer.data(), ask, 0);
        if (got > 0) {
            File.Chain.append(std::string_view(buffer.data(), static_cast<size_t>(got)));
            size -= static_cast<uint64_t>(got);
        }
    } while (got > 0 && size > 0);
    return got > 0 ? 0 : 1;
}

int RecvAck(int ns)
{
    char octet = 1;
    return sock::recv(ns, &octet, 1, 0) == 1 && octet == ack ? 0 : 1;
}
