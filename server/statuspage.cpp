// The status page.
#include "server/statuspage.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "server/webtext.h"

namespace {

// The page's style: plain tables, a colour for each state that needs attention.
constexpr const char* kStyle = R"(body{font-family:sans-serif;margin:1.5em;color:#222}
h1{font-size:1.4em}h2{font-size:1.15em;margin-top:1.5em}
table{border-collapse:collapse}th,td{border:1px solid #bbb;padding:.25em .6em;text-align:left;vertical-align:top}
th{background:#eee}td.n{text-align:right}
.failing,.failed{color:#a00;font-weight:bold}.stopped,.held{color:#a60;font-weight:bold}.printing{color:#060}
p.problem{color:#a00;font-weight:bold}p.none{color:#666})";

// A table cell holding `text` (already HTML), of class `cls` when it is not empty.
std::string Cell(const std::string& text, const std::string& cls = "")
{
    // Nothing is escaped here, so callers pass text from jobs, profiles or printers through
    // HtmlText first. That also lets a cell carry markup, such as the line break in a printer's
    // state.
    return (cls.empty() ? "<td>" : "<td class=\"" + cls + "\">") + text + "</td>";
}

// The printers' table.
std::string PrinterTable(const StatusFacts& facts)
{
    if (facts.printers.empty())
        return "<p class=\"none\">No printer is configured and no job waits.</p>\n";
    std::string html = "<table id=\"printers\">\n<tr><th>Printer</th><th>Destination</th><th>State</th><th>Waiting</th>"
                       "<th>Printing</th><th>Held</th><th>Failed</th><th>Printed</th><th>Last error</th></tr>\n";
    for (const PrinterFact& printer : facts.printers) {
        // The condition's name comes from a fixed table and goes in unescaped, while the reason is
        // free text and is escaped.
        std::string state = PrinterConditionName(printer.state);
        if (!printer.stateReason.empty())
            state += "<br>" + HtmlText(printer.stateReason);
        const std::string error =
            printer.lastError.empty() ? "" : HtmlText(printer.lastError) + " (" + PageTime(printer.lastErrorAt) + ")";
        // The condition's name serves as the cell's class as well, so renaming one in
        // PrinterConditionName loses its colour unless kStyle changes too. An idle printer has no
        // rule there and stays plain.
        html += "<tr>" + Cell(HtmlText(printer.name)) + Cell(HtmlText(printer.destination)) +
                Cell(state, PrinterConditionName(printer.state));
        // The order has to match the header cells above. Jobs in cupsd have no column of their own
        // here; the JSON form counts them.
        for (JobState counted : {JobState::Waiting, JobState::Printing, JobState::Held, JobState::Failed, JobState::Printed})
            html += Cell(std::to_string(printer.Jobs(counted)), "n");
        html += Cell(error) + "</tr>\n";
    }
    return html + "</table>\n";
}

// The jobs' table.
std::string JobTable(const StatusFacts& facts)
{
    if (facts.jobs.empty())
        return "<p class=\"none\">No job is queued.</p>\n";
    std::string html = "<table id=\"jobs\">\n<tr><th>Job</th><th>Printer</th><th>State</th><th>Owner</th><th>Name</th>"
                       "<th>Size</th><th>Age</th><th>Reason</th></tr>\n";
    // Rows are taken from the front of the list, in the order the facts give, and end at
    // kPageJobRows to bound the page's length.
    for (size_t row = 0; row < facts.jobs.size() && row < kPageJobRows; ++row) {
        const JobFact& job = facts.jobs[row];
        std::string reason = HtmlText(job.reason);
        // FactOf sets changedAt for failed and printed jobs only, so other jobs show just their
        // reason. The space before the bracket is needed only when a reason precedes it.
        if (job.changedAt != 0)
            reason += (reason.empty() ? "(since " : " (since ") + PageTime(job.changedAt) + ")";
        // Number 0 means that the job was queued without one, and its cell stays empty.
        html += "<tr>" + Cell(job.number != 0 ? std::to_string(job.number) : "") + Cell(HtmlText(job.printer)) +
                Cell(JobStateName(job.state), JobStateName(job.state)) + Cell(HtmlText(job.owner)) +
                Cell(HtmlText(job.name)) + Cell(PageSize(job.size), "n") +
                Cell(PageAge(facts.takenAt - job.queuedAt), "n") + Cell(reason) + "</tr>\n";
    }
    html += "</table>\n";
    // The comparison also keeps the unsigned subtraction below from wrapping.
    if (facts.jobs.size() > kPageJobRows)
        html += "<p>And " + std::to_string(facts.jobs.size() - kPageJobRows) +
                " more jobs, queued later: <a href=\"/status.json\">status.json</a> lists every one.</p>\n";
    return html;
}

// The counters' table: what the server has done, by printer, since its counters began.
std::string CounterTable(const StatusFacts& facts)
{
    if (facts.counters.empty())
        return "<p class=\"none\">Nothing counted yet.</p>\n";
    std::string html = "<table id=\"counters\">\n<tr><th>Printer</th><th>Received</th><th>Printed</th><th>Failed</th>"
                       "<th>Refused</th><th>Printed data</th></tr>\n";
    for (const PrinterCounts& counts : facts.counters) {
        if (counts.received == 0 && counts.printed == 0 && counts.failed == 0 &&
            std::all_of(counts.refused.begin(), counts.refused.end(), [](uint64_t n) { return n == 0; }))
            continue;  // a printer's slot that has counted nothing yet
        // Sums the refusals and lists only the causes that occurred. Counts of 2 and 3 for two
        // causes end as 5 followed by both names with their counts in one pair of brackets.
        uint64_t refused = 0;
        std::string causes;
        for (size_t cause = 0; cause < kRefusalCauses; ++cause) {
            refused += counts.refused[cause];
            if (counts.refused[cause] != 0)
                causes += std::string(causes.empty() ? " (" : ", ") + kRefusalNames[cause] + " " +
                          std::to_string(counts.refused[cause]);
        }
        // The bracket was opened by the first cause listed, so it is closed only if there was one.
        if (!causes.empty())
            causes += ")";
        html += "<tr>" + Cell(counts.printer.empty() ? "(no printer known)" : HtmlText(counts.printer)) +
                Cell(std::to_string(counts.received), "n") + Cell(std::to_string(counts.printed), "n") +
                Cell(std::to_string(counts.failed), "n") + Cell(std::to_string(refused) + causes, "n") +
                Cell(PageSize(counts.octets), "n") + "</tr>\n";
    }
    return html + "</table>\n";
}

}  // namespace

std::string PageTime(int64_t epochSeconds)
{
    const std::time_t time = static_cast<std::time_t>(epochSeconds);
    std::tm parts {};
    char text[40] = {};
    // The time is given in UTC, whatever the server's time zone, and the text says so. A time that
    // cannot be split into a date gives an empty string.
    if (::gmtime_r(&time, &parts) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0)
        return "";
    return text;
}

std::string PageAge(int64_t seconds)
{
    // The difference is negative when the clock was set back after the job was queued; it then
    // shows as 0 s.
    if (seconds < 0)
        seconds = 0;
    if (seconds < 60)
        return std::to_string(seconds) + " s";
    if (seconds < 3600)
        return std::to_string(seconds / 60) + " min";
    // Whole units only, the rest cut off: 5400 s gives 1 h 30 min.
    if (seconds < 86400)
        return std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
    // 100000 s is one day and 13600 s, shown as 1 d 3 h; the minutes are dropped.
    return std::to_string(seconds / 86400) + " d " + std::to_string(seconds % 86400 / 3600) + " h";
}

std::string PageSize(uint64_t octets)
{
    if (octets < 1024)
        return std::to_string(octets) + " B";
    const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    // The first division is done here, so that unit 0 is KiB: 1536 octets give 1.5 KiB.
    double value = static_cast<double>(octets) / 1024;
    size_t unit = 0;
    // 5242880 octets start as 5120 KiB and take one more step to 5.0 MiB. The bound on `unit`
    // stops at the last entry, so larger sizes stay in TiB with a number above 1024. Even the
    // largest uint64_t then fits in `text`.
    for (; value >= 1024 && unit + 1 < std::size(units); ++unit)
        value /= 1024;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string StatusPage(const StatusFacts& facts)
{
    // Escaped once for both places that show it, the title and the heading.
    const std::string host = HtmlText(facts.host);
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta http-equiv=\"refresh\" content=\"" + std::to_string(kPageRefreshSeconds) + "\">\n"
                       "<title>vant on " + host + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n"
                       "<h1>Print server vant on " + host + "</h1>\n"
                       "<p>As of " + PageTime(facts.takenAt) + "; this page loads itself again every " +
                       std::to_string(kPageRefreshSeconds) + " s. The same facts for programs: "
                       "<a href=\"/status.json\">status.json</a>, and for Prometheus: <a href=\"/metrics\">metrics</a>.</p>\n";
    // The problem is shown above the tables and does not replace them, so whatever could be
    // gathered still appears.
    if (!facts.problem.empty())
        html += "<p class=\"problem\">" + HtmlText(facts.problem) + "</p>\n";
    html += "<h2>Printers</h2>\n" + PrinterTable(facts);
    html += "<h2>Jobs</h2>\n" + JobTable(facts);
    html += "<h2>Counters</h2>\n" + CounterTable(facts);
    // The line is left out when no number of busy workers is known, but 0 is shown like any other
    // number.
    if (facts.workersBusy)
        html += "<p>Connections served now: " + std::to_string(*facts.workersBusy) + " of " +
                std::to_string(facts.workers) + ".</p>\n";
    return html + "</body>\n</html>\n";
}
