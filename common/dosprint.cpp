// The spooler binding: one slot per entry point, filled on first use from module "PMSPL".
#include "common/dosprint.h"

#include <cctype>

namespace {

// Reaches the spooler's entry points at run time, so a program can start where the module is
// absent. Each wrapper hands its name, its slot and its arguments to Call, which has LoadEntry
// bind the slot on first use and then calls through it. The module handle is shared by all slots
// and is kept once loaded. When binding fails, a wrapper returns ERROR_NOT_SUPPORTED instead of
// calling.
HMODULE ModuleHandle = 0;  // 0: not loaded

// The resolved entry points; null until resolved, never cleared once set.
PFN DDosPrintDestEnum, DDosPrintDestControl, DDosPrintDestGetInfo, DDosPrintDestAdd,
    DDosPrintDestSetInfo, DDosPrintDestDel, DDosPrintQEnum, DDosPrintQGetInfo, DDosPrintQSetInfo,
    DDosPrintQPause, DDosPrintQContinue, DDosPrintQPurge, DDosPrintQAdd, DDosPrintQDel,
    DDosPrintJobGetInfo, DDosPrintJobSetInfo, DDosPrintJobPause, DDosPrintJobContinue,
    DDosPrintJobDel, DDosPrintJobEnum, DDosPrintJobGetId;

// The entry points' names, in writable storage: LoadEntry capitalises them in place.
char NDosPrintDestEnum[] = "DosPrintDestEnum";
char NDosPrintDestControl[] = "DosPrintDestControl";
char NDosPrintDestGetInfo[] = "DosPrintDestGetInfo";
char NDosPrintDestAdd[] = "DosPrintDestAdd";
char NDosPrintDestSetInfo[] = "DosPrintDestSetInfo";
char NDosPrintDestDel[] = "DosPrintDestDel";
char NDosPrintQEnum[] = "DosPrintQEnum";
char NDosPrintQGetInfo[] = "DosPrintQGetInfo";
char NDosPrintQSetInfo[] = "DosPrintQSetInfo";
char NDosPrintQPause[] = "DosPrintQPause";
char NDosPrintQContinue[] = "DosPrintQContinue";
char NDosPrintQPurge[] = "DosPrintQPurge";
char NDosPrintQAdd[] = "DosPrintQAdd";
char NDosPrintQDel[] = "DosPrintQDel";
char NDosPrintJobGetInfo[] = "DosPrintJobGetInfo";
char NDosPrintJobSetInfo[] = "DosPrintJobSetInfo";
char NDosPrintJobPause[] = "DosPrintJobPause";
char NDosPrintJobContinue[] = "DosPrintJobContinue";
char NDosPrintJobDel[] = "DosPrintJobDel";
char NDosPrintJobEnum[] = "DosPrintJobEnum";
char NDosPrintJobGetId[] = "DosPrintJobGetId";

// Binds `slot` and calls it as a `Fn` with `args`. Returns its result, or 50 when unbound.
template <typename Fn, typename... Args>
USHORT Call(char* name, PFN& slot, Args... args)
{
    // On this path the arguments are never touched, so output counts and buffers keep what the
    // caller had in them.
    if (LoadEntry(name, &slot) == 0)
        return ERROR_NOT_SUPPORTED;
    // The slot has a generic function type, so `Fn` must match the entry point's real signature;
    // the cast hides a mismatch from the compiler.
    return reinterpret_cast<Fn>(slot)(args...);
}

}  // namespace

// Returns 1 when the slot is ready and 0 when it is not. A failure is not remembered, so the next
// call tries again, including loading the module if that was what failed.
USHORT LoadEntry(char* name, PFN* func)
{
    // A bound slot skips the module and the name, so the lookup cost is paid once for each entry
    // point.
    if (*func != nullptr)
        return 1;
    if (ModuleHandle == 0) {
        char module[] = "PMSPL";
        // The null buffer with length 0 means that the name of a module that caused the failure is
        // not asked for. The handle is put back to 0 because that value marks "not loaded" for
        // later calls.
        if (DosLoadModule(nullptr, 0, module, &ModuleHandle) != NO_ERROR)
            ModuleHandle = 0;
    }
    if (ModuleHandle != 0) {
        // The lookup uses the capitalised name, so "DosPrintQAdd" is asked for as "DOSPRINTQADD".
        // Repeating this after a failed lookup changes nothing, but a string literal must not be
        // passed as the name.
        for (char* c = name; *c != '\0'; ++c)
            *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
        // Both the status and the pointer are checked, so a reported success with a null address
        // still counts as unbound.
        if (DosGetProcAddr(ModuleHandle, name, func) == NO_ERROR && *func != nullptr)
            return 1;
    }
    *func = nullptr;
    // The slot has been set to null, so whatever a failed lookup left there cannot pass for a
    // bound entry.
    return 0;
}

// Check the result before reading the two counts: when the entry is unbound they are not set.
USHORT MyDosPrintDestEnum(const char* pszServer, USHORT uLevel, BYTE* pbBuf, USHORT cbBuf,
                          USHORT* pcReturned, USHORT* pcTotal)
{
    return Call<PDOSPRINTDESTENUM>(NDosPrintDestEnum, DDosPrintDestEnum, pszServer, uLevel, pbBuf,
                                   cbBuf, pcReturned, pcTotal);
}

USHORT MyDosPrintDestControl(const char* pszServer, const char* pszDevName, USHORT uControl)
{
    // The name and the slot must belong together. A slot filled under another entry's name would
    // stay bound to that entry for the rest of the run.
    return Call<PDOSPRINTDESTCONTROL>(NDosPrintDestControl, DDosPrintDestControl, pszServer,
                                      pszDevName, uControl);
}

USHORT MyDosPrintDestGetInfo(const char* pszServer, const char* pszName, USHORT uLevel, BYTE* pbBuf,
                             USHORT cbBuf, USHORT* pcbNeeded)
{
    // Buffer and size pass through unchanged, and the entry point works directly on the caller's
    // memory. The size is a USHORT, so one call can offer at most 65535 octets.
    return Call<PDOSPRINTDESTGETINFO>(NDosPrintDestGetInfo, DDosPrintDestGetInfo, pszServer, pszName,
                                      uLevel, pbBuf, cbBuf, pcbNeeded);
}

USHORT MyDosPrintDestAdd(const char* pszServer, USHORT uLevel, BYTE* pbBuf, USHORT cbBuf)
{
    return Call<PDOSPRINTDESTADD>(NDosPrintDestAdd, DDosPrintDestAdd, pszServer, uLevel, pbBuf, cbBuf);
}

USHORT MyDosPrintDestSetInfo(const char* pszServer, const char* pszName, USHORT uLevel, BYTE* pbBuf,
                             USHORT cbBuf, USHORT uParmNum)
{
    // Ends with a parameter number passed by value, where the matching GetInfo call has a pointer
    // for the size needed.
    return Call<PDOSPRINTDESTSETINFO>(NDosPrintDestSetInfo, DDosPrintDestSetInfo, pszServer, pszName,
                                      uLevel, pbBuf, cbBuf, uParmNum);
}

USHORT MyDosPrintDestDel(const char* pszServer, const char* pszPrinterName)
{
    return Call<PDOSPRINTDESTDEL>(NDosPrintDestDel, DDosPrintDestDel, pszServer, pszPrinterName);
}

USHORT MyDosPrintQEnum(const char* pszServer, USHORT uLevel, BYTE* pbBuf, USHORT cbBuf,
                       USHORT* pcReturned, USHORT* pcTotal)
{
    // Takes the same argument types as the destination enumeration, so only the name, the slot and
    // the function type tell the two apart.
    return Call<PDOSPRINTQENUM>(NDosPrintQEnum, DDosPrintQEnum, pszServer, uLevel, pbBuf, cbBuf,
                                pcReturned, pcTotal);
}

USHORT MyDosPrintQGetInfo(const char* pszServer, const char* pszQueueName, USHORT uLevel, BYTE* pbBuf,
                          USHORT cbBuf, USHORT* pcbNeeded)
{
    return Call<PDOSPRINTQGETINFO>(NDosPrintQGetInfo, DDosPrintQGetInfo, pszServer, pszQueueName,
                                   uLevel, pbBuf, cbBuf, pcbNeeded);
}

USHORT MyDosPrintQSetInfo(const char* pszServer, const char* pszQueueName, USHORT uLevel, BYTE* pbBuf,
                          USHORT cbBuf, USHORT uParmNum)
{
    return Call<PDOSPRINTQSETINFO>(NDosPrintQSetInfo, DDosPrintQSetInfo, pszServer, pszQueueName,
                                   uLevel, pbBuf, cbBuf, uParmNum);
}

USHORT MyDosPrintQPause(const char* pszServer, const char* pszQueueName)
{
    return Call<PDOSPRINTQPAUSE>(NDosPrintQPause, DDosPrintQPause, pszServer, pszQueueName);
}

USHORT MyDosPrintQContinue(const char* pszServer, const char* pszQueueName)
{
    return Call<PDOSPRINTQCONTINUE>(NDosPrintQContinue, DDosPrintQContinue, pszServer, pszQueueName);
}

USHORT MyDosPrintQPurge(const char* pszServer, const char* pszQueueName)
{
    // Pause, continue, purge and delete for a queue take the same two strings, so a mixed-up name
    // would compile and do a different thing to the queue.
    return Call<PDOSPRINTQPURGE>(NDosPrintQPurge, DDosPrintQPurge, pszServer, pszQueueName);
}

USHORT MyDosPrintQAdd(const char* pszServer, USHORT uLevel, BYTE* pbBuf, USHORT cbBuf)
{
    return Call<PDOSPRINTQADD>(NDosPrintQAdd, DDosPrintQAdd, pszServer, uLevel, pbBuf, cbBuf);
}

USHORT MyDosPrintQDel(const char* pszServer, const char* pszQueueName)
{
    return Call<PDOSPRINTQDEL>(NDosPrintQDel, DDosPrintQDel, pszServer, pszQueueName);
}

USHORT MyDosPrintJobGetInfo(const char* pszServer, USHORT uJobId, USHORT uLevel, BYTE* pbBuf,
                            USHORT cbBuf, USHORT* pcbNeeded)
{
    // Job calls name the job by its number alone, with no queue argument; the number is a USHORT,
    // so wider values must be checked before they get here.
    return Call<PDOSPRINTJOBGETINFO>(NDosPrintJobGetInfo, DDosPrintJobGetInfo, pszServer, uJobId,
                                     uLevel, pbBuf, cbBuf, pcbNeeded);
}

USHORT MyDosPrintJobSetInfo(const char* pszServer, USHORT uJobId, USHORT uLevel, BYTE* pbBuf,
                            USHORT cbBuf, USHORT uParmNum)
{
    return Call<PDOSPRINTJOBSETINFO>(NDosPrintJobSetInfo, DDosPrintJobSetInfo, pszServer, uJobId,
                                     uLevel, pbBuf, cbBuf, uParmNum);
}

USHORT MyDosPrintJobPause(const char* pszServer, USHORT uJobId)
{
    return Call<PDOSPRINTJOBPAUSE>(NDosPrintJobPause, DDosPrintJobPause, pszServer, uJobId);
}

USHORT MyDosPrintJobContinue(const char* pszServer, USHORT uJobId)
{
    return Call<PDOSPRINTJOBCONTINUE>(NDosPrintJobContinue, DDosPrintJobContinue, pszServer, uJobId);
}

USHORT MyDosPrintJobDel(const char* pszServer, USHORT uJobId)
{
    return Call<PDOSPRINTJOBDEL>(NDosPrintJobDel, DDosPrintJobDel, pszServer, uJobId);
}

USHORT MyDosPrintJobEnum(const char* pszServer, const char* pszQueueName, USHORT uLevel, BYTE* pbBuf,
                         USHORT cbBuf, USHORT* pcReturned, USHORT* pcTotal)
{
    // Unlike the other two enumerations, this one has a queue name between the server and the
    // level.
    return Call<PDOSPRINTJOBENUM>(NDosPrintJobEnum, DDosPrintJobEnum, pszServer, pszQueueName, uLevel,
                                  pbBuf, cbBuf, pcReturned, pcTotal);
}

USHORT MyDosPrintJobGetId(USHORT hFile, _PRIDINFO* pInfo, USHORT cbInfo)
{
    // The one wrapper without a server name: it starts from a file handle. The caller gives the
    // size of `pInfo`, and it is not checked against the structure here.
    return Call<PDOSPRINTJOBGETID>(NDosPrintJobGetId, DDosPrintJobGetId, hFile, pInfo, cbInfo);
}
