// Video services of the console: its size in rows and columns and the cursor's shape. On
// Linux the console is the terminal on standard output.
#pragma once
#include "platform/os2types.h"

using HVIO = USHORT;

// The text mode: only `row` and `col` carry values here. `cb` is the record's length.
struct VIOMODEINFO {
    USHORT cb = 0;
    BYTE fbType = 0;
    BYTE color = 0;
    USHORT col = 0;  // text columns
    USHORT row = 0;  // text rows
    USHORT hres = 0;
    USHORT vres = 0;
    BYTE fmt_ID = 0;
    BYTE attrib = 0;
    ULONG buf_addr = 0;
    ULONG buf_length = 0;
    ULONG full_length = 0;
    ULONG partial_length = 0;
    BYTE* ext_data_addr = nullptr;
};

// The cursor's shape; `attr` -1 is the hidden cursor.
struct VIOCURSORINFO {
    USHORT yStart = 0;
    USHORT cEnd = 0;
    USHORT cx = 0;
    USHORT attr = 0;
};

constexpr USHORT VIO_CURSOR_HIDDEN = 0xFFFF;
constexpr USHORT ERROR_VIO_NO_TERMINAL = 465;  // standard output is not a terminal

// Fills `mode` (its `cb` at least 12) with the terminal's rows and columns (25 and 80 for a
// terminal that reports none). Returns 0, or ERROR_VIO_NO_TERMINAL (the record is then left as
// it is).
USHORT VioGetMode(VIOMODEINFO* mode, HVIO hvio);
// Reads the cursor shape: visible (attr 0) unless this program has hidden it. Returns 0.
USHORT VioGetCurType(VIOCURSORINFO* cursor, HVIO hvio);
// Hides the cursor (attr -1) or shows it (any other attr). Once hidden, the cursor is shown
// again when the program ends by SIGINT, SIGTERM, SIGHUP or SIGQUIT, or by exit. Returns 0.
USHORT VioSetCurType(const VIOCURSORINFO* cursor, HVIO hvio);
