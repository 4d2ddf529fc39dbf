// Priorities of console messages. Where a message is written to the system log it carries
// its priority there; where standard output or error is a stream of the systemd journal
// (JOURNAL_STREAM names it), each line carries it as the "<N>" prefix the journal reads.
#pragma once
#include <cstdio>
#include <string>

// How much a console message matters, as syslog and the journal rank it.
enum class LogPriority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// True when descriptor `fd` is the stream JOURNAL_STREAM names (the journal reads it).
bool IsJournalStream(int fd);

// `text` with "<N>" (N the priority) before each of its lines. Returns the copy.
std::string WithPriorityPrefix(const std::string& text, LogPriority priority);

// `text` as it is written on `fd`: with the priority prefixes when `fd` is a journal stream,
// else unchanged.
std::string ForStream(int fd, const std::string& text, LogPriority priority);

// Writes `text` on `stream` (standard output or error) as ForStream gives it for the stream's
// descriptor, and flushes the stream.
void PutWithPriority(std::FILE* stream, const std::string& text, LogPriority priority);
