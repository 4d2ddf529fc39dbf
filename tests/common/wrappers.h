// The 21 wrappers of the spooler binding, each called with fixed arguments, and the record of
// that call a recording spooler must show (the arguments unchanged).
#pragma once
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/dosprint.h"

namespace dosprinttest {

// Holds a table that pairs every spooler entry point with a ready-made call and the text a
// recording spooler has to produce for it. Wrappers() builds the table; its lambdas and its
// expected strings refer to the same global objects, so the addresses in the text are the ones the
// calls pass. Being inline, these globals are one object each per program, however many sources
// include the header.
inline BYTE Buffer[64];
// Only the addresses of these matter here; no expected text depends on the values they hold.
inline USHORT Returned, Total, Needed;
inline _PRIDINFO IdInfo;

// The expected text starts with the entry name, and the arguments follow in call order, separated
// by single spaces.
struct Wrapper {
    const char* entry;                // the exported name
    std::function<USHORT()> call;     // the wrapper with fixed arguments
    std::string expected;             // what the spooler must have been called with
};

// Taking a const void* makes the stream print the address; a character pointer would be printed as
// text. The form of the address is the library's own, so the record must be written the same way
// to match.
inline std::string Addr(const void* pointer)
{
    std::ostringstream text;
    text << pointer;
    return text.str();
}

// All 21 wrappers, each called with arguments that show up unchanged in the spooler's record.
inline std::vector<Wrapper> Wrappers()
{
    std::string b = Addr(Buffer), r = Addr(&Returned), t = Addr(&Total), n = Addr(&Needed);
    // A null server shows as "(null)". With a null buffer the text has neither the buffer nor the
    // addresses of the counters: DOSPRINTQENUM ends after level 0 and size 0. Job numbers 65535
    // and 65534 would appear as -1 and -2 if they were handled as signed 16-bit values.
    return {
        {"DOSPRINTDESTENUM", [] { return MyDosPrintDestEnum("srv", 1, Buffer, 11, &Returned, &Total); },
         "DOSPRINTDESTENUM srv 1 " + b + " 11 " + r + " " + t},
        {"DOSPRINTDESTCONTROL", [] { return MyDosPrintDestControl("srv", "LPT1", 2); },
         "DOSPRINTDESTCONTROL srv LPT1 2"},
        {"DOSPRINTDESTGETINFO", [] { return MyDosPrintDestGetInfo("srv", "LASER", 3, Buffer, 12, &Needed); },
         "DOSPRINTDESTGETINFO srv LASER 3 " + b + " 12 " + n},
        {"DOSPRINTDESTADD", [] { return MyDosPrintDestAdd("srv", 4, Buffer, 13); },
         "DOSPRINTDESTADD srv 4 " + b + " 13"},
        {"DOSPRINTDESTSETINFO", [] { return MyDosPrintDestSetInfo("srv", "LASER", 5, Buffer, 14, 6); },
         "DOSPRINTDESTSETINFO srv LASER 5 " + b + " 14 6"},
        {"DOSPRINTDESTDEL", [] { return MyDosPrintDestDel("srv", "LASER"); }, "DOSPRINTDESTDEL srv LASER"},
        {"DOSPRINTQENUM", [] { return MyDosPrintQEnum(nullptr, 0, nullptr, 0, &Returned, &Total); },
         "DOSPRINTQENUM (null) 0 0"},
        {"DOSPRINTQGETINFO", [] { return MyDosPrintQGetInfo(nullptr, "OFFICE", 1, nullptr, 0, &Needed); },
         "DOSPRINTQGETINFO (null) OFFICE 1 0"},
        {"DOSPRINTQSETINFO", [] { return MyDosPrintQSetInfo("srv", "OFFICE", 7, Buffer, 15, 8); },
         "DOSPRINTQSETINFO srv OFFICE 7 " + b + " 15 8"},
        {"DOSPRINTQPAUSE", [] { return MyDosPrintQPause("srv", "OFFICE"); }, "DOSPRINTQPAUSE srv OFFICE"},
        {"DOSPRINTQCONTINUE", [] { return MyDosPrintQContinue("srv", "OFFICE"); }, "DOSPRINTQCONTINUE srv OFFICE"},
        {"DOSPRINTQPURGE", [] { return MyDosPrintQPurge("srv", "OFFICE"); }, "DOSPRINTQPURGE srv OFFICE"},
        {"DOSPRINTQADD", [] { return MyDosPrintQAdd("srv", 9, Buffer, 16); }, "DOSPRINTQADD srv 9 " + b + " 16"},
        {"DOSPRINTQDEL", [] { return MyDosPrintQDel("srv", "OFFICE"); }, "DOSPRINTQDEL srv OFFICE"},
        {"DOSPRINTJOBGETINFO", [] { return MyDosPrintJobGetInfo(nullptr, 65535, 2, nullptr, 0, &Needed); },
         "DOSPRINTJOBGETINFO (null) 65535 2 0"},
        {"DOSPRINTJOBSETINFO", [] { return MyDosPrintJobSetInfo("srv", 65534, 10, Buffer, 17, 11); },
         "DOSPRINTJOBSETINFO srv 65534 10 " + b + " 17 11"},
        {"DOSPRINTJOBPAUSE", [] { return MyDosPrintJobPause("srv", 12); }, "DOSPRINTJOBPAUSE srv 12"},
        {"DOSPRINTJOBCONTINUE", [] { return MyDosPrintJobContinue("srv", 13); }, "DOSPRINTJOBCONTINUE srv 13"},
        {"DOSPRINTJOBDEL", [] { return MyDosPrintJobDel(nullptr, 14); }, "DOSPRINTJOBDEL (null) 14"},
        {"DOSPRINTJOBENUM", [] { return MyDosPrintJobEnum(nullptr, "OFFICE", 0, nullptr, 0, &Returned, &Total); },
         "DOSPRINTJOBENUM (null) OFFICE 0 0"},
        {"DOSPRINTJOBGETID", [] { return MyDosPrintJobGetId(15, &IdInfo, 32); },
         "DOSPRINTJOBGETID 15 " + Addr(&IdInfo) + " 32"},
    };
}

}  // namespace dosprinttest
