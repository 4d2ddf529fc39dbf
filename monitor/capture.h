// Capture of the printer port: the monitor on the port's device, the endless read loop, and
// the handling of each packet (open: a new job in Pending; data: bytes stored in the job of
// the packet's identity byte; name: the job's name; close: the job handed on).
#pragma once
#include <cstddef>
#include <cstdint>

#include "monitor/settings.h"

enum class PacketKind {
    Data,     // bytes of a job
    Ignored,  // a data packet with a non-zero second flag byte: dropped without a word
    Open,     // a new job
    Close,    // the end of a job
    Name,     // the job's name, from byte 6
    Invalid,  // anything else, a packet shorter than its header included
};

constexpr size_t kPacketBuffer = 1024;  // MyBuf
constexpr uint16_t kMonitorBuffer = 154;  // BufI and BufO
constexpr uint32_t kReadFailurePause = 1000;  // after a failed read, before the next

// The kind of the `len`-byte packet at `packet`.
PacketKind ClassifyPacket(const uint8_t* packet, size_t len);

// Handles one packet as the read loop does (the screen is redrawn where a job changed).
void HandlePacket(Monitor& monitor, const uint8_t* packet, size_t len);

// Opens and registers the monitor on the monitor's device, then reads and handles packets for
// ever. Returns the exit status 1, after the message, when the device cannot be opened or
// monitored.
int MonitorPrinter(Monitor& monitor);
