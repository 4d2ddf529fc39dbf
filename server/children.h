// The server's child processes, one table of their roles: the name each shows, how a stop ends
// it, how the console names it and what its unexpected end leaves; and the console's line for a
// child that ended unexpectedly. The part that starts a child of a role (server/workers a
// worker, server/dispatch a printer, server/statusserver the status page's server) is handed
// its end by the accept loop's one reaper.
#pragma once
#include <cstddef>
#include <string>

#include "platform/process.h"

enum class Role : size_t {
    Worker,   // a connection's process: a spare until it takes its connection
    Printer,  // a device's printer
    Status,   // the status page's HTTP server
};

struct RoleRow {
    ChildRole child;
    const char* subject;  // who it is in a console line, before the name of what it serves
    const char* leaves;   // what its unexpected end leaves
};

inline constexpr RoleRow kRoles[] = {
    {{"vant (spare)", StopEnds::AtOnce, true}, "the worker serving a connection", "that connection alone was lost"},
    {{"vant (printer)", StopEnds::AtSafePoint}, "printer for ", "its job stays queued"},
    {{"vant (status)", StopEnds::AtOnce}, "the status page's server", "it is started again shortly"},
};

constexpr const RoleRow& RoleOf(Role role)
{
    return kRoles[static_cast<size_t>(role)];
}

// The names a spare worker and a printer show (in ps, /proc/PID/comm).
inline constexpr const char* kSpareWorkerName = RoleOf(Role::Worker).child.name;
inline constexpr const char* kPrinterName = RoleOf(Role::Printer).child.name;
inline constexpr const char* kStatusServerName = RoleOf(Role::Status).child.name;

// The console's line about a child of `role` serving `what` (a printer's device; "" for a
// worker) that ended as `end` tells: "vant: printer for LPT2 was ended by signal 11
// (Segmentation fault); its job stays queued". Returns it, or "" for a child that ended as it
// should (status 0, or ended by the server's own stop).
std::string LostChildReport(Role role, const ChildEnd& end, const std::string& what = "");
