// The submission exchange: one file or captured job sent to a print server as one print job
// over one connection (receive-job command, data file, control file), with a coded status.
//
// Status: high octet the failed step, low octet the retry class (0 done, 1 do not retry,
// 2 retry while retries last, 3 retry without limit).
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint16_t KEST_OK = 0x000;
constexpr uint16_t KEST_DATA_FAILED = 0x001;     // the data routine printed why
constexpr uint16_t KEST_UNKNOWN_HOST = 0x102;
constexpr uint16_t KEST_NO_MEMORY = 0x201;
constexpr uint16_t KEST_NO_SOCKET = 0x302;
constexpr uint16_t KEST_BIND_FORBIDDEN = 0x401;  // reserved ports need privilege
constexpr uint16_t KEST_PORTS_BUSY = 0x403;
constexpr uint16_t KEST_NO_CONNECT = 0x502;
constexpr uint16_t KEST_TRANSMIT = 0x601;
constexpr uint16_t KEST_NO_LOCAL_ADDRESS = 0x801;

constexpr uint16_t RetryClass(uint16_t status) { return status & 0xFF; }

// Connect attempts before a job fails with 0x502.
constexpr int kConnectAttempts = 10;
// How long a reply (or a send) may take before it counts as failed: five minutes.
extern unsigned replytimeout;  // milliseconds; tests may shorten it

// Sends one job. `temp` is the job's source, handed to the data routine (the file's path in
// kest, the captured job in kestwatch); `file` is the job name of the control file; `count`
// the exact number of octets announced and sent. Returns the status. When the printer service
// is unknown it does not return: the process ends with status 1.
uint16_t kest(void* temp, const char* file, uint64_t count);

// Reads one reply from `s` into `buf` (at most `len` octets) and explains a negative one.
// Returns 0 when the server acknowledged, 1 otherwise.
int recv_reply(int s, char* buf, size_t len);
