// Printing on an IPP printer: Create-Job, then Send-Document with the job's document (Print-Job
// where the printer has no Create-Job); a job begun but not taken whole is cancelled.
#include "server/toipp.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/process.h"
#include "server/messages.h"
#include "server/tocups.h"
#include "spooler/cupsclient.h"
#include "submit/reply.h"

namespace {

// The label of a job the printer did not take (the failed job's console line).
constexpr const char* kIppLabel = "vant: Error printing on the IPP printer!\n";
// How long the printer may take to connect and to answer each request.
constexpr int kIppTimeoutMs = 60 * 1000;
// A printer that answers busy is asked again this often, this long apart, before the job counts
// as failed (and the dispatcher's retry takes it).
constexpr int kBusyTries = 30;
constexpr int kBusyPauseMs = 2000;

// The request `op` for the printer of `destination`, in the name of the job's owner.
cups::Ipp NewRequest(ipp_op_t op, const JobQueueEntry& Job, const std::string& uri)
{
    cups::Ipp request(cups::Api().ippNewRequest(op));
    cups::Api().ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    cups::Api().ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                             Job.User[0] != '\0' ? Job.User : "vant");
    return request;
}

// Adds the job's name and where it came from to `request`.
void AddJobNames(ipp_t* request, const JobQueueEntry& Job)
{
    const char* title = Job.FileName[0] != '\0' ? Job.FileName : Job.Banner.JobName;
    if (*title != '\0')
        cups::Api().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title);
    if (Job.Host[0] != '\0')
        cups::Api().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-originating-host-name", nullptr, Job.Host);
}

// Adds the document's format (and for Send-Document, that it is the last) to `request`.
void AddDocument(ipp_t* request, const char* format, bool last)
{
    cups::Api().ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, format);
    if (last)
        cups::Api().ippAddBoolean(request, IPP_TAG_OPERATION, "last-document", 1);
}

// The status text of the last answer: "server-error-busy (The printer is busy.)".
std::string StatusText()
{
    return cups::Api().cupsLastErrorString();
}

// Sends `request` with the job's document on `http` and reads the answer. Returns the answer
// (null when none came, or when the document could not be sent whole: `sent` false).
cups::Ipp SendWithDocument(http_t* http, cups::Ipp request, const std::string& resource, const JobQueueEntry& Job,
                           const PrinterOptions& options, bool& sent)
{
    sent = cups::Api().cupsSendRequest(http, request.get(), resource.c_str(), CUPS_LENGTH_VARIABLE) == HTTP_STATUS_CONTINUE &&
           SendJobDocument(http, Job, options);
    // The answer is read even after a failed write: it says why.
    return cups::Ipp(cups::Api().cupsGetResponse(http, resource.c_str()));
}

bool Busy()
{
    ipp_status_t status = cups::Api().cupsLastError();
    return status == IPP_STATUS_ERROR_BUSY || status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
}

// One attempt at the job. Returns "" when the printer took it whole (its number in `id`), else
// why not; `busy` when the printer said it was busy.
std::string PrintOnce(const JobQueueEntry& Job, const Destination& destination, const PrinterOptions& options,
                      const char* format, int& id, bool& busy)
{
    busy = false;
    cups::Http http = cups::ConnectTo(destination.host, destination.port, destination.tls, kIppTimeoutMs);
    const std::string address = DestinationAddress(destination);
    if (!http) {
        const int error = errno != 0 ? errno : ECONNREFUSED;
        if (error == ELIBACC)
            return "libcups cannot be loaded: " + cups::LoadError();
        return "connect to " + address + (error == ETIMEDOUT ? " timed out" : " failed: " + FailureReason(error));
    }
    const std::string& uri = destination.target;
    const std::string& resource = destination.path;
    cups::Ipp create = NewRequest(IPP_OP_CREATE_JOB, Job, uri);
    AddJobNames(create.get(), Job);
    cups::Ipp created(cups::Api().cupsDoRequest(http.get(), create.release(), resource.c_str()));
    ipp_attribute_t* idAttr = created ? cups::Api().ippFindAttribute(created.get(), "job-id", IPP_TAG_INTEGER) : nullptr;
    bool sent = false;
    cups::Ipp answer;
    if (cups::Api().cupsLastError() == IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED) {
        // No Create-Job: the job and its document in one Print-Job.
        cups::Ipp print = NewRequest(IPP_OP_PRINT_JOB, Job, uri);
        AddJobNames(print.get(), Job);
        AddDocument(print.get(), format, false);
        answer = SendWithDocument(http.get(), std::move(print), resource, Job, options, sent);
    } else if (idAttr == nullptr || cups::Api().cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
        busy = Busy();
        return destination.target + " refused the job: " + StatusText();
    } else {
        id = cups::Api().ippGetInteger(idAttr, 0);
        cups::Ipp send = NewRequest(IPP_OP_SEND_DOCUMENT, Job, uri);
        cups::Api().ippAddInteger(send.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
        AddDocument(send.get(), format, true);
        answer = SendWithDocument(http.get(), std::move(send), resource, Job, options, sent);
    }
    if (!sent || !answer || cups::Api().cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
        busy = sent && Busy();
        return destination.target + (sent ? " refused the job: " + StatusText() : " did not take the whole job: " + StatusText());
    }
    if (ipp_attribute_t* printed = cups::Api().ippFindAttribute(answer.get(), "job-id", IPP_TAG_INTEGER))
        id = cups::Api().ippGetInteger(printed, 0);
    return "";
}

// Asks the printer of `destination` to cancel job `id`, begun but not taken whole.
void CancelBegun(const JobQueueEntry& Job, const Destination& destination, int id)
{
    cups::Http http = cups::ConnectTo(destination.host, destination.port, destination.tls, kIppTimeoutMs);
    if (!http)
        return;
    cups::Ipp cancel = NewRequest(IPP_OP_CANCEL_JOB, Job, destination.target);
    cups::Api().ippAddInteger(cancel.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    cups::Ipp(cups::Api().cupsDoRequest(http.get(), cancel.release(), destination.path.c_str()));
}

}  // namespace

PrintOutcome PrintToIpp(const JobQueueEntry& Job, const Destination& destination, const PrinterOptions& options)
{
    PrintOutcome outcome;
    const char* format = options.Literal(Job) ? "application/octet-stream" : "text/plain";
    std::string why;
    for (int attempt = 1; attempt <= kBusyTries; ++attempt) {
        int id = 0;
        bool busy = false;
        why = PrintOnce(Job, destination, options, format, id, busy);
        if (why.empty()) {
            vant_printf("Job from %s@%s (%s) printed on %s as job %d.\n", Job.User, Job.Host,
                        Job.FileName[0] != '\0' ? Job.FileName : "<untitled>", destination.target.c_str(), id);
            return outcome;
        }
        if (id != 0)
            CancelBegun(Job, destination, id);
        if (!busy || attempt == kBusyTries || StopRequested())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kBusyPauseMs));
    }
    outcome.Refused(kIppLabel, why);
    return outcome;
}
