// Forwarding finished jobs to the print server: one sending attempt per call of kest() (the
// submission exchange, sending from the job's file), the handling of a job at its close
// packet, and the forwarding thread that works through Printing, oldest job first, retrying
// by the status's retry class.
#pragma once
#include <cstdint>

#include "monitor/jobs.h"
#include "monitor/settings.h"

// Error index of a job without data: "(empty file)".
constexpr uint16_t KEST_EMPTY_JOB = 0x700;
// Least pause of the idle look at Printing, so it cannot spin when the delay is 0.
constexpr uint32_t kMinimumIdlePoll = 100;
// Error status of a job whose bytes could not all be stored: "(general error) ", not retried;
// nothing is sent.
constexpr uint16_t KEST_UNSTORED_JOB = 0x801;
// Octets of a job's file handed to one sendfile at most, so that the bytes sent are shown as
// they go.
constexpr size_t kSendPiece = 1024 * 1024;

// One sending attempt. Returns the status: 0 for a null job, KEST_UNSTORED_JOB for a job that
// could not be stored whole and KEST_EMPTY_JOB for a job without data (nothing is sent for
// either), else that of kest(). A process whose printer service is unknown ends
// here, through the monitor's EndProgram.
uint16_t PrintAnEntry(Monitor& monitor, KestQueueEntry* Entry);
// kest() for `entry` under KestSem, its messages on the monitor's screen. Returns its status.
uint16_t SendOneAtATime(Monitor& monitor, KestQueueEntry* entry);
// Sends `count` bytes of the job's file on socket `s` with sendfile, up to kSendPiece in one
// call, redrawing the screen for progress after each. Returns the bytes sent, or 0 when a
// send failed (the socket is left to the caller).
uint64_t SendEntryData(Monitor& monitor, KestQueueEntry* entry, uint64_t count, int s);

// The close handling of job `node` of Pending: without Downstream it moves to Printing; with
// Downstream it is tried at once and then freed or moved by the retry class (while another job
// streams, it moves to Printing: the capture thread never waits for a submission then).
void FinishJob(Monitor& monitor, KestListEntry* node);

// After a store into job `node` of Pending, with streaming on: starts the job's stream at its
// first octets when no other job streams, else tells its stream how far the file is written.
void StreamCapture(Monitor& monitor, KestListEntry* node);
// At the end of the capture of job `node`, which is whole in its file: waits for its stream to
// end. Returns true when the job was sent that way (it is then removed and freed); false when
// it had no stream or the stream failed (the job is then left for FinishJob, with the stream's
// error shown).
bool EndStream(Monitor& monitor, KestListEntry* node);

// One pass of the forwarding thread: tries the oldest job of Printing and acts on the status,
// or, when Printing is empty, waits the delay. Returns false when there was no job.
bool ForwardOnce(Monitor& monitor);
// The forwarding thread: ForwardOnce without end on the Monitor at `parms`.
void PrintToPrinter(void* parms);
