// The monitor as one value: its settings (set at start-up, not changed afterwards except
// `qname`, which the job-name lookup may clear), the two job lists with their semaphores, the
// screen's state and the submission's. monitor's main makes the one Monitor and hands it to
// the capture loop, the forwarding thread and the screen.
#pragma once
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "monitor/jobs.h"
#include "platform/kernel.h"
#include "platform/video.h"
#include "submit/settings.h"
#include "submit/submit.h"

constexpr unsigned kDeviceLength = 128;  // the device path with its prefix and terminator
constexpr unsigned kQueueNameLength = 128;

struct MonitorSettings {
    SubmitSettings submit;                  // printer, server, user, format, retries, delay
    char device[kDeviceLength] = "\\dev\\";  // "\dev\" and the port name
    char qname[kQueueNameLength] = "";      // the spooler queue of the port, or empty
    bool Downstream = false;                // the port has a spooler queue: try jobs at their close
    bool detached = false;                  // no terminal: messages go to standard error
    bool nobeep = false;                    // option -n: no beep with error messages
    bool stream = false;                    // [KESTWATCH] Stream=yes: jobs sent while captured
};

// What the status screen keeps between redraws.
struct ScreenState {
    bool ScreenInit = true;       // set until the first redraw has prepared the screen
    int16_t bot = 0;              // the first free row after the last redraw's job rows
    VIOMODEINFO ModeData {};      // the console's rows and columns
    VIOCURSORINFO CursorInfo {};
    int screenfd = STDOUT_FILENO;  // where the screen is drawn
    // When the table was last drawn (steady clock, ms), and whether a progress redraw was
    // left out since, because it came sooner than kRedrawInterval after the last one.
    std::atomic<int64_t> lastDrawMs {0};
    std::atomic<bool> redrawOwed {false};
};

struct Monitor {
    MonitorSettings settings;
    ScreenState screen;
    KestListEntry* Pending = nullptr;   // jobs being captured, newest at the head
    KestListEntry* Printing = nullptr;  // finished jobs waiting to be sent
    RamSemaphore pendingLock, printingLock, screenLock, kestLock;
    HSEM PendingSem = &pendingLock;
    HSEM PrintingSem = &printingLock;
    HSEM ScreenSem = &screenLock;
    HSEM KestSem = &kestLock;  // one submission at a time: the job numbers are shared
    // Set by the forwarding thread before it waits on an empty Printing, cleared when a job is
    // added there: a finished job wakes it at once, whatever the retry delay.
    RamSemaphore sealedLock;
    HSEM SealedSem = &sealedLock;
    SubmitState submitState;
    // The job being sent while it is captured, or null; one at a time (capture thread only).
    KestQueueEntry* streaming = nullptr;
    // Ends the program with `status` (the cursor shown again, nothing static torn down under
    // the other thread) and does not return; set by main. (A pointer cannot carry
    // [[noreturn]]: clang refuses the attribute there.)
    void (*EndProgram)(int status) = nullptr;
    // Called once the capture has taken the port, before the first job (kestwatch logs its
    // start there); null: nothing is called.
    void (*PortTaken)(const Monitor& monitor) = nullptr;

    Monitor() = default;
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;
    // Frees the jobs of both lists.
    ~Monitor();
};
