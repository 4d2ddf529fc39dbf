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
#include "server/handover.h"
#include "server/ipptext.h"
#include "server/messages.h"
#include "spooler/cupsclient.h"

namespace {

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
cups::Ipp CreateRequest(const JobQueueEntry& Job, const std::string& queue, const std::string& user, bool formatted)
{
    cups::Ipp request = cups::Request(IPP_OP_CREATE_JOB, "printers/" + queue, user);
    const std::string title = IppName(Job.FileName[0] != '\0' ? Job.FileName : Job.Banner.JobName);
    if (!title.empty())
        cups::Api().ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
    if (const std::string host = IppName(Job.Host); !host.empty())
        cups::Api().ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-originating-host-name", nullptr,
                                 host.c_str());
    if (formatted)
        cups::Api().ippAddBoolean(request.get(), IPP_TAG_JOB, "prettyprint", 1);
    return request;
}

// True when cupsd's answer `status` (with `answered` false: no answer came at all) says that it
// could not take the request now rather than that it refuses it.
bool NotAnswering(bool answered, ipp_status_t status)
{
    return !answered || status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE || status == IPP_STATUS_ERROR_BUSY ||
           status == IPP_STATUS_ERROR_TEMPORARY || status == IPP_STATUS_ERROR_INTERNAL;
}

// Why the last request did not go through: cupsd's words, or "no answer" when the connection
// failed before any came (libcups then keeps a status that says success).
std::string LastFailure()
{
    if (cups::Api().cupsLastError() <= IPP_STATUS_OK_CONFLICTING)
        return "no answer";
    return cups::Api().cupsLastErrorString();
}

// The job-uuid of cupsd's job `number`, asked on `http`. Returns it, "" when cupsd did not say.
std::string UuidOf(http_t* http, int number)
{
    cups::Ipp request = cups::Request(IPP_OP_GET_JOB_ATTRIBUTES, "jobs/" + std::to_string(number));
    cups::Api().ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                             "job-uuid");
    cups::Ipp answer = cups::Send(http, std::move(request), "/jobs");
    ipp_attribute_t* uuid = answer ? cups::Api().ippFindAttribute(answer.get(), "job-uuid", IPP_TAG_URI) : nullptr;
    const char* text = uuid != nullptr ? cups::Api().ippGetString(uuid, 0, nullptr) : nullptr;
    return text != nullptr ? text : "";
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

HandOverResult HandToCups(const JobQueueEntry& Job, const std::string& queue, const PrinterOptions& options)
{
    HandOverResult result;
    const std::string user = IppUser(Job.User);
    cups::AsUser as(user);  // Send-Document goes in the owner's name too
    cups::Http http = cups::Connect();
    if (!http) {
        result.end = HandOverEnd::NoAnswer;
        result.why = cups::Loaded() == nullptr ? "libcups cannot be loaded: " + cups::LoadError()
                                               : std::string("no connection to ") + cups::Api().cupsServer();
        return result;
    }
    bool literal = options.Literal(Job);
    bool formatted = !literal && AsksForFormatting(Job);
    cups::Ipp created = cups::Send(http.get(), CreateRequest(Job, queue, user, formatted), "/printers/" + queue, user);
    ipp_attribute_t* idAttr = created ? cups::Api().ippFindAttribute(created.get(), "job-id", IPP_TAG_INTEGER) : nullptr;
    if (idAttr == nullptr || cups::Api().cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
        result.end = NotAnswering(created != nullptr, cups::Api().cupsLastError()) ? HandOverEnd::NoAnswer
                                                                                   : HandOverEnd::Refused;
        result.why = LastFailure();
        return result;
    }
    result.job.number = cups::Api().ippGetInteger(idAttr, 0);
    result.job.uuid = UuidOf(http.get(), result.job.number);
    if (result.job.uuid.empty()) {  // cupsd ended meanwhile: a job it still has gets no document
        result.end = HandOverEnd::NoAnswer;
        result.why = "no answer about its new job " + std::to_string(result.job.number);
        http.reset();
        CancelCupsJob(user, result.job.number);
        return result;
    }
    const bool queued = !Job.Queued.Path.empty();
    if (queued)
        WriteHandOver(Job.Queued.Path, {HandOverStage::Begun, result.job});
    const char* format = literal ? CUPS_FORMAT_RAW : CUPS_FORMAT_TEXT;
    const std::string document = IppName(Job.DataFile.Name);
    bool sent = cups::Api().cupsStartDocument(http.get(), queue.c_str(), result.job.number,
                                              document.empty() ? nullptr : document.c_str(), format,
                                              1) == HTTP_STATUS_CONTINUE &&
                SendJobDocument(http.get(), Job, options);
    // The answer to the document is read even after a failed write: it says why.
    ipp_status_t status = cups::Api().cupsFinishDocument(http.get(), queue.c_str());
    if (!sent || status > IPP_STATUS_OK_CONFLICTING) {
        result.end = NotAnswering(sent, status) ? HandOverEnd::NoAnswer : HandOverEnd::Refused;
        result.why = LastFailure();
        http.reset();
        // The begun job is cancelled; when cupsd cannot be told now, the note stays and the job's
        // next hand-over sees to it.
        if (CancelCupsJob(user, result.job.number) && queued)
            WriteHandOver(Job.Queued.Path, {});
        return result;
    }
    if (queued)
        WriteHandOver(Job.Queued.Path, {HandOverStage::Handed, result.job});
    result.end = HandOverEnd::Taken;
    return result;
}

PrintOutcome PrintToCups(const JobQueueEntry& Job, const std::string& queue, const PrinterOptions& options)
{
    PrintOutcome outcome;
    HandOverResult result = HandToCups(Job, queue, options);
    ReportHandOver(Job, queue, result);
    if (result.end == HandOverEnd::NoAnswer)
        outcome.Refused(kCupsLabel, "CUPS is not answering (" + result.why + ")");
    else if (result.end == HandOverEnd::Refused)
        outcome.Refused(kCupsLabel, "CUPS queue " + queue + " refused the job: " + result.why);
    return outcome;
}

void ReportHandOver(const JobQueueEntry& Job, const std::string& queue, const HandOverResult& result)
{
    const char* file = Job.FileName[0] != '\0' ? Job.FileName : "<untitled>";
    switch (result.end) {
    case HandOverEnd::Taken:
        vant_printf("Job from %s@%s (%s) handed to CUPS queue %s as job %d.\n", Job.User, Job.Host, file, queue.c_str(),
                    result.job.number);
        break;
    case HandOverEnd::NoAnswer:
        vant_log(LogPriority::Warning, "vant: CUPS is not answering (%s): the job from %s@%s (%s) waits.\n",
                 result.why.c_str(), Job.User, Job.Host, file);
        break;
    case HandOverEnd::Refused:
        if (result.job.number == 0)
            vant_log(LogPriority::Warning, "vant: CUPS queue %s refused the job from %s@%s: %s\n", queue.c_str(),
                     Job.User, Job.Host, result.why.c_str());
        else
            vant_log(LogPriority::Warning, "vant: CUPS queue %s did not take job %d from %s@%s whole: %s\n",
                     queue.c_str(), result.job.number, Job.User, Job.Host, result.why.c_str());
        break;
    }
}

CupsFate AskCupsFate(http_t* http, const CupsJobRef& job)
{
    static const char* const wanted[] = {"job-uuid", "job-state"};
    cups::Ipp request = cups::Request(IPP_OP_GET_JOB_ATTRIBUTES, "jobs/" + std::to_string(job.number));
    cups::Api().ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                              static_cast<int>(std::size(wanted)), nullptr, wanted);
    cups::Ipp answer = cups::Send(http, std::move(request), "/jobs");
    ipp_status_t status = cups::Api().cupsLastError();
    if (!answer || NotAnswering(true, status))
        return CupsFate::NoAnswer;
    if (status == IPP_STATUS_ERROR_NOT_FOUND || status == IPP_STATUS_ERROR_GONE)
        return CupsFate::Gone;
    ipp_attribute_t* uuid = cups::Api().ippFindAttribute(answer.get(), "job-uuid", IPP_TAG_URI);
    ipp_attribute_t* state = cups::Api().ippFindAttribute(answer.get(), "job-state", IPP_TAG_ENUM);
    const char* text = uuid != nullptr ? cups::Api().ippGetString(uuid, 0, nullptr) : nullptr;
    if (status > IPP_STATUS_OK_CONFLICTING || state == nullptr)
        return CupsFate::NoAnswer;  // an answer that says nothing of the job: asked again later
    if (text == nullptr || job.uuid != text)
        return CupsFate::Gone;  // the number is another job's now
    switch (cups::Api().ippGetInteger(state, 0)) {
    case IPP_JSTATE_HELD:
        return CupsFate::Held;
    case IPP_JSTATE_COMPLETED:
        return CupsFate::Completed;
    case IPP_JSTATE_CANCELED:
    case IPP_JSTATE_ABORTED:
        return CupsFate::Ended;
    default:
        return CupsFate::Waiting;
    }
}

bool CancelCupsJob(const std::string& user, int number)
{
    cups::Http http = cups::Connect();
    if (!http)
        return false;
    cups::Ipp answer = cups::Send(http.get(), cups::Request(IPP_OP_CANCEL_JOB, "jobs/" + std::to_string(number), user),
                                  "/jobs", user);
    ipp_status_t status = cups::Api().cupsLastError();
    // A job that has ended already is as good as cancelled.
    return answer && (status <= IPP_STATUS_OK_CONFLICTING || status == IPP_STATUS_ERROR_NOT_FOUND ||
                      status == IPP_STATUS_ERROR_NOT_POSSIBLE);
}
