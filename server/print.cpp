// Printing a job: where its output name leads, asked once, then the printer of that kind.
#include "server/print.h"

#include "platform/devices.h"
#include "server/destination.h"
#include "server/parts.h"
#include "server/printeroptions.h"
#include "server/toipp.h"
#include "server/tocups.h"
#include "server/tolpd.h"
#include "server/tosocket.h"

PrintOutcome PrintParts(const JobQueueEntry& Job, const ServerSettings& settings,
                        const std::function<bool()>& stopBetweenParts)
{
    PrintingMark mark(Job.DataFile.Spool);  // the reports show the job printing while its parts are written
    const Destination destination = FindDestination(Job.Queue);
    const PrinterOptions options = OptionsFor(Job, Job.Queue, destination.kind, settings);
    switch (destination.kind) {
    case DestinationKind::Cups:
        return PrintToCups(Job, destination.target, options);
    case DestinationKind::Lpd:
        return ForwardToLpd(Job, destination, stopBetweenParts);
    case DestinationKind::Socket:
        return PrintToSocket(Job, destination, options, settings, stopBetweenParts);
    case DestinationKind::Ipp:
        return PrintToIpp(Job, destination, options);
    case DestinationKind::Device:
    case DestinationKind::None:
    case DestinationKind::Pool:  // its members print its jobs (server/pools): never the pool itself
        break;
    }
    // A device: each part through its own open (an empty path, when the name leads nowhere,
    // fails every part).
    return WriteParts(Job, options, stopBetweenParts,
                      [&](USHORT mode, DeviceWait& wait) {
                          return DeviceWriter(destination.target, mode, settings.deviceStallMs, wait);
                      });
}
