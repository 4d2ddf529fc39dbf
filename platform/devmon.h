// The device monitor: a monitor on a printer port sees every job that programs print to the
// port as a stream of packets (open, data, close). On Linux the port is a FIFO: one writer
// session (the first open for writing to the last close) is one job.
//
// Packet layout, as a read delivers it: bytes 0-1 the flag word (low byte first), byte 2 the
// job's identity byte, byte 3 unused, then the data (data packets) or, from byte 6, a
// zero-terminated name (name packets).
#pragma once
#include <cstddef>
#include <string>

#include "platform/os2types.h"

using HMONITOR = USHORT;

// Flag words of the packets the port delivers.
constexpr USHORT MON_PACKET_DATA = 0x0000;
constexpr USHORT MON_PACKET_OPEN = 0x0001;
constexpr USHORT MON_PACKET_CLOSE = 0x0002;
constexpr USHORT MON_PACKET_NAME = 0x2000;

constexpr size_t MON_HEADER_SIZE = 4;        // flag word, identity byte, unused byte
constexpr size_t MON_NAME_OFFSET = 6;        // where a name packet's text begins
constexpr size_t MON_MAX_DATA = 1020;        // data bytes in one packet at most
constexpr USHORT MON_MIN_BUFFER = 128;       // least size (first word) of a registered buffer

// DosMonRead's wait flag: 0 waits until a packet arrives.
constexpr USHORT DCWW_WAIT = 0;

// Result codes of the monitor services.
constexpr USHORT ERROR_MONITORS_NOT_SUPPORTED = 165;
constexpr USHORT ERROR_MON_BUFFER_TOO_SMALL = 382;
constexpr USHORT ERROR_MONITOR_BUSY = 32;     // another monitor holds the port
constexpr USHORT ERROR_READ_FAULT = 30;

// Opens a monitor on the port named by `devname` ("\dev\lpt1"; the prefix may also be
// "/dev/"). The port's path is its [PORTS] entry in the profile, else for LPT1..LPT9 and
// COM1..COM9 a FIFO of that name in the folder ports/ of the spooler directory: never the file
// the server prints on for the device of the same name. A FIFO is made there when nothing
// exists. Returns 0 and the handle, ERROR_INVALID_NAME for a name that is no port,
// ERROR_PATH_NOT_FOUND when the path is something else than a FIFO or none can be made
// (DosMonProblem says why).
USHORT DosMonOpen(const char* devname, HMONITOR* handle);

// Registers the monitor in the port's chain with its input and output buffers (their first
// word holds their size). Only one monitor may be registered on a port. `posflag` and `index`
// are accepted as given. Returns 0, ERROR_MON_BUFFER_TOO_SMALL, ERROR_MONITOR_BUSY, or
// ERROR_INVALID_PARAMETER for an unknown handle.
USHORT DosMonReg(HMONITOR handle, BYTE* bufI, BYTE* bufO, USHORT posflag, USHORT index);

// Reads the next packet of the monitor registered with input buffer `bufI` into `buf`;
// `*size` holds the buffer's size on entry and the packet's length on return. With `wait` 0
// it waits until a packet arrives. Returns 0, ERROR_INVALID_PARAMETER (unknown buffer, or one
// too small for a packet), or ERROR_READ_FAULT when the port could not be read (no packet).
USHORT DosMonRead(BYTE* bufI, USHORT wait, BYTE* buf, USHORT* size);

// Closes the monitor and releases the port. Returns 0 or ERROR_INVALID_PARAMETER.
USHORT DosMonClose(HMONITOR handle);

// The port name of `devname`, its "\dev\" or "/dev/" prefix taken off, in capitals ("LPT1");
// "" when it names no port.
std::string MonitorPortName(const char* devname);
// The path the port of `devname` resolves to, or "" when the name holds no port.
std::string MonitorPortPath(const char* devname);

// The profile section that maps port names to paths, and the folder of the spooler directory
// that holds the ports otherwise.
constexpr const char* kPortsSection = "PORTS";
constexpr const char* kPortsFolder = "ports";

// Why the last DosMonOpen or DosMonReg of this process failed, in a user's words (the port's
// path and the system's reason). Returns the text; "" when none failed.
std::string DosMonProblem();
