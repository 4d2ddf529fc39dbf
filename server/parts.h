// A job's parts written to an output that takes octets: the banner page, the control file as
// text, then the data, each through a writer of its own (a device opened once per part, or a
// printer's connection). Who opens the writers is the caller's: server/print for devices,
// server/tosocket for raw printer sockets.
#pragma once
#include <functional>

#include "platform/devices.h"
#include "server/job.h"
#include "server/outcome.h"
#include "server/printeroptions.h"

// Opens the writer of one part in `mode` (DEV_TEXT or DEV_BINARY), for the job whose writers
// share `wait` (platform/devices: after part of the job reached a device, a stalled one is
// waited for; a stop ends the wait). Returns it; a writer that is not open fails its part.
using PartOpener = std::function<DeviceWriter(USHORT mode, DeviceWait& wait)>;

// Writes the parts of `Job` that `options` ask for (banner, control file), then its data (and a
// LF after it unless it goes as received), each
// through a writer `open` gives; after each part but the last, and while a writer waits for its
// device, `stopBetweenParts` is asked whether the rest is left out (a stop of the server, the
// job's removal from the queue: a wait it ends is no failure). Every failed
// part is reported on the console with its message, with ETIMEDOUT after `stallMs` without
// progress. Returns how it went.
PrintOutcome WriteParts(const JobQueueEntry& Job, const PrinterOptions& options,
                        const std::function<bool()>& stopBetweenParts, const PartOpener& open);
