// The record of one received job: value types that own the chains of 1024-octet blocks holding
// its files in memory, in the order the octets arrived.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/blockchain.h"
#include "server/settings.h"

constexpr uint16_t kJobBlockSize = 1024;

// Flags of a job.
constexpr uint16_t kLiteralFlag = 0x02;  // the data is written without text translation
constexpr uint16_t kControlFlag = 0x08;  // the control file is printed before the data
constexpr uint16_t kBannerFlag = 0x10;   // a banner is printed first

// One received file.
struct FileQueueEntry {
    char Name[32] = {};  // file name from the subcommand line (data file: also the control file's)
    uint64_t Size = 0;   // octet count announced by the latest subcommand for this file
    BlockChain Chain {kJobBlockSize};  // every octet received for this file, in arrival order
};

// The banner texts from the control file.
struct JobBanner {
    char User[32] = {};
    char Class[32] = {};
    char JobName[100] = {};
};

// One job; it owns its files and is moved, never copied.
struct JobQueueEntry {
    FileQueueEntry DataFile;     // all data files of the job, back to back
    FileQueueEntry ControlFile;  // all control files of the job, back to back
    uint16_t Flags = 0;
    char Host[32] = {};
    char User[32] = {};  // from the control file; for a removal, the requesting agent
    char FileName[132] = {};
    JobBanner Banner;
    char Queue[32] = {};  // output name of a print job; queue of a status or removal request
};

// Copies `text` into a record field of `size` octets, cut to size - 1 octets and terminated.
void CopyField(char* field, size_t size, std::string_view text);
template <size_t N>
void CopyField(char (&field)[N], std::string_view text)
{
    CopyField(field, N, text);
}

// A new, empty job whose Flags follow `settings` (control file and banner). Returns it.
JobQueueEntry NewJob(const ServerSettings& settings);
