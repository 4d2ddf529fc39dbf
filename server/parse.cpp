// The control file's lines into the job record.
#include "server/parse.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "common/controlfile.h"
#include "server/console.h"
#include "server/memory.h"

namespace {

// Copies `value` into the field `field` of `size` octets, cut to size - 1, terminated.
void SetField(char* field, size_t size, std::string_view value)
{
    size_t copied = std::min(value.size(), size - 1);
    std::memcpy(field, value.data(), copied);
    field[copied] = '\0';
}

template <size_t N>
void SetField(char (&field)[N], std::string_view value)
{
    SetField(field, N, value);
}

}  // namespace

void ParseControlFile(JobQueueEntry* Job)
{
    if (Job->ControlFile.List == nullptr)
        return;
    const uint64_t length = ChainLength(Job->ControlFile);
    auto* text = static_cast<char*>(MyMalloc(length + 1));
    uint64_t at = 0;
    WriteChain(Job->ControlFile, [&](const char* block, uint16_t count) {
        std::memcpy(text + at, block, count);
        at += count;
        return true;
    });
    text[length] = '\0';

    for (const ControlLine& line : SplitControlFile(std::string_view(text, length))) {
        switch (line.letter) {
        case 'H':
            SetField(Job->Host, line.value);
            break;
        case 'P':
            SetField(Job->User, line.value);
            break;
        case 'N':
            SetField(Job->FileName, line.value);
            break;
        case 'L':
            SetField(Job->Banner.User, line.value);
            break;
        case 'C':
            SetField(Job->Banner.Class, line.value);
            break;
        case 'J':
            SetField(Job->Banner.JobName, line.value);
            break;
        case 'l':
            Job->Flags |= kLiteralFlag;
            SetField(Job->DataFile.Name, line.value);
            break;
        case 'f':
            SetField(Job->DataFile.Name, line.value);
            break;
        default:
            break;
        }
    }
    MyFree(text);

    vant_printf("Print request from %s@%s for file %s received.\n", Job->User, Job->Host,
                Job->FileName[0] != '\0' ? Job->FileName : "<untitled>");
}
