// Handing a job to a CUPS queue.
#include "server/tocups.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/controlfile.h"
#include "server/banner.h"
#include "server/messages.h"
#include "spooler/cupsclient.h"

namespace {

// The message of a job that could not be handed to CUPS (in the failed job's line).
constexpr const char* kCupsLabel = "vant: Error handing the job to CUPS!\n";
// Octets of the spool file read and sent at a time.
constexpr size_t kSendChunk = 256 * 1024;

// True when a print line of the control file asks for the data formatted with a header (p).
bool AsksForFormatting(const JobQueueEntry& Job)
{
    std::string text = Job.ControlFile.Chain.Flatten();
    for (const ControlLine& line : SplitControlFile(text))
        if (line.letter == 'p')
            return true;
    return false;
}

// The Create-Job request for the job on `queue`.
cups::Ipp CreateRequest(const JobQueueEntry& Job, const std::string& queue, bool formatted)
{
    cups::Ipp request = cups::Request(IPP_OP_CREATE_JOB, "printers/" + queue, Job.User);
    const char* title = Job.FileName[0] != '\0' ? Job.FileName : Job.Banner.JobName;
    if (*title != '\0')
        cups::Api().ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title);
    if (Job.Host[0] != '\0')
        cups::Api().ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-originating-host-name", nullptr, Job.Host);
    if (formatted)
        cups::Api().ippAddBoolean(request.get(), IPP_TAG_JOB, "prettyprint", 1);
    return request;
}

// Asks cupsd to cancel job `id`, begun but not taken whole.
void CancelBegun(const std::string& owner, int id)
{
    if (cups::Http http = cups::Connect())
        cups::Send(http.get(), cups::Request(IPP_OP_CANCEL_JOB, "jobs/" + std::to_string(id), owner), "/jobs", owner);
}

}  // namespace

bool SendJobDocument(http_t* http, const JobQueueEntry& Job, const PrinterOptions& options)
{
    bool sent = true;
    auto send = [&](const char* data, size_t len) {
        if (sent && len > 0)
            sent = cups::Api().cupsWriteRequestData(http, data, len) == HTTP_STATUS_CONTINUE;
    };
    if (options.banner)
        WriteBannerPage(Job, options.bannerName, send);
    if (options.control) {
        Job.ControlFile.Chain.ForEachBlock([&](std::string_view block) {
            send(block.data(), block.size());
            return sent;
        });
        send(FF, std::strlen(FF));
    }
    std::vector<char> chunk(kSendChunk);
    for (uint64_t offset = 0; sent && offset < Job.DataFile.Received;) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), Job.DataFile.Received - offset));
        ssize_t got = ::pread(Job.DataFile.Spool.Fd(), chunk.data(), want, static_cast<off_t>(offset));
        if (got <= 0)
            return false;
        send(chunk.data(), static_cast<size_t>(got));
        offset += static_cast<uint64_t>(got);
    }
    return sent;
}

PrintOutcome PrintToCups(const JobQueueEntry& Job, const std::string& queue, const PrinterOptions& options)
{
    PrintOutcome outcome;
    cups::AsUser as(Job.User);  // Send-Document goes in the owner's name too
    cups::Http http = cups::Connect();
    if (!http) {
        int error = errno != 0 ? errno : ECONNREFUSED;
        outcome.Note(kCupsLabel, error);
        vant_error(kCupsLabel, error);
        return outcome;
    }
    bool literal = options.Literal(Job);
    bool formatted = !literal && AsksForFormatting(Job);
    cups::Ipp created = cups::Send(http.get(), CreateRequest(Job, queue, formatted), "/printers/" + queue, Job.User);
    ipp_attribute_t* idAttr = created ? cups::Api().ippFindAttribute(created.get(), "job-id", IPP_TAG_INTEGER) : nullptr;
    if (idAttr == nullptr || cups::Api().cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
        vant_log(LogPriority::Warning, "vant: CUPS queue %s refused the job from %s@%s: %s\n", queue.c_str(), Job.User,
                 Job.Host, cups::Api().cupsLastErrorString());
        outcome.Note(kCupsLabel, 0);
        return outcome;
    }
    int id = cups::Api().ippGetInteger(idAttr, 0);
    const char* format = literal ? CUPS_FORMAT_RAW : CUPS_FORMAT_TEXT;
    const char* document = Job.DataFile.Name[0] != '\0' ? Job.DataFile.Name : nullptr;
    bool sent = cups::Api().cupsStartDocument(http.get(), queue.c_str(), id, document, format, 1) == HTTP_STATUS_CONTINUE &&
                SendJobDocument(http.get(), Job, options);
    // The answer to the document is read even after a failed write: it says why.
    ipp_status_t status = cups::Api().cupsFinishDocument(http.get(), queue.c_str());
    if (!sent || status > IPP_STATUS_OK_CONFLICTING) {
        vant_log(LogPriority::Warning, "vant: CUPS queue %s did not take job %d from %s@%s whole: %s\n", queue.c_str(),
                 id, Job.User, Job.Host, cups::Api().cupsLastErrorString());
        http.reset();
        CancelBegun(Job.User, id);
        outcome.Note(kCupsLabel, sent ? 0 : EIO);
        return outcome;
    }
    vant_printf("Job from %s@%s (%s) handed to CUPS queue %s as job %d.\n", Job.User, Job.Host,
                Job.FileName[0] != '\0' ? Job.FileName : "<untitled>", queue.c_str(), id);
    return outcome;
}
