// The table of all queues, the queue of a destination, and what the reports share.
#include "server/queues.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/spooler.h"
#include "common/textformat.h"
#include "server/job.h"
#include "socket/socket.h"

namespace {

// Room made for a line formatted in place; a longer one is formatted again in the room it needs.
constexpr size_t kLineRoom = 256;

}  // namespace

// Text gathers in `pending_` and goes out in pieces of at least kReportPiece; a shorter rest waits
// there until Flush is called.
void ReportSender::Send(const std::string& text)
{
    if (stalled_)
        return;
    pending_ += text;
    FlushWhenFull();
}

void ReportSender::SendFormatted(const char* format, ...)
{
    if (stalled_)
        return;
    va_list args;
    va_start(args, format);
    // The first vsnprintf uses up `args`, so the second pass needs its own copy.
    va_list again;
    va_copy(again, args);
    const size_t at = pending_.size();
    // The string's terminator takes the zero vsnprintf writes after the room.
    pending_.resize(at + kLineRoom);
    // The return value is the full length, even when the text was cut. A 20-character line is
    // trimmed to 20; one of 300 fills the first 256, then the buffer grows to 300 and the line is
    // written again in full. A formatting error counts as length 0 and adds nothing.
    int needed = std::vsnprintf(pending_.data() + at, kLineRoom + 1, format, args);
    size_t length = needed > 0 ? static_cast<size_t>(needed) : 0;
    pending_.resize(at + length);
    if (length > kLineRoom)
        std::vsnprintf(pending_.data() + at, length + 1, format, again);
    va_end(again);
    va_end(args);
    FlushWhenFull();
}

void ReportSender::FlushWhenFull()
{
    if (pending_.size() >= kReportPiece)
        Flush();
}

void ReportSender::Flush()
{
    // A short send counts as a failure too, since the rest of the piece would be missing from the
    // report.
    if (!stalled_ && !pending_.empty() &&
        sock::send(socket_, pending_.data(), pending_.size(), 0) != static_cast<long>(pending_.size()))
        stalled_ = true;
    // Cleared after a failure as well, so a stalled report holds no memory.
    pending_.clear();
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
    // The table's order is the precedence: a job with both PRJ_DELETED and PRJ_ERROR set shows
    // "Error".
    for (const auto& entry : words)
        if (fsStatus & entry.bit)
            return entry.word;
    return "Unknown";
}

const char* QueueStatusWord(USHORT fsStatus)
{
    // Paused wins when both bits are set.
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

// One trailing carriage return is tolerated, while signs, blanks and an empty token are refused:
// "007\r" with `maxDigits` 3 gives 7. `maxDigits` must keep the value within unsigned long,
// because std::stoul throws beyond it.
std::optional<unsigned long> DecimalToken(const std::string& token, size_t maxDigits)
{
    std::string_view digits = token;
    if (!digits.empty() && digits.back() == '\r')
        digits.remove_suffix(1);
    if (digits.empty() || digits.size() > maxDigits ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return std::stoul(std::string(digits));
}

// The header lines of the table of all queues.
#define QUEUE_HEAD "%10s\t%5s\t%8s\t%10s\t%8s\n"

void sendqueues(ReportSender& report)
{
    // Asked before anything is sent, so a failed listing leaves no header without a table.
    auto names = spooler::QueueNames();
    if (!names)
        return;
    report.Send("\n\n" + FormatText(QUEUE_HEAD, "Queue Name", "Jobs", "Printer", "Driver", "Status") +
                FormatText(QUEUE_HEAD, "----------", "----", "-------", "------", "------"));
    for (const std::string& name : *names) {
        auto info = spooler::QueueDetails(name);
        // A queue whose details cannot be had is left out and the table goes on.
        if (!info)
            continue;
        // Refers into `info`, which must live until the row is formatted.
        const _PRQINFO3& queue = info->record;
        report.SendFormatted("%10s\t%5u\t%8s\t%10.10s\t%8s\n", TextColumn(queue.pszName), queue.cJobs,
                             TextColumn(queue.pszPrinters), TextColumn(queue.pszDriverName),
                             QueueStatusWord(queue.fsStatus));
    }
    report.Send("\n\n");
}

char* qqueue(const char* port, char* queue, int16_t qlen)
{
    // Checked before the cast below, which would turn a negative length into a huge size.
    if (qlen <= 0)
        return nullptr;
    auto name = spooler::QueueForPort(port);
    if (!name)
        return nullptr;
    CopyField(queue, static_cast<size_t>(qlen), *name);
    return queue;
}
