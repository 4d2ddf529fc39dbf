// The table of all queues, the queue of a destination, and what the reports share.
#include "server/queues.h"

#include <strings.h>

#include <cstring>

#include "common/textformat.h"
#include "socket/socket.h"

void MyFreeDeleter::operator()(BYTE* block) const
{
    MyFree(block);
}

namespace {

int StalledSocket = -1;  // the socket of this report whose send failed, -1 for none

}  // namespace

void StartReport()
{
    StalledSocket = -1;
}

void SendText(int s, const std::string& text)
{
    if (s == StalledSocket)
        return;
    if (sock::send(s, text.data(), text.size(), 0) != static_cast<long>(text.size()))
        StalledSocket = s;
}

const char* JobStatusWord(USHORT fsStatus)
{
    static const struct {
        USHORT bit;
        const char* word;
    } words[] = {
        {PRJ_COMPLETE, "Complete"},       {PRJ_INTERV, "Interv"},          {PRJ_ERROR, "Error"},
        {PRJ_DESTOFFLINE, "Destoffline"}, {PRJ_DESTPAUSED, "Destpaused"},  {PRJ_NOTIFY, "Notify"},
        {PRJ_DESTNOPAPER, "Destnopaper"}, {PRJ_DESTFORMCHG, "Destformchg"}, {PRJ_DESTCRTCHG, "Destcrtchg"},
        {PRJ_DESTPENCHG, "Destpenchg"},   {PRJ_DELETED, "Deleted"},
    };
    for (const auto& entry : words)
        if (fsStatus & entry.bit)
            return entry.word;
    return "Unknown";
}

const char* QueueStatusWord(USHORT fsStatus)
{
    if (fsStatus & PRQ_PAUSED)
        return "Paused";
    if (fsStatus & PRQ_PENDING)
        return "Pending";
    return "Idle";
}

const char* DocumentColumn(const char* pszDocument)
{
    return pszDocument != nullptr && *pszDocument != '\0' ? pszDocument : "<untitled>";
}

const char* TextColumn(const char* text)
{
    return text != nullptr ? text : "";
}

InfoBuffer QueueNames(USHORT& count)
{
    USHORT returned = 0;
    USHORT total = 0;
    MyDosPrintQEnum(nullptr, 0, nullptr, 0, &returned, &total);
    size_t size = size_t {PRQINFO0_SIZE} * total;
    // The size goes to the spooler as 16 bits: list no more names than that can describe.
    if (size > 0xFFFF)
        size = 0xFFFF - 0xFFFF % PRQINFO0_SIZE;
    InfoBuffer names(static_cast<BYTE*>(MyMalloc(size == 0 ? 1 : size)));
    returned = 0;
    if (MyDosPrintQEnum(nullptr, 0, names.get(), static_cast<USHORT>(size), &returned, &total) != NO_ERROR)
        return nullptr;
    count = static_cast<USHORT>(std::min<size_t>(returned, size / PRQINFO0_SIZE));
    return names;
}

// The header lines of the table of all queues.
#define QUEUE_HEAD "%10s\t%5s\t%8s\t%10s\t%8s\n"
namespace {

// Queue name `i` of a level-0 list. Returns it (never longer than the record).
std::string QueueName(const BYTE* names, USHORT i)
{
    const char* record = reinterpret_cast<const char*>(names) + size_t {PRQINFO0_SIZE} * i;
    return std::string(record, strnlen(record, PRQINFO0_SIZE));
}

}  // namespace

void sendqueues(int16_t s)
{
    USHORT count = 0;
    InfoBuffer names = QueueNames(count);
    if (!names)
        return;
    SendText(s, "\n\n" + FormatText(QUEUE_HEAD, "Queue Name", "Jobs", "Printer", "Driver", "Status") +
                    FormatText(QUEUE_HEAD, "----------", "----", "-------", "------", "------"));
    for (USHORT i = 0; i < count; ++i) {
        std::string name = QueueName(names.get(), i);
        InfoBuffer info = FetchInfo(sizeof(_PRQINFO3), [&](BYTE* buf, USHORT cb, USHORT* needed) {
            return MyDosPrintQGetInfo(nullptr, name.c_str(), 3, buf, cb, needed);
        });
        if (!info)
            continue;
        const auto* queue = reinterpret_cast<const _PRQINFO3*>(info.get());
        SendText(s, FormatText("%10s\t%5u\t%8s\t%10.10s\t%8s\n", TextColumn(queue->pszName), queue->cJobs,
                               TextColumn(queue->pszPrinters), TextColumn(queue->pszDriverName),
                               QueueStatusWord(queue->fsStatus)));
    }
    SendText(s, "\n\n");
}

char* qqueue(const char* port, char* queue, int16_t qlen)
{
    USHORT count = 0;
    InfoBuffer names = QueueNames(count);
    if (!names || qlen <= 0)
        return nullptr;
    for (USHORT i = 0; i < count; ++i) {
        std::string name = QueueName(names.get(), i);
        InfoBuffer info = FetchInfo(sizeof(_PRQINFO), [&](BYTE* buf, USHORT cb, USHORT* needed) {
            return MyDosPrintQGetInfo(nullptr, name.c_str(), 1, buf, cb, needed);
        });
        if (!info)
            continue;
        const char* destinations = reinterpret_cast<const _PRQINFO*>(info.get())->pszDestinations;
        if (destinations != nullptr && strcasecmp(destinations, port) == 0) {
            std::strncpy(queue, name.c_str(), static_cast<size_t>(qlen - 1));
            queue[qlen - 1] = '\0';
            return queue;
        }
    }
    return nullptr;
}
