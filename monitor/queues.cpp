// The port's spooler queue, from the profile, and the document it prints, from the spooler.
#include "monitor/queues.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/spooler.h"
#include "platform/profile.h"

namespace {

constexpr const char* kPrinterApp = "PM_SPOOLER_PRINTER";
constexpr const char* kQueueApp = "PM_SPOOLER_QUEUE";
constexpr ULONG kProfileBuffer = 4096;  // room for the printer names, and for one value

// The ";"-separated fields of a printer's value.
std::vector<std::string> Fields(const std::string& value)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t end = value.find(';', start);
        fields.push_back(value.substr(start, end - start));
        if (end == std::string::npos)
            return fields;
        start = end + 1;
    }
}

// The text of a printer's value, or "" when it has none.
std::string PrinterValue(const char* name)
{
    std::vector<char> value(kProfileBuffer);
    ULONG got = PrfQueryProfileString(HINI_PROFILE, kPrinterApp, name, nullptr, value.data(), kProfileBuffer);
    if (got == 0)
        return "";
    return std::string(value.data(), strnlen(value.data(), got));
}

bool QueueExists(const std::string& queue)
{
    std::vector<char> value(kProfileBuffer);
    return PrfQueryProfileString(HINI_PROFILE, kQueueApp, queue.c_str(), nullptr, value.data(), kProfileBuffer) > 0;
}

// The document of job `id`, or "" when the spooler cannot tell.
std::string JobDocument(USHORT id)
{
    auto job = spooler::JobFullDetails(id);
    return job && job->record.pszDocument != nullptr ? job->record.pszDocument : "";
}

}  // namespace

uint16_t PortQPresent(const char* qport, char* queue, uint16_t qlen)
{
    std::vector<char> names(kProfileBuffer);
    ULONG got = PrfQueryProfileString(HINI_PROFILE, kPrinterApp, nullptr, nullptr, names.data(), kProfileBuffer);
    // The names follow each other, each ended by a zero; an empty one (or the end of what was
    // filled) ends the list.
    for (size_t at = 0; at < got && names[at] != '\0';) {
        const char* name = names.data() + at;
        size_t len = strnlen(name, got - at);
        at += len + 1;
        std::string printer(name, len);
        std::vector<std::string> fields = Fields(PrinterValue(printer.c_str()));
        if (fields.size() < 3 || fields[2].empty() || strcasecmp(fields[0].c_str(), qport) != 0)
            continue;
        if (!QueueExists(fields[2]))
            continue;
        if (qlen == 0)
            return 0;
        size_t copied = std::min<size_t>(fields[2].size(), qlen - 1u);
        std::memcpy(queue, fields[2].data(), copied);
        queue[copied] = '\0';
        return 1;
    }
    return 0;
}

void FindFirstJobName(char** JobName, char* qname, uint16_t status)
{
    spooler::QueueWithJobs queue = spooler::QueueAndJobs(qname);
    if (queue.answer == spooler::Answer::Unknown) {
        qname[0] = '\0';
        return;
    }
    for (const _PRJINFO2& job : queue.jobs) {
        if (job.fsStatus != status)
            continue;
        std::string document = JobDocument(job.uJobId);
        if (!document.empty()) {
            const char* base = FileName(document.c_str());
            size_t len = std::strlen(base);
            *JobName = new char[len + 1];
            std::memcpy(*JobName, base, len + 1);
        }
        return;
    }
}

const char* FileName(const char* str)
{
    const char* slash = std::strrchr(str, '\\');
    const char* forward = std::strrchr(str, '/');
    if (forward != nullptr && (slash == nullptr || forward > slash))
        slash = forward;
    if (slash != nullptr)
        return slash + 1;
    if (const char* colon = std::strrchr(str, ':'); colon != nullptr)
        return colon + 1;
    return str;
}
