// The metrics in Prometheus's text format.
#include "server/metrics.h"

#include <cinttypes>
#include <cstdio>
#include <map>
#include <set>
#include <string_view>

#include "server/webtext.h"

namespace {

// `text` as a label value between double quotes: as the status page shows a name (WebText:
// UTF-8, a control character such as LF as "?"), its backslashes and double quotes escaped.
std::string LabelValue(std::string_view text)
{
    std::string value = "\"";
    // WebText runs first, so a line feed is already "?" here and only the backslash and the double
    // quote are left to escape: a\b"c becomes "a\\b\"c".
    for (char c : WebText(text))
        value += c == '\\' ? "\\\\" : c == '"' ? "\\\"" : std::string(1, c);
    return value + "\"";
}

// Writes the metric families, each its HELP and TYPE lines before its samples.
class Exposition {
public:
    // Called once per metric, before its samples: the format wants all lines of one family
    // together, which is why the writers below loop over the printers inside each family and not
    // the other way round.
    void Family(const char* name, const char* type, const char* help)
    {
        text_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    }
    // One sample of metric `name` with `labels` (name and value pairs).
    void Sample(const std::string& name, const std::vector<std::pair<const char*, std::string>>& labels,
                const std::string& value)
    {
        text_ += name;
        // The first label opens the brace and the later ones add a comma, giving
        // vant_printer_up{printer="lp"} 1; without labels no braces are written, as in
        // vant_workers 8. Only label values are escaped, so names must already be valid.
        for (size_t i = 0; i < labels.size(); ++i)
            text_ += (i == 0 ? "{" : ",") + std::string(labels[i].first) + "=" + LabelValue(labels[i].second);
        text_ += (labels.empty() ? " " : "} ") + value + "\n";
    }
    // Integer values, the 0 or 1 of the gauges included, come through here; a value already
    // formatted as text takes the other overload.
    void Sample(const std::string& name, const std::vector<std::pair<const char*, std::string>>& labels, uint64_t value)
    {
        Sample(name, labels, std::to_string(value));
    }
    // Moves the text out instead of copying it, so it can be called only on an object being given
    // up, as std::move(out).Text().
    std::string Text() && { return std::move(text_); }

private:
    std::string text_;
};

// A printer's counts and gauges, each printer once.
struct Printer {
    // Both point into the vectors of the MetricsFacts being written, which must outlive them;
    // either is null when the printer occurs only in the other list.
    const PrinterCounts* counts = nullptr;
    const PrinterGauges* gauges = nullptr;
};

void WriteCounters(Exposition& out, const std::map<std::string, Printer>& printers)
{
    const PrinterCounts none;
    // The explicit return type matters: without it the lambda would return a copy of the counts at
    // each call.
    auto countsOf = [&](const Printer& printer) -> const PrinterCounts& {
        return printer.counts != nullptr ? *printer.counts : none;
    };
    struct Counter {
        const char* name;
        const char* help;
        // The member to read, so that one loop can write all the families of the table.
        uint64_t PrinterCounts::*field;
    };
    constexpr Counter kCounters[] = {
        {"vant_jobs_received_total", "Jobs received whole and kept, by the printer they print on.",
         &PrinterCounts::received},
        {"vant_jobs_printed_total", "Jobs printed, or handed to CUPS, by printer.", &PrinterCounts::printed},
        {"vant_jobs_failed_total", "Jobs that failed on their printer (each once, however often its retries fail).",
         &PrinterCounts::failed},
        {"vant_printed_bytes_total", "Octets of the data of the jobs printed, by printer.", &PrinterCounts::octets},
    };
    for (const Counter& counter : kCounters) {
        out.Family(counter.name, "counter", counter.help);
        for (const auto& [name, printer] : printers)
            if (!name.empty() || countsOf(printer).*counter.field != 0)  // "" only when it counted some
                out.Sample(counter.name, {{"printer", name}}, countsOf(printer).*counter.field);
    }
    out.Family("vant_jobs_refused_total", "counter",
               "Jobs refused, by printer (\"\" when the job named none of the configuration) and cause.");
    // Every printer gets a sample for every cause, zeros and the "" entry included, so a series is
    // there before its first refusal.
    for (const auto& [name, printer] : printers)
        for (size_t cause = 0; cause < kRefusalCauses; ++cause)
            out.Sample("vant_jobs_refused_total", {{"printer", name}, {"cause", kRefusalNames[cause]}},
                       countsOf(printer).refused[cause]);
    out.Family("vant_job_wait_seconds", "histogram",
               "How long the jobs printed waited in the queue before their printing began, by printer.");
    for (const auto& [name, printer] : printers) {
        if (name.empty())
            continue;
        const PrinterCounts& counts = countsOf(printer);
        // The waits are counted per bucket, but the format's buckets are cumulative, each
        // including the shorter waits: counts of 2, 1, 0 and 3 are written as 2, 3, 3 and 6. The
        // bucket after the last bound is labelled +Inf.
        uint64_t total = 0;
        for (size_t bucket = 0; bucket < kWaitBuckets; ++bucket) {
            total += counts.waits[bucket];
            const std::string le = bucket < kWaitBucketSeconds.size() ? std::to_string(kWaitBucketSeconds[bucket]) : "+Inf";
            out.Sample("vant_job_wait_seconds_bucket", {{"printer", name}, {"le", le}}, total);
        }
        char sum[32];
        // Integer arithmetic keeps the milliseconds exact, and the padding keeps their place:
        // 12045 ms is written as 12.045, not 12.45.
        std::snprintf(sum, sizeof sum, "%" PRIu64 ".%03u", counts.waitedMs / 1000, static_cast<unsigned>(counts.waitedMs % 1000));
        out.Sample("vant_job_wait_seconds_sum", {{"printer", name}}, sum);
        // The running total after the last bucket, so the count cannot disagree with the buckets.
        out.Sample("vant_job_wait_seconds_count", {{"printer", name}}, total);
    }
}

void WriteGauges(Exposition& out, const std::map<std::string, Printer>& printers, const MetricsFacts& facts)
{
    // The states found at any printer, each once. Every printer then reports all of them, with 0
    // where it has no such job; a state no printer lists gets no sample at all.
    std::set<std::string> jobStates;
    for (const PrinterGauges& printer : facts.printers)
        for (const auto& [state, count] : printer.jobs)
            jobStates.insert(state);
    out.Family("vant_queued_jobs", "gauge", "Jobs in the queue now, by printer and state.");
    for (const auto& [name, printer] : printers) {
        // A printer known only by its counts has no present state to report, so it is left out
        // here and in the gauges below.
        if (printer.gauges == nullptr)
            continue;
        for (const std::string& state : jobStates) {
            unsigned count = 0;
            // Entries of the same state are added up, and a state this printer lacks stays 0.
            for (const auto& [its, n] : printer.gauges->jobs)
                count += its == state ? n : 0;
            out.Sample("vant_queued_jobs", {{"printer", name}, {"state", state}}, count);
        }
    }
    out.Family("vant_printer_up", "gauge", "1 when the printer prints (neither stopped nor failing), else 0.");
    for (const auto& [name, printer] : printers)
        if (printer.gauges != nullptr)
            out.Sample("vant_printer_up", {{"printer", name}},
                       printer.gauges->state == "failing" || printer.gauges->state == "stopped" ? 0 : 1);
    out.Family("vant_printer_state", "gauge", "1 for the printer's state now, 0 for its other states.");
    for (const auto& [name, printer] : printers)
        if (printer.gauges != nullptr)
            for (const char* state : kPrinterStateNames)
                out.Sample("vant_printer_state", {{"printer", name}, {"state", state}},
                           printer.gauges->state == state ? 1 : 0);
    out.Family("vant_printer_rejecting", "gauge", "1 when the printer takes no new jobs, else 0.");
    for (const auto& [name, printer] : printers)
        if (printer.gauges != nullptr)
            out.Sample("vant_printer_rejecting", {{"printer", name}}, printer.gauges->rejecting ? 1 : 0);
    // When the number is not known the whole family is left out, since a 0 would read as an idle
    // server.
    if (facts.workersBusy) {
        out.Family("vant_workers_busy", "gauge", "Connections the server serves now.");
        out.Sample("vant_workers_busy", {}, *facts.workersBusy);
    }
    out.Family("vant_workers", "gauge", "Connections the server may serve at once.");
    out.Sample("vant_workers", {}, facts.workers);
}

}  // namespace

// Joins the two lists by printer name, so a printer in either one gets an entry, then writes
// counters before gauges. The map keeps the printers sorted by name, with "" first, so the order
// does not depend on that of the lists. Should a list name a printer twice, its later entry is the
// one used.
std::string MetricsText(const MetricsFacts& facts)
{
    std::map<std::string, Printer> printers;
    printers[""];  // the jobs refused before their printer was known, always shown
    for (const PrinterCounts& counts : facts.counts)
        printers[counts.printer].counts = &counts;
    for (const PrinterGauges& gauges : facts.printers)
        printers[gauges.printer].gauges = &gauges;
    Exposition out;
    WriteCounters(out, printers);
    WriteGauges(out, printers, facts);
    return std::move(out).Text();
}
