// The server's console: every message of the print path, with the text a peer supplied made
// harmless, on standard output or, when standard output is the client's connection, in the
// system log (where the platform's console writes).
#pragma once
#include <string>

#include "platform/journal.h"

// `text` with every control character but LF (C0, DEL and C1, raw or in UTF-8) shown as "?".
// Returns the copy.
std::string ConsoleText(const std::string& text);

// Prints one message (printf format) on the console, whole (platform/consoleline ConsoleWrite),
// at the priority of information.
void vant_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints one message (printf format) on the console at `priority`: a refused or failed job is a
// warning, a failure of the server itself an error.
void vant_log(LogPriority priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Prints the line `text` of the server's own life (its start and its stop) on the console's
// error channel, at the priority of a notice.
void vant_notice(const std::string& text);

// Prints `label`, ": " and the text of the last error (errno), as the socket layer's error
// printer does, on the console's error channel.
void vant_perror(const char* label);
// The same for the error `error` (an errno value).
void vant_error(const char* label, int error);
