// Captured jobs and the files that hold them.
#include "monitor/jobs.h"

#include <cctype>
#include <cstring>
#include <span>

int16_t MatchIdent(KestListEntry* Entry, void* Mdata)
{
    return JobOf(Entry)->Ident == *static_cast<const uint8_t*>(Mdata);
}

JobPtr NewJob(uint16_t retries)
{
    auto node = std::make_unique<KestListEntry>();
    node->Data.Retries = retries;
    return node;
}

void copydata(KestQueueEntry* Entry, const uint8_t* data, uint16_t count)
{
    // Size grows only after a successful append, so octets that could not be stored are not
    // counted.
    if (Entry->file.Append(std::span(data, count)))
        Entry->Size.fetch_add(count, std::memory_order_relaxed);
}

void TextCopyData(KestQueueEntry* Entry, const uint8_t* data, uint16_t count)
{
    // The test below reads data[0], which an empty packet does not have.
    if (count == 0)
        return;
    // A CR stored last and an LF arriving first make one LF.
    if (data[0] == '\n' && Entry->file.Last() == '\r') {
        // One octet replaces another, so Size stays as it is; a packet of just this LF leaves
        // count at 0 and skips the loop.
        Entry->file.ReplaceLast('\n');
        ++data;
        --count;
    }
    while (count != 0) {
        const uint8_t* end = data + count;
        const uint8_t* cr = data;
        // Steps over each CR that a different octet follows; such a CR is kept as data.
        while ((cr = static_cast<const uint8_t*>(std::memchr(cr, '\r', static_cast<size_t>(end - cr)))) != nullptr &&
               cr + 1 < end && cr[1] != '\n')
            ++cr;
        // A CR in last place is stored too, so that the next call can find it through Last().
        if (cr == nullptr || cr + 1 >= end) {
            copydata(Entry, data, count);
            return;
        }
        // Store what comes before the CR; the LF begins the next piece.
        auto before = static_cast<uint16_t>(cr - data);
        // With "a\r\nb", before is 1: "a" is stored, count drops from 4 to 2, and "\nb" goes out
        // on the next pass.
        copydata(Entry, data, before);
        data = cr + 1;
        count = static_cast<uint16_t>(count - before - 1);
    }
}

bool SetJobName(KestQueueEntry* Entry, const char* name)
{
    if (name == nullptr || *name == '\0' || Entry->JobName.load() != nullptr)
        return false;
    size_t len = std::strlen(name);
    char* copy = new char[len + 1];
    std::memcpy(copy, name, len + 1);
    // The release store pairs with the acquire load in ShownName, so a thread that sees the
    // pointer also sees the copied characters.
    Entry->JobName.store(copy, std::memory_order_release);
    return true;
}

const char* ShownName(const KestQueueEntry* Entry)
{
    const char* name = Entry->JobName.load(std::memory_order_acquire);
    return name != nullptr ? name : Entry->CapturedName.c_str();
}

std::string CaptureName(const char* device, uint16_t ident)
{
    std::string port = device;
    // Without a separator, npos + 1 wraps to 0 and nothing is erased.
    port.erase(0, port.find_last_of("\\/") + 1);
    for (char& c : port)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return port + "-job" + std::to_string(ident);
}
