// Receiving a print job: the subcommand loop after an accepted receive-job command, the control
// files into a block chain, the data files into the job's spool file on disk (a count of 0:
// up to the client's close), and the octet that ends each counted file.
#pragma once
#include <cstddef>
#include <cstdint>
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
// the printer `printer` (null: not named) and `cause`. Returns nothing.
void RefuseJob(int ns, char octet, const std::string& reason, const char* printer, const std::string& cause);

// Runs the exchange of one job on `ns` into `Job`. Returns 0 when the client closed between
// subcommands after a complete exchange and every data file the control files name has
// arrived (the job is to be printed), 1 when the job was abandoned: refused, aborted, a
// receive failed, the client closed inside a subcommand line or a file, or a named data file
// is missing ("Print request aborted.").
int ReceiveJob(int ns, JobQueueEntry& Job);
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
