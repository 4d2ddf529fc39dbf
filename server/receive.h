// Receiving a print job: the subcommand loop after an accepted receive-job command, the control
// files into a block chain, the data files into the job's spool file on disk (a count of 0:
// up to the client's close), and the octet that ends each counted file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "server/job.h"

// Limits on what a peer announces.
constexpr uint16_t kSubcommandLineSize = 256;      // a subcommand line, its LF and terminator
// (and kMaxControlFileBytes of server/job: all control files of one job together)
// Control files one job may have: each one makes the whole control chain be read again, so
// many small ones would hold the server for hours; a further one is refused (0x01).
constexpr int kMaxControlFiles = 64;
constexpr size_t kReceiveBufferSize = 256 * 1024;   // octets asked for per receive (at most)
// Data files of distinct names one job may have: each name is kept to be checked against the
// control file; a further one is refused (0x01).
constexpr size_t kMaxDataFiles = 1000;

// Refuses the job on `ns`: `octet` first and the reason line `reason` behind it, in one send
// (the form of RFC 1179 that every client reads); the console's warning names the client,
// the printer `printer` (null: not named) and `cause`.
void RefuseJob(int ns, char octet, const std::string& reason, const char* printer, const std::string& cause);

// True when the job is complete: its control file and every data file it names (at least one
// data file) have arrived whole.
bool JobComplete(const JobQueueEntry& Job);

// Runs the exchange on `ns` into `Job`. As soon as the job is complete, before the confirmation
// of its last file is sent, it is handed to `complete` (which keeps it in the job queue); when
// that took it (returned true), `Job` becomes the connection's next job, empty, for the same
// output. Returns 0 when the client closed between subcommands after a complete exchange:
// `Job` then holds a complete job that `complete` did not take (for the caller to print), or
// nothing after jobs it took. Returns 1 when the job being received was abandoned: refused,
// aborted, a receive failed, the client closed inside a subcommand line or a file, or it closed
// before the job was complete ("Print request aborted.").
int ReceiveJob(int ns, JobQueueEntry& Job, const std::function<bool(JobQueueEntry&)>& complete);
// Receives exactly `size` octets into the chain of `File`. Returns 0 when all arrived, 1 when
// the peer closed early or a receive failed.
int RecvNBytes(int ns, uint64_t size, FileQueueEntry& File);
// Returns 0 when the next octet from `ns` is ack, 1 otherwise (another octet, close, error).
int RecvAck(int ns);

// What a file's subcommand line announces.
struct FileAnnouncement {
    bool valid = false;  // a count of decimal digits (fitting 64 bits) and a name
    bool tooLarge = false;  // digits that do not fit in 64 bits
    uint64_t count = 0;
    const char* name = nullptr;  // points into the line (its end zeroed by the split)
    uint64_t nameLength = 0;
};
// Reads the operand of a file subcommand (the line after its code; split in place at SP).
// Returns what it announces.
FileAnnouncement ReadAnnouncement(char* operand);
