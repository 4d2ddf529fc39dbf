// kestwatch's state for one fuzz input: a Monitor of its own with no screen, no spooler queue
// on the port and the input's data mode; its job lists go with it at the end of the input, so
// that each input starts with no jobs.
#pragma once
#include "monitor/settings.h"

namespace fuzzsupport {

// Sets `monitor` up as the targets capture with it: detached (messages on standard error), no
// queue on the port (jobs wait in Printing), binary mode when `binary`.
inline void PrepareMonitor(Monitor& monitor, bool binary)
{
    monitor.settings.detached = true;
    monitor.settings.Downstream = false;
    monitor.settings.qname[0] = '\0';
    monitor.settings.submit.format = binary ? DataFormat::Literal : DataFormat::Text;
}

}  // namespace fuzzsupport
