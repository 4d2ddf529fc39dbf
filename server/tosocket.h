// Printing on a raw printer socket (socket://HOST[:PORT], port 9100): one connection per job,
// from any local port, that takes the job's parts as the printer's options say (by default the
// data alone, as received: no banner, control file, text conversion or closing line end), then
// ends its sending side and waits for the printer to close before the job counts as printed.
#pragma once
#include <functional>

#include "server/destination.h"
#include "server/job.h"
#include "server/outcome.h"
#include "server/printeroptions.h"
#include "server/settings.h"

// How long a printer may take to connect.
constexpr unsigned kSocketConnectMs = 30 * 1000;
// How long a printer may take to close its side after the job's last octet (a printer that
// never closes has not been seen to take the job: it is tried again).
constexpr unsigned kPrinterCloseWaitMs = 60 * 1000;
// The most octets a printer may send back (status text), dropped, before its close.
constexpr size_t kPrinterReplyLimit = 1 << 20;

// Prints `Job` on the raw printer socket of `destination` with `options`; a write gives up after
// `settings.deviceStallMs` without progress. Returns how it went: printed once the printer
// closed after the whole job; otherwise the failure with its reason ("connect to
// 10.1.2.3:9100 timed out"), or stopped when `stopBetweenParts` said so between parts.
PrintOutcome PrintToSocket(const JobQueueEntry& Job, const Destination& destination, const PrinterOptions& options,
                           const ServerSettings& settings, const std::function<bool()>& stopBetweenParts);
