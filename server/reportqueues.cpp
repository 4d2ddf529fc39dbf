// The table of all queues, the queue of a destination, and what the reports share.
#include "server/reportqueues.h"

#include <cstring>

#include "common/spooler.h"
#include "server/job.h"
#include "server/reporttable.h"
#include "socket/socket.h"

// Text leaves only once the gathered size reaches kReportPiece, so a piece can run past that by
// part of the last text; the destructor sends the remainder.
void ReportSender::Send(std::string_view text)
{
    if (stalled_)
        return;
    pending_ += text;
    if (pending_.size() >= kReportPiece)
        Flush();
}

void ReportSender::Flush()
{
    // A short count is treated like an error: the unsent tail is not retried, and stalled_ stays
    // set for the sender's life.
    if (!stalled_ && !pending_.empty() &&
        sock::send(socket_, pending_.data(), pending_.size(), 0) != static_cast<long>(pending_.size()))
        stalled_ = true;
    // Cleared after a failure too, so a stalled report holds no text.
    pending_.clear();
}

const char* JobStatusWord(USHORT fsStatus)
{
    // The order of the rows is the priority: a job with both PRJ_ERROR and PRJ_DESTPAUSED set
    // shows "Error".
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

std::optional<unsigned long> DecimalToken(const std::string& token, size_t maxDigits)
{
    std::string_view digits = token;
    if (!digits.empty() && digits.back() == '\r')
        digits.remove_suffix(1);
    // These checks keep std::stoul from throwing on empty text and from accepting a sign or
    // leading space. Leading zeros count towards the limit: with maxDigits 5, "00012" gives 12 but
    // "000012" gives nullopt.
    if (digits.empty() || digits.size() > maxDigits ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return std::stoul(std::string(digits));
}

namespace {

constexpr Column kQueueColumns[] = {{"Queue Name", 10}, {"Jobs", 5}, {"Printer", 8}, {"Driver", 10, 10}, {"Status", 8}};
constexpr TableLayout kQueueTable {kQueueColumns, "\t", "\n"};

}  // namespace

void sendqueues(ReportSender& report)
{
    auto names = spooler::QueueNames();
    if (!names)
        return;
    report.Send("\n\n" + TableHeading(kQueueTable));
    for (const std::string& name : *names) {
        auto info = spooler::QueueDetails(name);
        // A queue whose details cannot be had is left out, and the table goes on.
        if (!info)
            continue;
        const _PRQINFO3& queue = info->record;
        report.Send(TableLine(kQueueTable, {TextColumn(queue.pszName), std::to_string(queue.cJobs),
                                            TextColumn(queue.pszPrinters), TextColumn(queue.pszDriverName),
                                            QueueStatusWord(queue.fsStatus)}));
    }
    report.Send("\n\n");
}

char* qport(const char* queue, char* port, int16_t portlen)
{
    // Emptied before the lookup, so a null return still leaves a terminated string; `port` must
    // have room for at least one character.
    port[0] = '\0';
    auto destinations = spooler::QueueDestinations(queue);
    if (!destinations)
        return nullptr;
    CopyField(port, static_cast<size_t>(portlen), *destinations);
    return port;
}

char* qqueue(const char* port, char* queue, int16_t qlen)
{
    // Checked before the cast below, where a negative length would turn into a huge size_t bound.
    if (qlen <= 0)
        return nullptr;
    auto name = spooler::QueueForPort(port);
    // Unlike qport, a failed lookup leaves the buffer untouched, so a caller that ignores the
    // result keeps whatever `queue` held before.
    if (!name)
        return nullptr;
    CopyField(queue, static_cast<size_t>(qlen), *name);
    return queue;
}
