// Console messages that never hold a server up: once set up, each message goes to standard
// output or error at once, whole, or not at all. A message the console cannot take right then
// (a pipe nobody reads, a stopped terminal) is dropped and counted; the count, shared with the
// server's workers, is reported on the console with the next message it takes.
#pragma once
#include <string>

// From now on, WriteConsoleLine in this process and in the children it starts afterwards
// writes without waiting; `ident` names the program in the report of dropped messages.
// Returns nothing.
void ConsoleLinesWithoutWaiting(const char* ident);

// Writes the message `text` on descriptor `fd` (standard output or error) without waiting.
// Returns false when ConsoleLinesWithoutWaiting was not called (the caller writes as usual);
// else true, whether the message was written or dropped and counted.
bool WriteConsoleLine(int fd, const std::string& text);

// The report of `count` dropped messages, LF-ended, for program `ident`. Returns the text.
std::string DroppedLinesReport(const char* ident, unsigned long long count);
