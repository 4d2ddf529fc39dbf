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
//   COM1..COM9     a file of that name in the spooler directory (platform/spooldir)
// A missing file is created, with the folders it needs. A device backed by a regular file is
// appended to, never emptied. Text mode turns each LF written into CR LF; binary mode writes
// the octets unchanged.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

#include "platform/journal.h"
#include "platform/os2types.h"
#include "platform/spooldir.h"

constexpr USHORT DEV_TEXT = 0;
constexpr USHORT DEV_BINARY = 1;

// Where the device `name` leads: a path, "-" for the console, or nullopt when `name` is no
// device.
std::optional<std::string> DevicePath(const std::string& name);

// True for LPT1..LPT9 and COM1..COM9, ignoring case.
bool IsNumberedPort(const std::string& name);

// True when a printer name has the form of a local device name: beginning with LPT or COM, or
// PRN, NUL or CON, ignoring case. The server prints such a name on the device itself, without
// asking the spooler; whether the device exists is known only when it is opened.
bool IsDeviceName(const std::string& name);

// A write to a device that takes no octet for this long fails (ETIMEDOUT): a printer that
// stopped, or a FIFO whose reader never reads, cannot hold its writer for ever.
constexpr unsigned kDeviceStallMs = 60 * 1000;

// One open output device: opened by name and mode, written, and closed once (by Close, or
// else when it goes). It is moved, never copied.
class DeviceWriter {
public:
    // Opens device `name` for writing in `mode`; a write gives up after `stallMs` without
    // progress. Check IsOpen(); on failure OpenError() gives the errno value (ENODEV when
    // `name` is no device, EINVAL for an unknown mode).
    DeviceWriter(const std::string& name, USHORT mode, unsigned stallMs = kDeviceStallMs);
    DeviceWriter(DeviceWriter&& other) noexcept;
    DeviceWriter& operator=(DeviceWriter&& other) noexcept;
    DeviceWriter(const DeviceWriter&) = delete;
    DeviceWriter& operator=(const DeviceWriter&) = delete;
    ~DeviceWriter();

    bool IsOpen() const { return fd_ >= 0; }
    int OpenError() const { return openError_; }

    // Writes `len` octets, translated for the mode; they reach the device in pieces of 64 KiB,
    // the last at the close. After a failed piece (or on a writer that is not open) nothing
    // more is written. Returns true, or false (errno set) when this or an earlier piece failed.
    bool Write(const void* data, size_t len);

    // Writes `length` octets of the file `fd` from `offset` on (the file is not moved), after
    // what is pending: in binary mode copied by the kernel (copy_file_range, else sendfile)
    // where the device allows it, else and in text mode read in pieces of 256 KiB and written
    // as by Write. Returns true, or false (errno set) when this or an earlier write failed; a
    // failed read of `fd` counts as a failed write (EIO).
    bool WriteFrom(int fd, uint64_t offset, uint64_t length);

    // Writes what is left and closes the device. Returns 0, or the errno value of the first
    // failure of the writes or the close (EBADF when it was not open).
    int Close();

    // Takes the device for this writer alone until it is closed, waiting while another writer
    // (of this process or any other) holds it: an exclusive flock on the device's file, so the
    // writers of other jobs, each holding it the same way, wait meanwhile. Without `wait`, a
    // device another writer holds is not waited for. Returns true, or false (errno set;
    // EWOULDBLOCK: held by another) when it cannot be taken.
    bool HoldDevice(bool wait = true);

private:
    bool Flush();
    // Copies from `fd` to the device in the kernel, moving `offset` and `length` on by what was
    // copied; what no kernel copy can take is left for reading and writing. Returns false only
    // when a write failed (errno set).
    bool CopyInKernel(int fd, uint64_t& offset, uint64_t& length);

    int fd_ = -1;
    USHORT mode_ = DEV_TEXT;
    unsigned stallMs_ = kDeviceStallMs;
    int openError_ = 0;
    int firstError_ = 0;
    std::string pending_;
};

// Gives standard output and error a place (/dev/null) when the process was started without
// them, so that no descriptor opened later (a client's connection) takes their numbers and
// receives console messages. Standard input is left as it is. Returns nothing.
void KeepConsoleDescriptors();
// True when the standard output is the connected socket `s` (a server started by inetd).
bool ConsoleIsSocket(int s);
// Writes all of `len` octets at `data` to descriptor `fd`, again after an interruption; a
// descriptor that does not block is waited for at most `stallMs` each time it has no room.
// Returns true, or false with errno set (EIO when the descriptor took nothing, ETIMEDOUT when
// it had no room for that long).
bool WriteAll(int fd, const void* data, size_t len, unsigned stallMs = kDeviceStallMs);
// Writes one message to the system log at `priority`, under the name `ident`.
void SystemLog(const char* ident, LogPriority priority, const char* text);
// Sends the console's messages to the system log, under the name `ident`, from now on (the
// process was handed a connection that is also its standard output).
void ConsoleToSystemLog(const char* ident);
// Writes one finished message of `priority` to the console, whole and one at a time across
// threads: on standard error (`error`) or standard output, flushed (without waiting once
// ConsoleLinesWithoutWaiting of platform/consoleline was called), each line with its priority
// when that is a journal stream; or in the system log after ConsoleToSystemLog.
void ConsoleWrite(const std::string& text, LogPriority priority, bool error);
