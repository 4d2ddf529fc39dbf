// The record of one received job: value types that own its files, the control files in a
// chain of 1024-octet blocks in memory, the data files in one spool file on disk, each in the
// order the octets arrived, and its place in the job queue once it is complete.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/blockchain.h"
#include "platform/spoolfile.h"
#include "server/jobmemory.h"
#include "server/settings.h"

constexpr uint16_t kJobBlockSize = 1024;
// The most octets all control files of one job may hold together.
constexpr uint64_t kMaxControlFileBytes = 1 << 20;

// Flags of a job.
constexpr uint16_t kLiteralFlag = 0x02;  // the data is written without text translation
constexpr uint16_t kControlFlag = 0x08;  // the control file is printed before the data
constexpr uint16_t kBannerFlag = 0x10;   // a banner is printed first

// The received control files, in memory.
struct FileQueueEntry {
    char Name[32] = {};  // file name from the latest subcommand line
    uint64_t Size = 0;   // octet count announced by the latest subcommand for this file
    BlockChain Chain {kJobBlockSize};  // every octet received for this file, in arrival order
};

// The received data files, on disk.
struct DataQueueEntry {
    char Name[32] = {};  // file name from the control file (f or l line), else the latest subcommand's
    uint64_t Size = 0;   // octet count of the latest data file (announced, or received for a count of 0)
    SpoolFile Spool;     // every octet of every data file, back to back in arrival order
    uint64_t Received = 0;  // octets of all data files, at the head of the spool file
    std::vector<std::string> Arrived;  // the names of the data files that arrived whole, each once
};

// Where a complete job is kept in the job queue folder until it has been printed.
struct QueuePlace {
    std::string Folder;    // the job queue folder, found at the job's first data file
    std::string Path;      // the job's file in the queue folder; empty while not queued
    std::optional<uint64_t> BegunAt;  // the size its regular-file device had when its printing began
    std::string Pool;      // for a pool's job taken by a member (Queue then names the member): the pool
};

// The banner texts from the control file.
struct JobBanner {
    char User[32] = {};
    char Class[32] = {};
    char JobName[100] = {};
};

// One job; it owns its files and is moved, never copied.
struct JobQueueEntry {
    JobMemory Memory;  // what the job holds for its peer; released after everything else
    DataQueueEntry DataFile;     // all data files of the job, back to back
    FileQueueEntry ControlFile;  // all control files of the job, back to back
    uint16_t Flags = 0;
    char Host[32] = {};
    char User[32] = {};  // from the control file; for a removal, the requesting agent
    char FileName[132] = {};
    JobBanner Banner;
    char Queue[32] = {};  // output name of a print job; queue of a status or removal request
    QueuePlace Queued;
};

// Copies `text` into a record field of `size` octets, cut to size - 1 octets and terminated.
void CopyField(char* field, size_t size, std::string_view text);
template <size_t N>
void CopyField(char (&field)[N], std::string_view text)
{
    CopyField(field, N, text);
}

// A new, empty job whose Flags follow `settings` (control file and banner).
JobQueueEntry NewJob(const ServerSettings& settings);
