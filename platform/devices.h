// Output devices and the operator's console. A printer output name (LPT1, COM2, PRN, NUL,
// CON, or what the profile's [DEVICES] section defines) is opened, written and closed here;
// nothing else can be opened through these calls, so a name that comes from the network is
// never a path.
//
// Where the names lead, looked up ignoring case, [DEVICES] first:
//   PRN            what LPT1 leads to
//   NUL            /dev/null
//   CON            the server's standard output (refused when that is a network connection)
//   LPT1..LPT9,
//   COM1..COM9     a file of that name in the spooler directory ([SPOOLER] Directory=,
//                  /var/spool/kest by default)
// A missing file is created, with the folders it needs. A device backed by a regular file is
// appended to, never emptied. Text mode turns each LF written into CR LF; binary mode writes
// the octets unchanged.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

#include "platform/os2types.h"

constexpr USHORT DEV_TEXT = 0;
constexpr USHORT DEV_BINARY = 1;

// The spooler directory when the profile names none.
constexpr const char* kDefaultSpoolDirectory = "/var/spool/kest";

// Where the device `name` leads: a path, "-" for the console, or nullopt when `name` is no
// device.
std::optional<std::string> DevicePath(const std::string& name);

// Opens device `name` for writing in `mode`. Returns a descriptor of 0 or more, or -1 with
// errno set (ENODEV when `name` is no device).
int DevOpen(const char* name, USHORT mode);
// Writes `len` octets to `handle`, translated for its mode; they reach the device in pieces of
// 64 KiB, the last at the close. Returns `len`, or -1 (errno set) when a piece failed.
long DevWrite(int handle, const void* buf, size_t len);
// Writes what is left and closes `handle`. Returns 0, or -1 (errno set) when the output could
// not be completed.
int DevClose(int handle);

// Gives standard output and error a place (/dev/null) when the process was started without
// them, so that no descriptor opened later (a client's connection) takes their numbers and
// receives console messages. Standard input is left as it is. Returns nothing.
void KeepConsoleDescriptors();
// True when the standard output is the connected socket `s` (a server started by inetd).
bool ConsoleIsSocket(int s);
// Writes one message to the system log, under the name `ident`.
void SystemLog(const char* ident, bool error, const char* text);
