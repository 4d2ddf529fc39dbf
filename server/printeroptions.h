// What a printer prints with each job, set for that printer alone: a section per output name in
// the profile,
//
//   [PRINTER LPT1]         ; the printer (output name) LPT1
//   Banner=no              ; yes or no: a banner page first
//   BannerFile=hdr.txt     ; the banner template (relative to the profile's folder)
//   ControlFile=no         ; yes or no: the control file as text before the data
//   Text=raw               ; crlf: an f job's LF written as CR LF, and a LF after the data;
//                          ; raw: the data as received, nothing after it
//   KeepPrinted=1h         ; how long a printed job is kept to be listed and reprinted: seconds,
//                          ; or a number with s, m, h or d; 0 (the default): removed at once
//
// Where a printer's section is silent: a device or a CUPS queue prints as the [VANT] keys and the
// command line say (banner, control file, an f job as text), a raw socket or IPP printer with
// neither banner nor control file and its data as received. An LPD server prints its own: a job
// forwarded there keeps its control file and data as they came, whatever is set.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/profilecheck.h"
#include "server/destination.h"
#include "server/job.h"
#include "server/settings.h"

// How a job's data is written.
enum class TextMode {
    CrLf,  // an f job's LF written as CR LF (an l job always as received), a LF after the data
    Raw,   // every job's data as received, nothing after it
};

// What one printer prints with each job.
struct PrinterOptions {
    bool banner = false;
    std::string bannerName;  // the banner template; empty: the built-in banner
    bool control = false;
    TextMode text = TextMode::Raw;
    // True when the data of job `Job` is written as received.
    bool Literal(const JobQueueEntry& Job) const { return text == TextMode::Raw || (Job.Flags & kLiteralFlag) != 0; }
};

// The section of the per-printer keys, for the start-up check.
ProfileSection PrinterSection();

// What `Job` prints with on output name `name`, which leads to a place of kind `kind`; the
// defaults come from `settings` and the job's flags. Returns them.
PrinterOptions OptionsFor(const JobQueueEntry& Job, const std::string& name, DestinationKind kind,
                          const ServerSettings& settings);

// The first bad value of a printer's section, as the start and "vant -t" refuse it:
// "vant: FILE:LINE: [PRINTER NAME] KEY=VALUE: why" (LF-ended); "" when there is none.
std::string PrinterOptionsProblem();

// How long printer `name` keeps a printed job (its KeepPrinted=; 0 when it keeps none).
std::chrono::seconds KeepPrintedFor(const std::string& name);
// True when some printer's section sets KeepPrinted= (to anything but 0).
bool AnyPrinterKeepsPrinted();
// The time `value` names ("90", "30m", "1h", "7d"), or nullopt when it names none.
std::optional<std::chrono::seconds> KeepTimeValue(const std::string& value);
// How "vant -t" and the reports say `time`: "90s", "30m", "1h", "7d" (the largest unit that
// divides it).
std::string KeepTimeText(std::chrono::seconds time);

// True when printer `name` has a section of its own.
bool HasPrinterSection(const std::string& name);

// How "vant -t" says what printer `name` (leading to kind `kind`) prints with each job, as
// `settings` say by default: "the built-in banner, the control file, the data as text".
std::string PrinterOptionsText(const std::string& name, DestinationKind kind, const ServerSettings& settings);
