// Helpers of the monitor tests: crafted monitor packets, the bytes a job holds, the jobs of
// the two lists, and a fixture that holds one Monitor and names its parts as the program does.
#pragma once
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/textformat.h"
#include "monitor/capture.h"
#include "monitor/forward.h"
#include "monitor/jobs.h"
#include "monitor/screen.h"
#include "monitor/settings.h"

namespace monitortest {

// A packet: flag word (low byte first), identity byte, an unused byte, then `body`.
inline std::vector<uint8_t> Packet(uint16_t flags, uint8_t ident, const std::string& body = "")
{
    std::vector<uint8_t> packet {static_cast<uint8_t>(flags & 0xFF), static_cast<uint8_t>(flags >> 8), ident, 0};
    packet.insert(packet.end(), body.begin(), body.end());
    return packet;
}

// The bytes the job's file holds.
inline std::string JobBytes(KestQueueEntry& job)
{
    return job.file.Contents();
}

// The jobs of `list`, oldest first.
inline std::vector<KestQueueEntry*> Jobs(KestListEntry* list)
{
    std::vector<KestQueueEntry*> jobs;
    if (list == nullptr)
        return jobs;
    for (KestListEntry* entry = list->Next;; entry = entry->Next) {
        jobs.push_back(JobOf(entry));
        if (entry == list)
            return jobs;
    }
}

// Frees every job of both lists of `monitor`.
inline void ClearLists(Monitor& monitor)
{
    for (KestListEntry** list : {&monitor.Pending, &monitor.Printing})
        while (*list != nullptr)
            JobPtr dropped(DelList(list, *list, nullptr));
}

// A job made as the capture makes it, not in any list; the caller owns it.
inline KestListEntry* LooseJob(uint16_t retries = kDefaultRetries)
{
    return NewJob(retries).release();
}

// A fixture with one Monitor, its settings and state named as the program names them, and the
// monitor's operations on it.
class MonitorTest : public testing::Test {
protected:
    void TearDown() override { ClearLists(monitor); }

    Monitor monitor;
    KestListEntry*& Pending = monitor.Pending;
    KestListEntry*& Printing = monitor.Printing;
    HSEM& PendingSem = monitor.PendingSem;
    HSEM& PrintingSem = monitor.PrintingSem;
    SubmitSettings& submit = monitor.settings.submit;
    std::string& printer = submit.printer;
    std::string& server = submit.server;
    std::string& user = submit.user;
    bool& quietflag = submit.quiet;
    uint16_t& retries = submit.retries;
    uint32_t& delay = submit.delay;
    unsigned& replytimeout = submit.replyTimeoutMs;
    bool& Downstream = monitor.settings.Downstream;
    bool& detached = monitor.settings.detached;
    bool& nobeep = monitor.settings.nobeep;
    bool& ScreenInit = monitor.screen.ScreenInit;
    VIOMODEINFO& ModeData = monitor.screen.ModeData;
    int& screenfd = monitor.screen.screenfd;

    void UpdateStatus() { ::UpdateStatus(monitor); }
    void HandlePacket(const uint8_t* packet, size_t len) { ::HandlePacket(monitor, packet, len); }
    void FinishJob(KestListEntry* node) { ::FinishJob(monitor, node); }
    bool ForwardOnce() { return ::ForwardOnce(monitor); }
    uint16_t PrintAnEntry(KestQueueEntry* job) { return ::PrintAnEntry(monitor, job); }
    std::string JobRow(const KestQueueEntry& job, bool waiting) { return ::JobRow(job, waiting, retries); }
    std::string MessageLine(const std::string& message) { return ::MessageLine(monitor.screen, message); }
    void kestwatch_printf(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        std::string message = VFormatText(format, args);
        va_end(args);
        ShowMessage(monitor, std::move(message));
    }
    // A new job at the head of `list`, as the capture makes it.
    KestListEntry* AddJob(KestListEntry** list, HSEM sem)
    {
        return AddList(list, NewJob(retries).release(), sem, nullptr);
    }
};

}  // namespace monitortest
