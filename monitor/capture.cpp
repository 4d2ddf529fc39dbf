// The capture loop and the packet handling.
#include "monitor/capture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/textformat.h"
#include "monitor/forward.h"
#include "monitor/jobs.h"
#include "monitor/queues.h"
#include "monitor/screen.h"
#include "monitor/settings.h"
#include "platform/devmon.h"

namespace {

constexpr uint16_t kFlagKindBits = 0x0003;
constexpr uint16_t kFlagNameBit = 0x2000;
constexpr uint16_t kPrintingStatus = 3;  // a spooler job that is printing, with no condition

uint16_t FlagWord(const uint8_t* packet)
{
    return static_cast<uint16_t>(packet[0] | (packet[1] << 8));
}

// The pending job whose identity byte is the packet's, or null. Only this thread changes
// Pending, so its own look takes no lock (the screen's reads on the forwarding thread hold
// PendingSem against this thread's changes): a look per packet, at a hundred thousand packets
// for a 100 MiB job, would otherwise cost a lock and an unlock each.
KestListEntry* FindPending(Monitor& monitor, const uint8_t* packet)
{
    uint8_t ident = packet[2];
    return SearchList(monitor.Pending, &ident, nullptr, MatchIdent);
}

// Tells once per job that its bytes could not be stored (the disk is full, or no folder takes
// the job's file); such a job is dropped at its close without being sent.
void ReportStoreFailure(Monitor& monitor, KestQueueEntry* job)
{
    if (!job->file.Failed() || job->storeFailureShown)
        return;
    job->storeFailureShown = true;
    kestwatch_printf(monitor, "Unable to store job: %s\n", std::strerror(job->file.Error()));
}

// The end of job `node`'s capture: its file written out whole and its buffer released (it may
// wait long to be sent), then the end of its stream, or the close handling when it was not sent
// that way.
void EndCapture(Monitor& monitor, KestListEntry* node)
{
    JobOf(node)->file.Seal();
    ReportStoreFailure(monitor, JobOf(node));
    if (!EndStream(monitor, node))
        FinishJob(monitor, node);
}

void OpenJob(Monitor& monitor, const uint8_t* packet)
{
    // A job still open under the same identity byte has lost its close packet: it is finished
    // now, so that it is neither left behind nor fed with the new job's bytes.
    if (KestListEntry* earlier = FindPending(monitor, packet); earlier != nullptr) {
        EndCapture(monitor, earlier);
        UpdateStatus(monitor);
    }
    JobPtr fresh = NewJob(monitor.settings.submit.retries);
    fresh->Data.Ident = packet[2];
    fresh->Data.CapturedName = CaptureName(monitor.settings.device, packet[2]);
    KestListEntry* node = AddList(&monitor.Pending, fresh.release(), monitor.PendingSem, nullptr);
    KestQueueEntry* job = JobOf(node);
    UpdateStatus(monitor);
    char* name = nullptr;
    FindFirstJobName(&name, monitor.settings.qname, kPrintingStatus);
    if (name != nullptr) {
        SetJobName(job, name);
        delete[] name;
    }
}

void StoreData(Monitor& monitor, const uint8_t* packet, size_t len)
{
    KestListEntry* node = FindPending(monitor, packet);
    if (node == nullptr)
        return;
    auto count = static_cast<uint16_t>(len - MON_HEADER_SIZE);
    if (monitor.settings.submit.format == DataFormat::Literal)
        copydata(JobOf(node), packet + MON_HEADER_SIZE, count);
    else
        TextCopyData(JobOf(node), packet + MON_HEADER_SIZE, count);
    ReportStoreFailure(monitor, JobOf(node));
    StreamCapture(monitor, node);
    RefreshStatus(monitor);
}

void NameJob(Monitor& monitor, const uint8_t* packet, size_t len)
{
    KestListEntry* node = FindPending(monitor, packet);
    if (node == nullptr || len <= MON_NAME_OFFSET)
        return;
    // The text ends at its zero byte, or at the packet's end.
    const char* text = reinterpret_cast<const char*>(packet + MON_NAME_OFFSET);
    std::string name(text, strnlen(text, len - MON_NAME_OFFSET));
    SetJobName(JobOf(node), FileName(name.c_str()));
}

void CloseJob(Monitor& monitor, const uint8_t* packet)
{
    KestListEntry* node = FindPending(monitor, packet);
    if (node == nullptr)
        return;
    EndCapture(monitor, node);
    UpdateStatus(monitor);
}

}  // namespace

PacketKind ClassifyPacket(const uint8_t* packet, size_t len)
{
    if (packet == nullptr || len < MON_HEADER_SIZE || len > kPacketBuffer)
        return PacketKind::Invalid;
    uint16_t flags = FlagWord(packet);
    uint16_t kind = flags & kFlagKindBits;
    if (flags & kFlagNameBit)
        return kind == 0 ? PacketKind::Name : PacketKind::Invalid;
    switch (kind) {
    case 0:
        return packet[1] == 0 ? PacketKind::Data : PacketKind::Ignored;
    case 1:
        return PacketKind::Open;
    case 2:
        return PacketKind::Close;
    default:
        return PacketKind::Invalid;
    }
}

void HandlePacket(Monitor& monitor, const uint8_t* packet, size_t len)
{
    switch (ClassifyPacket(packet, len)) {
    case PacketKind::Data:
        StoreData(monitor, packet, len);
        break;
    case PacketKind::Ignored:
        break;
    case PacketKind::Open:
        OpenJob(monitor, packet);
        break;
    case PacketKind::Close:
        CloseJob(monitor, packet);
        break;
    case PacketKind::Name:
        NameJob(monitor, packet, len);
        break;
    case PacketKind::Invalid:
        kestwatch_printf(monitor, "Invalid Monitor packet received!\n");
        break;
    }
}

int MonitorPrinter(Monitor& monitor)
{
    const char* device = monitor.settings.device;
    BYTE BufI[kMonitorBuffer];
    BYTE BufO[kMonitorBuffer];
    BYTE MyBuf[kPacketBuffer];
    HMONITOR kbdhandle = 0;
    BufO[0] = BufI[0] = kMonitorBuffer;
    BufO[1] = BufI[1] = 0;
    if (DosMonOpen(device, &kbdhandle) != NO_ERROR) {
        LogLine(LogPriority::Error, FormatText("Unable to open device %s: %s.\n", device, DosMonProblem().c_str()));
        return 1;
    }
    if (DosMonReg(kbdhandle, BufI, BufO, 2, 1) != NO_ERROR) {
        DosMonClose(kbdhandle);
        LogLine(LogPriority::Error, FormatText("Unable to monitor device %s: %s.\n", device, DosMonProblem().c_str()));
        return 1;
    }
    if (monitor.PortTaken != nullptr)
        monitor.PortTaken(monitor);
    for (;;) {
        USHORT MyBufSize = kPacketBuffer;
        if (DosMonRead(BufI, DCWW_WAIT, MyBuf, &MyBufSize) != NO_ERROR) {
            DosSleep(kReadFailurePause);  // nothing was read: read again after a pause
            continue;
        }
        HandlePacket(monitor, MyBuf, MyBufSize);
    }
}
