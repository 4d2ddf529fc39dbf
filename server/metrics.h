// The server's metrics for Prometheus, in its text exposition format (version 0.0.4): the
// counters kept on disk (server/counters) and the gauges of one look at the queue, the printers'
// states and the workers, each family with its HELP and TYPE lines. docs/metrics.md lists every
// metric with its labels. A label value is a name as the status page shows it (server/webtext:
// UTF-8, a control character as "?"), its backslashes and double quotes escaped, so no name can
// break a line.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/counters.h"

// The states of a printer, as the metrics' state label names them.
constexpr std::array<const char*, 4> kPrinterStateNames = {"idle", "printing", "failing", "stopped"};

// One printer as a look at the queue and its state finds it.
struct PrinterGauges {
    std::string printer;
    std::string state = "idle";  // one of kPrinterStateNames
    bool rejecting = false;      // it takes no new jobs
    std::vector<std::pair<std::string, unsigned>> jobs;  // its queued jobs by state ("waiting", "held", ...)
};

// What the metrics show.
struct MetricsFacts {
    std::vector<PrinterGauges> printers;
    std::vector<PrinterCounts> counts;    // ReadCounters()
    std::optional<unsigned> workersBusy;  // connections served now, when known
    unsigned workers = 0;                 // connections the server may serve at once
};

// The content type of the text MetricsText writes.
constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// The metrics of `facts` in the text format: every printer of facts.printers and of facts.counts
// with each counter (zero when it has none), in the order of their names. Returns the text,
// LF-ended.
std::string MetricsText(const MetricsFacts& facts);
