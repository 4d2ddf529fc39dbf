// What a printer's output name leads to, decided here and nowhere else: the readiness check of
// a new job, the printer, the hand-overs and "vant -t" ask FindDestination once and branch on
// its kind. platform/devices only writes to the path a device's destination gives.
//
// An output name (a printer name a client sends that has a device's form, or a destination of
// a spooler queue) leads, looked up ignoring case, [DEVICES] first:
//   NAME=PATH        a device: the file, FIFO or character device PATH (relative to the
//                    profile's folder), which must exist
//   NAME=cups:QUEUE  the CUPS queue QUEUE (server/tocups)
//   NAME=            nowhere: the entry takes the name away
// then, for a name without an entry:
//   cups:QUEUE       the CUPS queue QUEUE itself (the destinations of the CUPS spooler's queues)
//   PRN              what LPT1 leads to
//   NUL              /dev/null
//   CON              the server's standard output
//   LPT1..LPT9,
//   COM1..COM9       a file of that name in the spooler directory (platform/spooldir)
// Nothing else leads anywhere, so a name that comes from the network is never a path.
//
// Each kind is a row of the table in destination.cpp: its prefix, how its target is read, and
// how it is named.
#pragma once
#include <string>

// The kinds of place a job can print on.
enum class DestinationKind {
    None,    // leads nowhere: no device of the table, or an empty [DEVICES] entry
    Device,  // a local device: target is its path, kConsolePath for the console
    Cups,    // a CUPS queue: target is the queue's name
};

// Where an output name leads.
struct Destination {
    DestinationKind kind = DestinationKind::None;
    std::string target;  // the device's path, or the CUPS queue's name
    // The identity of the place: names that lead to one place (PRN and LPT1, lpt1 and LPT1, a
    // [DEVICES] name and the port or queue it names) have one key. For None, the name itself.
    std::string key;
    // The output name a job for it keeps (Job.Queue): the name asked about, or for a CUPS queue
    // "cups:QUEUE", which needs no [DEVICES] to be printed on.
    std::string output;
    // For None from a [DEVICES] entry: why it leads nowhere ("an empty entry", "not a CUPS
    // queue name: cups:a/b"); "" for a name that is no device at all.
    std::string problem;
};

// Where output name `name` leads (the profile read once). Returns it.
Destination FindDestination(const std::string& name);

// True when a printer name has the form of a local device name: beginning with LPT or COM, or
// PRN, NUL or CON, ignoring case. The server looks such a name up here, without asking the
// spooler; whether the device exists is known only when it is opened.
bool IsDeviceName(const std::string& name);

// The identity of the place output name `name` leads to (FindDestination's key). Returns it.
std::string DestinationKey(const std::string& name);

// How "vant -t" names where `destination` leads: "/dev/usb/lp0", "the console", "the CUPS
// queue office", "none (an empty entry)". Returns it.
std::string DestinationText(const Destination& destination);
