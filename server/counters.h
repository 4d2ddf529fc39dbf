// What the server has done, by printer, kept in the spool folder (<spool>/counters.1) so that a
// restart of the server, or the kill of any of its processes, loses none of it: the jobs received,
// printed, failed and refused (by cause), the octets printed, and how long the printed jobs waited
// in the queue before their printing began, in fixed buckets. The file has one fixed layout and
// size whatever names clients send: a slot for each of at most kCountedPrinters printers, taken
// at a printer's first count and kept. Every process that counts maps it (the accept loop before
// its first worker and printer, which then count without a system call); each count is an atomic
// add to the mapped file, so counts of processes at once are never lost.
//
// A printer is named as a job keeps its output name (Job.Queue, the name the console's lines
// about the job give), a device's name in capitals: device names are the same in any case, so a
// client cannot make more of them by writing one otherwise. Only names that lead to a place of
// the configuration are counted under their own name; a refusal before the job's printer is
// known (an address that may not print here, a printer of no such name) counts under the name
// "", as does a printer that finds every slot taken.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Why a job was refused. The names in kRefusalNames are the metrics' cause labels.
enum class Refusal : uint8_t {
    Access,          // its client's address may not print here (Allow=, or not from a reserved port)
    UnknownPrinter,  // it named no printer of the configuration
    NotReady,        // its printer's device cannot be opened, or the printer has no destination
    Rejected,        // its printer takes no jobs now (the administrator's reject)
    NoRoom,          // it did not fit in the spool, or in the memory jobs may take
    SpoolFolder,     // the spool folder cannot be written
    NoWorker,        // no worker was free to receive it
    BadRequest,      // its client broke the exchange: an unknown subcommand, a malformed count,
                     // too many control or data files
};
constexpr size_t kRefusalCauses = 8;
constexpr std::array<const char*, kRefusalCauses> kRefusalNames = {
    "access", "unknown_printer", "not_ready", "rejected", "no_room", "spool_folder", "no_worker", "bad_request",
};

// The upper bounds of the wait buckets, in seconds; a last bucket takes the longer waits.
constexpr std::array<unsigned, 9> kWaitBucketSeconds = {1, 5, 30, 60, 300, 900, 3600, 14400, 86400};
constexpr size_t kWaitBuckets = kWaitBucketSeconds.size() + 1;

// The printers counted under their own names; a slot is kept for "" besides.
constexpr unsigned kCountedPrinters = 4095;
// The longest printer name counted under its own name (a longer one counts under "").
constexpr size_t kMaxCountedName = 127;

// The counters file in the spool folder (its layout's version in its name).
std::string CountersPath();

// Maps the counters file into this process, so that it and the children it starts afterwards
// count without opening it (later calls do nothing unless the spool folder moved). Returns true
// when it is mapped; false (errno set) when it cannot be made or used: counts are then lost.
bool MapCounters();

// The name printer `name` is counted under: a device name in capitals; "" when it is too long.
std::string CountedName(const std::string& name);

// Counts a job of printer `printer` received whole and kept.
void CountReceived(const std::string& printer);
// Counts a job of printer `printer` printed (or handed to CUPS): `octets` of data, after
// `waited` in the queue before its printing began (nullopt: it never waited in the queue).
void CountPrinted(const std::string& printer, uint64_t octets, std::optional<std::chrono::milliseconds> waited);
// Counts a job of printer `printer` that failed on its device (once a job, however often its
// retries fail).
void CountFailed(const std::string& printer);
// Counts a job refused for `cause`, asked for printer `printer` ("" when none is known).
void CountRefused(const std::string& printer, Refusal cause);

// One printer's counts.
struct PrinterCounts {
    std::string printer;
    uint64_t received = 0;
    uint64_t printed = 0;
    uint64_t failed = 0;
    uint64_t octets = 0;  // of data printed
    std::array<uint64_t, kRefusalCauses> refused {};
    std::array<uint64_t, kWaitBuckets> waits {};  // the printed jobs by the bucket of their wait
    uint64_t waitedMs = 0;  // the sum of those waits
};

// The counts of every printer in the counters file (read only; the file is not made), in the
// order of their names, "" first when it has any. Returns them; none when there is no file.
std::vector<PrinterCounts> ReadCounters();
