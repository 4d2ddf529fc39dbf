// Streaming a file as the data of a job.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "submit/submit.h"

// Octets read and sent at a time: large chunks keep the system calls per megabyte few.
constexpr size_t kFileChunk = 64 * 1024;

// Opens `path`, sends exactly `count` of its octets on `s` (a file that grew keeps its surplus,
// one that shrank fails) with progress lines unless `quiet`, and closes it. Messages name the
// file `file`. Returns the octets sent, or 0 on failure.
uint64_t SendFileData(const char* path, const char* file, uint64_t count, int s, bool quiet);

// The file at `path` as the data of a job named `name` in its messages.
class FileSource : public JobSource {
public:
    FileSource(std::string path, std::string name) : path_(std::move(path)), name_(std::move(name)) {}
    // Sends `count` octets of the file on `s`. Returns the octets sent, or 0 on failure.
    uint64_t Send(int s, uint64_t count, bool quiet) override;

private:
    std::string path_;
    std::string name_;
};
