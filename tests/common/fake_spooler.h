// A spooler in the test process: stands in for module loading (DosLoadModule, DosGetProcAddr)
// so that the binding and the reports can be driven with any answer of the spooler. It counts
// loads and look-ups, can lack the library or single entry points, and answers the five
// operations the system calls from queues and jobs a test sets up; the other 16 entry points
// record their arguments and return a code the test chooses.
#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/module.h"
#include "spooler/pmspl.h"

namespace fake {

struct Job {
    USHORT id = 0;
    USHORT position = 1;
    USHORT status = 0;
    ULONG size = 0;
    std::optional<std::string> document;  // nullopt: a null pointer
    std::optional<std::string> owner;
};

struct Queue {
    std::string name;
    USHORT status = 0;
    std::optional<std::string> printers;  // nullopt: a null pointer
    std::optional<std::string> driver;
    std::optional<std::string> destinations;
    std::vector<USHORT> jobs;  // identifiers, in the queue's order
};

struct Spooler {
    bool present = true;                // the library loads
    std::set<std::string> missing;      // entry points (capitals) it does not export
    std::vector<Queue> queues;
    std::map<USHORT, Job> jobs;
    std::set<USHORT> vanishing;         // jobs gone between the size question and the fetch
    std::set<USHORT> undeletable;       // jobs whose deletion the spooler refuses
    std::map<std::string, USHORT> answers;  // result of each of the 16 unused entry points

    // What happened.
    int loads = 0;                      // DosLoadModule calls
    std::vector<std::string> lookups;   // names given to DosGetProcAddr, as passed
    std::vector<const char*> namestore; // the name pointers given to DosGetProcAddr
    std::vector<std::string> calls;     // "ENTRY arg arg ..." for each call of an entry point
    std::vector<USHORT> deleted;        // identifiers passed to DOSPRINTJOBDEL
};

// The spooler of this test process (reset by Reset).
Spooler& Current();
// Starts afresh with an empty spooler whose library is present.
void Reset();

}  // namespace fake
