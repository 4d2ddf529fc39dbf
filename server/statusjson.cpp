// The status page's facts as JSON.
#include "server/statusjson.h"

#include "server/webtext.h"

namespace {

// `"name":` and the value `value` (already JSON).
std::string Member(const char* name, const std::string& value)
{
    // Neither part is escaped here: `name` has to be a plain literal or fixed state name, and text
    // values must have passed through JsonString first. Member("size", Number(12)) gives
    // "size":12, without quotes around the number.
    return std::string("\"") + name + "\":" + value;
}

// Unsigned only: a negative number would wrap to a huge one, so signed values such as times go to
// std::to_string directly.
std::string Number(uint64_t value)
{
    return std::to_string(value);
}

// A time of 0 means that there is none, as for a waiting job's changedAt, and becomes null so that
// a reader does not take it for 1970.
std::string Time(int64_t epochSeconds)
{
    return epochSeconds != 0 ? std::to_string(epochSeconds) : "null";
}

std::string Bool(bool value)
{
    return value ? "true" : "false";
}

// The counts of a printer's jobs by state, as an object.
std::string JobCounts(const PrinterFact& printer)
{
    std::string json = "{";
    // States with a count of 0 are written too, so the object has the same members for every
    // printer. The comma goes before each member but the first.
    for (size_t state = 0; state < kJobStates; ++state)
        json += (state == 0 ? "" : ",") + Member(JobStateName(static_cast<JobState>(state)), Number(printer.jobs[state]));
    return json + "}";
}

std::string PrinterObject(const PrinterFact& printer)
{
    // Without an error text the whole member is null, and the time is then left out with it.
    const std::string error = printer.lastError.empty()
                                  ? "null"
                                  : "{" + Member("text", JsonString(printer.lastError)) + "," +
                                        Member("at", Time(printer.lastErrorAt)) + "}";
    return "{" + Member("name", JsonString(printer.name)) + "," + Member("destination", JsonString(printer.destination)) +
           "," + Member("state", JsonString(PrinterConditionName(printer.state))) + "," +
           Member("accepting", Bool(!printer.rejecting)) + "," + Member("stateReason", JsonString(printer.stateReason)) +
           "," + Member("lastError", error) + "," + Member("jobs", JobCounts(printer)) + "}";
}

// The age is measured against the look's own takenAt, not the present clock, so that all jobs in
// one document agree: queued at 940 and looked at 1000 gives 60. It is 0 when the queueing time is
// unknown or lies after the look.
std::string JobObject(const JobFact& job, int64_t takenAt)
{
    return "{" + Member("number", Number(job.number)) + "," + Member("printer", JsonString(job.printer)) + "," +
           Member("state", JsonString(JobStateName(job.state))) + "," + Member("owner", JsonString(job.owner)) + "," +
           Member("name", JsonString(job.name)) + "," + Member("size", Number(job.size)) + "," +
           Member("queuedAt", Time(job.queuedAt)) + "," +
           Member("ageSeconds", std::to_string(job.queuedAt != 0 && takenAt > job.queuedAt ? takenAt - job.queuedAt : 0)) +
           "," + Member("changedAt", Time(job.changedAt)) + "," + Member("reason", JsonString(job.reason)) + "}";
}

std::string CountsObject(const PrinterCounts& counts)
{
    // Left open after the loop; the closing brace is added where the object is put into the result
    // below.
    std::string refused = "{";
    for (size_t cause = 0; cause < kRefusalCauses; ++cause)
        refused += (cause == 0 ? "" : ",") + Member(kRefusalNames[cause], Number(counts.refused[cause]));
    return "{" + Member("printer", JsonString(counts.printer)) + "," + Member("received", Number(counts.received)) + "," +
           Member("printed", Number(counts.printed)) + "," + Member("failed", Number(counts.failed)) + "," +
           Member("refused", refused + "}") + "," + Member("octetsPrinted", Number(counts.octets)) + "}";
}

// The elements `items` as a JSON array, one a line.
template <typename Items, typename Render>
std::string Array(const Items& items, Render render)
{
    // No items give [] on one line. Otherwise a line break precedes each element and the closing
    // bracket.
    std::string json = "[";
    for (size_t i = 0; i < items.size(); ++i)
        json += (i == 0 ? "\n  " : ",\n  ") + render(items[i]);
    return json + (items.empty() ? "]" : "\n]");
}

}  // namespace

std::string StatusJson(const StatusFacts& facts)
{
    std::string json = "{" + Member("schema", JsonString(kStatusSchema)) + "," +
                       Member("version", std::to_string(kStatusSchemaVersion)) + ",\n" +
                       Member("takenAt", Time(facts.takenAt)) + "," + Member("host", JsonString(facts.host)) + "," +
                       Member("problem", facts.problem.empty() ? "null" : JsonString(facts.problem)) + ",\n";
    // Tests whether a number is present, not its value: 0 busy workers still give an object, and
    // null means that no number is known.
    json += Member("workers", facts.workersBusy ? "{" + Member("busy", Number(*facts.workersBusy)) + "," +
                                                      Member("limit", Number(facts.workers)) + "}"
                                                : "null") +
            ",\n";
    json += Member("printers", Array(facts.printers, PrinterObject)) + ",\n";
    json += Member("jobs", Array(facts.jobs, [&](const JobFact& job) { return JobObject(job, facts.takenAt); })) + ",\n";
    // The last member, so no comma follows it; a member added after it needs one here.
    json += Member("counters", Array(facts.counters, CountsObject));
    return json + "\n}\n";
}
