// The CUPS backend of the spooler library ([SPOOLER] Backend=cups): the queues are cupsd's
// destinations and the jobs its jobs. A queue's state: stopped is paused, not accepting jobs
// is pending; its printer and driver are its printer-make-and-model. A job's identifier is its
// CUPS number (the low 16 bits of a number above 65535; a number ending in 16 zero bits is
// not listed); its owner, name, size (CUPS counts kilobytes: the size is that times 1024),
// state and creation time are CUPS's. Names longer than 12 characters do not fit the
// spooler's records: such destinations are no queues here and their jobs are not listed
// (vant can still print into them through a [DEVICES] entry cups:QUEUE).
#pragma once
#include "spooler/backend.h"

// What begins the destinations of a queue of this backend, "cups:QUEUE": vant hands a job of
// such a queue to cupsd (server/destination).
constexpr const char* kCupsOutputPrefix = "cups:";

// The CUPS backend.
SpoolBackend& CupsSpoolBackend();
