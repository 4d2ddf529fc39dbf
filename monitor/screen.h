// The status screen: the job table (rows 3 and below: the jobs being captured, then the jobs
// waiting to be sent, each list oldest first) and the message line (the last row), where each
// error message stands for one second. When the program runs detached, nothing is drawn and
// each message becomes one plain line on standard error.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <string>

#include "monitor/jobs.h"
#include "monitor/settings.h"
#include "platform/journal.h"
#include "platform/kernel.h"
#include "platform/video.h"

constexpr unsigned kErrorSlots = 16;
extern const char* const KestErrors[kErrorSlots];

// The text shown for a job's `Error` (error index in the high byte); "(unknown error) " for
// slots without text and indexes beyond the table.
const char* ErrorText(uint16_t Error);

// The row of `job` in the table, escape sequence and line feed included; `waiting` for the
// jobs of Printing, whose attempts are counted against `retries`.
std::string JobRow(const KestQueueEntry& job, bool waiting, uint16_t retries);

// Progress (a stored packet, a send) redraws the table at most once in this time.
constexpr int64_t kRedrawIntervalMs = 100;

// Redraws the job table now (the first call also clears the screen, draws the header and
// hides the cursor): for a job that changed its state. Takes ScreenSem, PrintingSem and
// PendingSem in that order.
void UpdateStatus(Monitor& monitor);
// Redraws the job table for progress: at once when the last redraw is kRedrawIntervalMs or
// more ago, else it is owed (CatchUpStatus draws it).
void RefreshStatus(Monitor& monitor);
// Draws an owed progress redraw once its interval has passed; called while nothing else
// draws (the forwarding thread's idle look).
void CatchUpStatus(Monitor& monitor);

// Shows one error message on the last row for one second (with a beep unless `nobeep`); when
// detached, writes it as one line to standard error instead and returns at once.
void kestwatch_printf(Monitor& monitor, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Shows `message` as kestwatch_printf shows a formatted one.
void ShowMessage(Monitor& monitor, std::string message);
// Writes the finished `line` on standard error at `priority` (marked for the journal when
// standard error is a journal stream).
void LogLine(LogPriority priority, const std::string& line);

// The message line as kestwatch_printf draws it: cursor to the last row, column 3, the red
// "ERROR:" mark, the message on one line (cut to the columns left), erase to the line's end.
std::string MessageLine(const ScreenState& screen, const std::string& message);
