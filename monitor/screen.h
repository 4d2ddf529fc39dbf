// The status screen: the job table (rows 3 and below: the jobs being captured, then the jobs
// waiting to be sent, each list oldest first) and the message line (the last row), where each
// error message stands for one second. When the program runs detached, nothing is drawn and
// each message becomes one plain line on standard error.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <string>

#include "monitor/jobs.h"
#include "platform/kernel.h"
#include "platform/video.h"

extern HSEM ScreenSem;
extern uint16_t ScreenInit;      // set until the first redraw has prepared the screen
extern int16_t bot;              // the first free row after the last redraw's job rows
extern VIOMODEINFO ModeData;     // the console's rows and columns
extern VIOCURSORINFO CursorInfo;
extern int screenfd;             // where the screen is drawn: standard output

constexpr unsigned kErrorSlots = 16;
extern const char* const KestErrors[kErrorSlots];

// The text shown for a job's `Error` (error index in the high byte); "(unknown error) " for
// slots without text and indexes beyond the table.
const char* ErrorText(uint16_t Error);

// The row of `job` in the table, escape sequence and line feed included; `waiting` for the
// jobs of Printing.
std::string JobRow(const KestQueueEntry& job, bool waiting);

// Redraws the job table (the first call also clears the screen, draws the header and hides
// the cursor). Takes ScreenSem, PrintingSem and PendingSem in that order.
void UpdateStatus();

// Shows one error message on the last row for one second (with a beep unless `nobeep`); when
// detached, writes it as one line to standard error instead and returns at once.
void kestwatch_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void kestwatch_vprintf(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// The message line as kestwatch_printf draws it: cursor to the last row, column 3, the red
// "ERROR:" mark, the message on one line (cut to the columns left), erase to the line's end.
std::string MessageLine(const std::string& message);
