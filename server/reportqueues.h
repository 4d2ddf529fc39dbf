// The pieces of the queue reports: the line sender, the status words, the table of all queues
// (sendqueues), the destinations of a queue (qport) and the queue of a destination (qqueue).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os2types.h"

// The octets of a report gathered for one send: a report of many jobs goes out in a few large
// sends instead of one per line.
constexpr size_t kReportPiece = 64 * 1024;

// The lines of one report on the connected socket `s`, gathered into sends of kReportPiece
// octets. Once a send fails or falls short (the client has gone, or stopped reading until the
// send timeout), the report's further lines are dropped, so a stalled client costs one timeout,
// not one per line; the report itself goes on.

class ReportSender {
public:
    explicit ReportSender(int s) : socket_(s) {}
    ReportSender(const ReportSender&) = delete;
    ReportSender& operator=(const ReportSender&) = delete;
    ~ReportSender() { Flush(); }
    // Adds `text` to the report; it goes out in pieces of kReportPiece octets, and the rest when
    // the sender goes. After a failed send nothing more is sent.
    void Send(std::string_view text);

private:
    void Flush();

    int socket_;
    bool stalled_ = false;
    std::string pending_;
};

// The word shown for a job's fsStatus: the first condition flag set, else "Unknown".
const char* JobStatusWord(USHORT fsStatus);
// The word shown for a queue's fsStatus: "Paused", "Pending" or "Idle".
const char* QueueStatusWord(USHORT fsStatus);
// The document column: `pszDocument` when present and not empty, else "<untitled>".
const char* DocumentColumn(const char* pszDocument);
// `text`, or "" when null.
const char* TextColumn(const char* text);

// The number `token` spells: decimal digits alone, at most `maxDigits`, a trailing CR allowed.
// Returns it, or nullopt for any other token.
std::optional<unsigned long> DecimalToken(const std::string& token, size_t maxDigits);

// Sends the table of all spooler queues, or nothing when the queues cannot be listed.
void sendqueues(ReportSender& report);

// Room for a queue's destinations ("LPT1,LPT2"), of which the first ready device is printed on.
constexpr int16_t kDestinationsSize = 256;

// Finds the output name of spooler queue `queue`: copies its destinations into `port` (at most
// `portlen` - 1 characters, terminated). Returns `port`, or null when there is no such queue or
// no spooler.
char* qport(const char* queue, char* port, int16_t portlen);

// Finds the first queue, in the spooler's order, whose destinations equal `port` ignoring
// case; copies its name into `queue` (at most `qlen` - 1 characters, terminated). Returns
// `queue`, or null when no queue prints there.
char* qqueue(const char* port, char* queue, int16_t qlen);
