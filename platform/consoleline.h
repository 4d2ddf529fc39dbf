// The operator's console: where its messages go (standard output and error, or the system
// log) and how they are written. Console messages that never hold a server up: once set up,
// each message goes to standard output or error at once, whole, or not at all. A message the
// console cannot take right then (a pipe nobody reads, a stopped terminal) is dropped and
// counted; the count, shared with the server's workers, is reported on the console with the
// next message it takes.
#pragma once
#include <string>

#include "platform/journal.h"

// From now on, WriteConsoleLine in this process and in the children it starts afterwards
// writes without waiting; `ident` names the program in the report of dropped messages.
void ConsoleLinesWithoutWaiting(const char* ident);

// Writes the message `text` on descriptor `fd` (standard output or error) without waiting.
// Returns false when ConsoleLinesWithoutWaiting was not called (the caller writes as usual);
// else true, whether the message was written or dropped and counted.
bool WriteConsoleLine(int fd, const std::string& text);

// The report of `count` dropped messages, LF-ended, for program `ident`. Returns the text.
std::string DroppedLinesReport(const char* ident, unsigned long long count);

// Gives standard output and error a place (/dev/null) when the process was started without
// them, so that no descriptor opened later (a client's connection) takes their numbers and
// receives console messages. Standard input is left as it is.
void KeepConsoleDescriptors();
// True when the standard output is the connected socket `s` (a server started by inetd).
bool ConsoleIsSocket(int s);
// Writes one message to the system log at `priority`, under the name `ident`.
void SystemLog(const char* ident, LogPriority priority, const char* text);
// Sends the console's messages to the system log, under the name `ident`, from now on (the
// process was handed a connection that is also its standard output).
void ConsoleToSystemLog(const char* ident);
// Writes one finished message of `priority` to the console, whole and one at a time across
// threads: on standard error (`error`) or standard output, flushed (without waiting once
// ConsoleLinesWithoutWaiting was called), each line with its priority when that is a journal
// stream; or in the system log after ConsoleToSystemLog.
void ConsoleWrite(const std::string& text, LogPriority priority, bool error);
