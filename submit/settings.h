// The settings of a submission: what kest's and kestwatch's command lines give, as one value
// that the option scan builds and the exchange reads.
#pragma once
#include <cstdint>
#include <string>

#include "common/controlfile.h"
#include "socket/connect.h"

constexpr uint16_t kDefaultRetries = 3;
constexpr uint32_t kDefaultDelay = 10000;
// How long a reply (or a send) may take before it counts as failed: five minutes.
constexpr unsigned kDefaultReplyTimeoutMs = 5 * 60 * 1000;
// Connect attempts before a job fails with 0x502.
constexpr int kConnectAttempts = 10;
// The file of the job numbers this host's clients share (submit/jobnumbers.h).
constexpr const char* kDefaultJobNumberFile = "/var/lib/kest/jobnumber";

struct SubmitSettings {
    std::string printer;                         // printer (queue) name on the server
    std::string server;                          // server host: dotted decimal or a name
    std::string user;                            // user name for the control file
    bool quiet = false;                          // only error messages are printed
    DataFormat format = DataFormat::Text;        // -f: through pr; -b: binary (literal)
    uint16_t retries = kDefaultRetries;          // how many times a counted failure is repeated
    uint32_t delay = kDefaultDelay;              // pause before each repetition, milliseconds
    unsigned replyTimeoutMs = kDefaultReplyTimeoutMs;  // the wait for each reply and send
    unsigned connectTimeoutMs = sock::kConnectTimeoutMs;  // the wait for each connect attempt
    sock::PortRange ports {};                    // the local ports bound from ([CLIENT] Ports=); kAnyPort: any
    uint16_t port = 0;                           // the server's port; 0: the printer service's
    int attempts = kConnectAttempts;             // connect rounds before the connection fails
    std::string jobNumberFile = kDefaultJobNumberFile;  // the host's job numbers ([CLIENT] JobNumbers=)
};
