// What the submission exchange expects of the program it is built into: the routine that
// streams the job's data, and the console routine for its messages. kest supplies them for
// files (sendfile.cpp), kestwatch for captured jobs.
#pragma once
#include <cstdint>

// Sends exactly `count` octets of the job `temp` (named `file`) on socket `s`, with progress
// lines unless `quiet`. Returns the number of octets sent, or 0 on failure (after printing
// why). The caller closes the socket.
uint64_t SendJobData(void* temp, const char* file, uint64_t count, int s, uint16_t quiet);

// Prints one message of the exchange (printf format).
void kest_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
