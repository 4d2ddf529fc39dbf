// The submission exchange: one file or captured job sent to a print server as one print job
// over one connection (receive-job command, data file, control file), with a coded status.
// The exchange reads its job's data from a JobSource and prints its messages on a Console, both
// supplied by the caller: files and standard output for kest, captured jobs and the status
// screen for kestwatch.
//
// Status: high octet the failed step, low octet the retry class (0 done, 1 do not retry,
// 2 retry while retries last, 3 retry without limit).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "common/controlfile.h"
#include "submit/console.h"
#include "submit/jobnumbers.h"
#include "submit/settings.h"

constexpr uint16_t KEST_OK = 0x000;
constexpr uint16_t KEST_DATA_FAILED = 0x001;     // the data source printed why
constexpr uint16_t KEST_UNKNOWN_HOST = 0x101;    // the server's name does not resolve
constexpr uint16_t KEST_NO_MEMORY = 0x201;
constexpr uint16_t KEST_NO_SOCKET = 0x302;
constexpr uint16_t KEST_BIND_FORBIDDEN = 0x401;  // reserved ports need privilege
constexpr uint16_t KEST_PORTS_BUSY = 0x403;
constexpr uint16_t KEST_NO_CONNECT = 0x502;
constexpr uint16_t KEST_TRANSMIT = 0x601;
constexpr uint16_t KEST_NO_LOCAL_ADDRESS = 0x801;
// The printer service is unknown: nothing can be sent by this process; its program ends with
// status kUnknownServiceExit after the message kest() printed on standard error.
constexpr uint16_t KEST_UNKNOWN_SERVICE = 0xF01;
constexpr int kUnknownServiceExit = 1;

constexpr uint16_t RetryClass(uint16_t status) { return status & 0xFF; }

// How many times a job whose first file the server refuses by its name goes again under the
// next number before it fails with 0x601.
constexpr int kFurtherJobNames = 16;
// Least pause (ms) before repeating an attempt that failed without limit (class 3), so that a
// lasting failure cannot spin when the delay is 0.
constexpr uint32_t kMinimumUnlimitedPause = 1000;

// Where a job's data comes from.
class JobSource {
public:
    virtual ~JobSource() = default;
    // Sends exactly `count` octets of the job on socket `s`, with progress lines unless
    // `quiet`. Returns the number of octets sent, or 0 on failure (after printing why). The
    // caller closes the socket.
    virtual uint64_t Send(int s, uint64_t count, bool quiet) = 0;
    // Sends the whole job on `s` as its octets come, for a data file of unknown length, and
    // returns once the job has ended. Returns the octets sent, or 0 on failure (after printing
    // why, unless the server answered meanwhile: the exchange explains that answer); a source
    // that cannot stream returns 0.
    virtual uint64_t SendToEnd(int /*s*/) { return 0; }
};

// What a run of submissions carries from one job to the next: its last job number.
struct SubmitState {
    JobNumberState jobNumbers;
};

// Sends one job of `count` octets from `source`, named `file` in the control file, to the
// server and printer of `settings`, with messages on `console`. The job's number comes from the
// host's sequence (submit/jobnumbers.h); a server that refuses the data file by its name gets
// the job again under the next number (at most kFurtherJobNames times). Returns the status
// (KEST_UNKNOWN_SERVICE when the printer service is unknown: the caller ends its program).
uint16_t kest(const SubmitSettings& settings, SubmitState& state, JobSource& source, Console& console,
              const char* file, uint64_t count);

// Sends one job from `source` while it is still growing, named `file` in the control file: the
// control file first, then the data file announced with the count 0 (everything up to the
// client's close, which a server of this suite takes) and streamed until the source ends; the
// close of the sending side ends it, and the server's acknowledgement confirms the job. Any
// failure after the control file resets the connection, so the server drops what it took.
// Returns the status as kest() does.
uint16_t kestStreamed(const SubmitSettings& settings, SubmitState& state, JobSource& source, Console& console,
                      const char* file);

// What a forwarding server learns of a failed forward, besides the status.
struct ForwardReport {
    bool refused = false;  // the far end answered with a refusal: `cause` is its reason line
    std::string cause;     // why the last step failed ("timed out", "connection refused", the reason)
};

// Forwards one job a server holds to the server and printer of `settings` over one connection,
// as kest() sends a file: the receive-job command, the data of `count` octets from `source` as
// one data file, then the control file `controlFile` as its client sent it, its data file named
// as the far end expects (ForwardBaseName, ForwardedControlFile). A failure after the data began
// resets the connection, so the far end drops what it took. Messages go to `console`; `report`
// says why a failure came. Returns the status as kest() does.
uint16_t kestForward(const SubmitSettings& settings, SubmitState& state, JobSource& source, Console& console,
                     std::string_view controlFile, uint64_t count, ForwardReport& report);
