// The server's own QueueControl: the control commands over vant's printers and job queue.
#pragma once
#include <memory>

#include "server/controlrequest.h"

// The operations of the control commands on this server's printers and jobs.
std::unique_ptr<QueueControl> MakeQueueControl();
