// The print spooler's records, result codes and entry-point types, as the spooler library
// (libpmspl.so, module "PMSPL") fills and exports them. Text fields point to zero-terminated
// strings packed into the caller's buffer behind the records; they stay valid as long as that
// buffer does.
#pragma once
#include "platform/os2types.h"

// Result codes of the spooler (beside NO_ERROR and ERROR_MORE_DATA of os2types.h).
constexpr USHORT ERROR_ACCESS_DENIED = 5;
constexpr USHORT ERROR_INVALID_LEVEL = 124;
constexpr USHORT NERR_BufTooSmall = 2123;  // the buffer cannot hold the record: see pcbNeeded
constexpr USHORT NERR_QNotFound = 2150;    // no queue of that name
constexpr USHORT NERR_JobNotFound = 2151;  // no job of that identifier
constexpr USHORT NERR_SpoolerError = 2161;  // the spooler's data could not be read or written

// Queue state bits (fsStatus of a queue).
constexpr USHORT PRQ_PAUSED = 0x0001;
constexpr USHORT PRQ_PENDING = 0x0002;

// Job state: the two lowest bits, then the condition flags.
constexpr USHORT PRJ_QSTATUS = 0x0003;
constexpr USHORT PRJ_QS_QUEUED = 0;
constexpr USHORT PRJ_QS_PAUSED = 1;
constexpr USHORT PRJ_QS_SPOOLING = 2;
constexpr USHORT PRJ_QS_PRINTING = 3;
constexpr USHORT PRJ_COMPLETE = 0x0004;
constexpr USHORT PRJ_INTERV = 0x0008;
constexpr USHORT PRJ_ERROR = 0x0010;
constexpr USHORT PRJ_DESTOFFLINE = 0x0020;
constexpr USHORT PRJ_DESTPAUSED = 0x0040;
constexpr USHORT PRJ_NOTIFY = 0x0080;
constexpr USHORT PRJ_DESTNOPAPER = 0x0100;
constexpr USHORT PRJ_DESTFORMCHG = 0x0200;
constexpr USHORT PRJ_DESTCRTCHG = 0x0400;
constexpr USHORT PRJ_DESTPENCHG = 0x0800;
constexpr USHORT PRJ_DELETED = 0x8000;

// A queue name holds at most 12 characters; a level-0 queue record is the name and its zero.
constexpr USHORT QNLEN = 12;
constexpr USHORT PRQINFO0_SIZE = QNLEN + 1;

// Queue, level 1.
struct _PRQINFO {
    char szName[QNLEN + 1];
    BYTE pad;
    USHORT fsStatus;
    USHORT cJobs;
    char* pszDestinations;  // its printers' ports, comma-separated
};

// Queue, level 3 (and the head of level 4, followed by cJobs _PRJINFO2 records).
struct _PRQINFO3 {
    char* pszName;
    USHORT fsStatus;
    USHORT cJobs;
    char* pszPrinters;     // its printers' names, comma-separated
    char* pszDriverName;   // the first printer's driver
    char* pszDestinations;
};

// Job, level 2.
struct _PRJINFO2 {
    USHORT uJobId;
    USHORT uPosition;  // 1 for the first job of its queue
    USHORT fsStatus;
    ULONG ulSize;
    ULONG ulSubmitted;  // seconds since 1970
    char* pszUserName;  // the job's owner
    char* pszDocument;
};

// Job, level 3.
struct _PRJINFO3 {
    USHORT uJobId;
    USHORT uPosition;
    USHORT fsStatus;
    ULONG ulSize;
    ULONG ulSubmitted;
    char* pszUserName;
    char* pszDocument;
    char* pszQueue;
};

// Identification of a job by the file handle it is written through.
struct _PRIDINFO {
    USHORT uJobId;
    char szServer[16];
    char szQName[QNLEN + 1];
    BYTE pad;
};

// The 21 entry points, with the argument lists of the spooler interface.
extern "C" {
using PDOSPRINTDESTENUM = USHORT (*)(const char* pszServer, USHORT uLevel, BYTE* pbBuf, USHORT cbBuf,
                                     USHORT* pcReturned, USHORT* pcTotal);
using PDOSPRINTDESTCONTROL = USHORT (*)(const char* pszServer, const char* pszDevName, USHORT uControl);
using PDOSPRINTDESTGETINFO = USHORT (*)(const char* pszServer, const char* pszName, USHORT uLevel,
                                        BYTE* pbBuf, USHORT cbBuf, USHORT* pcbNeeded);
using PDOSPRINTDESTADD = USHORT (*)(const char* pszServer, USHORT uLevel, BYTE* pbBuf, USHORT cbBuf);
using PDOSPRINTDESTSETINFO = USHORT (*)(const char* pszServer, const char* pszName, USHORT uLevel,
                                        BYTE* pbBuf, USHORT cbBuf, USHORT uParmNum);
using PDOSPRINTDESTDEL = USHORT (*)(const char* pszServer, const char* pszPrinterName);
using PDOSPRINTQENUM = USHORT (*)(const char* pszServer, USHORT uLevel, BYTE* pbBuf, USHORT cbBuf,
                                  USHORT* pcReturned, USHORT* pcTotal);
using PDOSPRINTQGETINFO = USHORT (*)(const char* pszServer, const char* pszQueueName, USHORT uLevel,
                                     BYTE* pbBuf, USHORT cbBuf, USHORT* pcbNeeded);
using PDOSPRINTQSETINFO = USHORT (*)(const char* pszServer, const char* pszQueueName, USHORT uLevel,
                                     BYTE* pbBuf, USHORT cbBuf, USHORT uParmNum);
using PDOSPRINTQPAUSE = USHORT (*)(const char* pszServer, const char* pszQueueName);
using PDOSPRINTQCONTINUE = USHORT (*)(const char* pszServer, const char* pszQueueName);
using PDOSPRINTQPURGE = USHORT (*)(const char* pszServer, const char* pszQueueName);
using PDOSPRINTQADD = USHORT (*)(const char* pszServer, USHORT uLevel, BYTE* pbBuf, USHORT cbBuf);
using PDOSPRINTQDEL = USHORT (*)(const char* pszServer, const char* pszQueueName);
using PDOSPRINTJOBGETINFO = USHORT (*)(const char* pszServer, USHORT uJobId, USHORT uLevel, BYTE* pbBuf,
                                       USHORT cbBuf, USHORT* pcbNeeded);
using PDOSPRINTJOBSETINFO = USHORT (*)(const char* pszServer, USHORT uJobId, USHORT uLevel, BYTE* pbBuf,
                                       USHORT cbBuf, USHORT uParmNum);
using PDOSPRINTJOBPAUSE = USHORT (*)(const char* pszServer, USHORT uJobId);
using PDOSPRINTJOBCONTINUE = USHORT (*)(const char* pszServer, USHORT uJobId);
using PDOSPRINTJOBDEL = USHORT (*)(const char* pszServer, USHORT uJobId);
using PDOSPRINTJOBENUM = USHORT (*)(const char* pszServer, const char* pszQueueName, USHORT uLevel,
                                    BYTE* pbBuf, USHORT cbBuf, USHORT* pcReturned, USHORT* pcTotal);
using PDOSPRINTJOBGETID = USHORT (*)(USHORT hFile, _PRIDINFO* pInfo, USHORT cbInfo);
}
