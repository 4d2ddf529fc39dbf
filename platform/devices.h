// Output devices: where a device writes. A device is a path that server/destination found for a
// printer name (a file, FIFO or character device), or kConsolePath for the server's standard
// output; it is opened, written and closed here.
//
// Only the device files of the spooler directory (LPT1..LPT9 and COM1..COM9 there) are created
// when missing, with the folders they need; any other path must exist, else the device fails to
// open (ENOENT) and nothing is made in its place. Any other path is opened as named (links
// followed: the administrator chose it); a device file of the spooler directory, which others
// may be able to write to, is opened without following a link and only when it is what vant
// made there, a regular file of its user with no other name, else it fails with
// kForeignDeviceFile and nothing is written through it. A device backed by a regular file is
// appended to, never emptied. Text mode turns each LF written into CR LF; binary mode writes the
// octets unchanged.
#pragma once
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/fd.h"
#include "platform/os2types.h"
#include "platform/spooldir.h"

// The path of the console device: the server's standard output (refused when that is a network
// connection).
constexpr const char* kConsolePath = "-";

// The failure (an errno value) of a device file of the spooler directory whose place holds
// something vant did not make: a link, a FIFO or other special file, another user's file, a
// file with a further name. DeviceErrorText words it.
constexpr int kForeignDeviceFile = EEXIST;

// What the device failure `error` (an errno value) means, in words. Returns them.
std::string DeviceErrorText(int error);

constexpr USHORT DEV_TEXT = 0;
constexpr USHORT DEV_BINARY = 1;

// True for LPT1..LPT9 and COM1..COM9, ignoring case.
bool IsNumberedPort(const std::string& name);

// Whether a job may be taken for the device at `path`, found without opening it (opening and
// closing a FIFO would end a reader that stops at its writers' close, as `cat FIFO > printer`
// does): its file may be written (a FIFO, character device or regular file), or does not exist
// (vant's own is made; another is a failed device until it is back). Returns 0, or the errno
// value (ENODEV for a file of another kind, EISDIR for a folder, EACCES when it may not be
// written, ENXIO for the console when it is a network connection, kForeignDeviceFile for what
// stands in the place of vant's own device file: only a regular file vant made is one).
int DeviceReady(const std::string& path);

// How the writers of one job's parts wait for a device that takes no data; they share it.
// Until an octet of the job has reached the device, a write gives up after the writer's stall
// limit without progress (ETIMEDOUT): nothing of the job is there, and it can be printed whole
// later. Once one has (`begun`), the device holds part of the job, which a FIFO, character
// device or printer's connection cannot give back and which printing the job again would
// repeat: the writes then wait as long as it takes, calling `stalled` with the limit each time
// it passes without progress. A wait for room ends at once, failing with ECANCELED, when
// `cancelled` says so (asked at least every kDeviceCancelLookMs), and so does a kernel copy
// between two of its calls.
struct DeviceWait {
    bool begun = false;
    std::function<void(unsigned stallMs)> stalled;  // none: nothing is said
    std::function<bool()> cancelled;                // none: a wait ends only with the device
};
constexpr unsigned kDeviceCancelLookMs = 100;

// One open output device: opened by path and mode, written, and closed once (by Close, or
// else when it goes). It is moved, never copied.
class DeviceWriter {
public:
    // Opens the device at `path` for writing in `mode`; a write gives up after `stallMs`
    // without progress. Check IsOpen(); on failure OpenError() gives the errno value (ENODEV
    // for an empty path, EINVAL for an unknown mode).
    DeviceWriter(const std::string& path, USHORT mode, unsigned stallMs = kDeviceStallMs);
    // The same for a part of a job whose writers wait as `wait` says (it must outlive the
    // writer).
    DeviceWriter(const std::string& path, USHORT mode, unsigned stallMs, DeviceWait& wait);
    // Writes to the open descriptor `fd` (a connected socket, a printer on the network), made
    // non-blocking so that its writes give up after `stallMs` as a device's do (waiting as
    // `wait` says, when given).
    DeviceWriter(UniqueFd fd, USHORT mode, unsigned stallMs = kDeviceStallMs, DeviceWait* wait = nullptr);
    DeviceWriter(DeviceWriter&&) noexcept = default;
    DeviceWriter& operator=(DeviceWriter&&) = delete;  // would drop what the target holds
    ~DeviceWriter();

    bool IsOpen() const { return fd_.IsOpen(); }
    int OpenError() const { return openError_; }
    // The errno value of the first failed write (EBADF when it was not open); 0 while none failed.
    int Error() const { return !fd_.IsOpen() && firstError_ == 0 ? EBADF : firstError_; }

    // Writes `len` octets, translated for the mode (platform/textmode); they reach the device in
    // pieces of up to 64 KiB, the last at the close. After a failed piece (or on a writer that
    // is not open) nothing more is written. Returns true, or false when this or an earlier
    // piece failed (Error() tells why).
    bool Write(const void* data, size_t len);

    // Writes `length` octets of the file `fd` from `offset` on (the file is not moved), after
    // what is pending: in binary mode copied by the kernel (copy_file_range, else sendfile)
    // where the device allows it, else read and written in pieces of 256 KiB; in text mode
    // read and turned into text in pieces of 1 MiB, one piece ahead of the writes on a thread
    // of their own (TextReadAhead). Returns true, or false when this or an earlier write
    // failed (Error() tells why); a failed read of `fd` counts as a failed write (EIO).
    bool WriteFrom(int fd, uint64_t offset, uint64_t length);

    // Writes what is left and closes the device. Returns 0, or the errno value of the first
    // failure of the writes or the close (EBADF when it was not open).
    int Close();

private:
    bool Flush();
    // Copies from `fd` to the device in the kernel, moving `offset` and `length` on by what was
    // copied; what no kernel copy can take is left for reading and writing. Returns false only
    // when a write failed (its error kept as the first).
    bool CopyInKernel(int fd, uint64_t& offset, uint64_t& length);
    // Writes all `len` octets of `data`, waiting for room as the job's wait says. Returns true,
    // or false with errno set (ETIMEDOUT, ECANCELED, or the write's).
    bool WriteAllOf(const char* data, size_t len);
    // Waits for room on the device after a write found none, as the job's wait says. Returns
    // true when there is room, else false with errno set (ETIMEDOUT, ECANCELED, or poll's).
    bool WaitForDevice();

    UniqueFd fd_;
    USHORT mode_ = DEV_TEXT;
    // The job's wait the writer shares, or its own (`wait_` null): a pointer into another
    // object, never into this one, so that a move keeps it right.
    DeviceWait& Wait() { return wait_ != nullptr ? *wait_ : ownWait_; }

    unsigned stallMs_ = kDeviceStallMs;
    DeviceWait ownWait_;
    DeviceWait* wait_ = nullptr;
    int openError_ = 0;
    int firstError_ = 0;
    std::string pending_;
};

// One job's hold on its device while it goes: an exclusive flock on the device's file, taken
// when made and released when it goes, so that the holds of other jobs (of this process or any
// other) wait meanwhile and no other job's output comes between this one's parts. A device
// that cannot be opened is not held (its writers then fail on their own).
constexpr unsigned kHoldPollMs = 20;
class DeviceHold {
public:
    // Opens the device at `path` and takes it, waiting while another holds it (looking again
    // every kHoldPollMs) until a stop signal comes (StopRequested: then it is left, Busy);
    // without `wait`, a device another holds is left to it (Busy).
    explicit DeviceHold(const std::string& path, bool wait = true);
    DeviceHold(const DeviceHold&) = delete;
    DeviceHold& operator=(const DeviceHold&) = delete;

    // True when the device was opened but another holds it.
    bool Busy() const { return fd_.IsOpen() && !held_; }
    // The octets the device holds when it is a regular file that this hold took. Returns them,
    // or nullopt for any other device.
    std::optional<uint64_t> FileSize() const;
    // Cuts the held regular file back to `size` octets (what an interrupted job added goes).
    // Returns true, or false with errno set.
    bool CutBack(uint64_t size) const;

private:
    UniqueFd fd_;
    bool held_ = false;
};
