// A spooler library that exports a single entry point, DOSPRINTQGETINFO, answering every
// question with 2123 and a size of 1: the binding must find it and fail the others with 50.
#include "spooler/pmspl.h"

extern "C" __attribute__((visibility("default"))) USHORT DOSPRINTQGETINFO(const char*, const char*, USHORT,
                                                                         BYTE*, USHORT, USHORT* pcbNeeded)
{
    *pcbNeeded = 1;
    return NERR_BufTooSmall;
}
