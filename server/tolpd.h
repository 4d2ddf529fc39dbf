// Forwarding a job to another LPD server (lpd://HOST[:PORT]/QUEUE) with the suite's own
// submission exchange (submit/submit's kestForward: the one connector, the one control-file
// writer): the job's data as one data file, sent from its spool file by the kernel, byte for
// byte, then its control file with the lines its client sent, its data file named as the far
// end expects. The far end prints its own banner: vant's banner, control-file and text settings
// do not apply. The connection comes from a reserved port of the [CLIENT] Ports= range (721-731),
// or from any port with ?ports=any.
#pragma once
#include <functional>

#include "server/destination.h"
#include "server/job.h"
#include "server/outcome.h"

// How long the far end may take to answer each step (a large data file may be written out
// before it is acknowledged).
constexpr unsigned kForwardReplyMs = 5 * 60 * 1000;

// Forwards `Job` to the LPD server of `destination`. Returns how it went: printed when the far
// end acknowledged the whole job; otherwise the failure with its reason ("lpd://host/q refused
// the job: REASON", "connect to host:515 timed out"), or stopped when `stopBetweenParts` said so
// (asked between pieces of the data: the server's stop, the job's removal) while the data went
// (the far end drops the job cut short; it is sent again whole).
PrintOutcome ForwardToLpd(const JobQueueEntry& Job, const Destination& destination,
                          const std::function<bool()>& stopBetweenParts);
