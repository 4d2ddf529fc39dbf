// The spooler binding: the 21 spooler operations of module "PMSPL", bound by name on first use.
// Each MyDosPrint... wrapper takes exactly the arguments of the spooler function of the same
// name without "My" and returns its result code; 50 (ERROR_NOT_SUPPORTED) when the library or
// the entry point cannot be bound. A failed load is not remembered: the next call tries again.
// One thread at a time calls the binding.
#pragma once
#include "platform/module.h"
#include "spooler/pmspl.h"

// Resolves entry point `name` (capitalised in place: the text stays in capitals) into the slot
// `func`, loading the library first when it is not loaded. Returns 1 when the slot holds a
// usable function, else 0 (and the slot is null).
USHORT LoadEntry(char* name, PFN* func);

USHORT MyDosPrintDestEnum(const char* pszServer, USHORT uLevel, BYTE* pbBuf, USHORT cbBuf,
                          USHORT* pcReturned, USHORT* pcTotal);
USHORT MyDosPrintDestControl(const char* pszServer, const char* pszDevName, USHORT uControl);
USHORT MyDosPrintDestGetInfo(const char* pszServer, const char* pszName, USHORT uLevel, BYTE* pbBuf,
                             USHORT cbBuf, USHORT* pcbNeeded);
USHORT MyDosPrintDestAdd(const char* pszServer, USHORT uLevel, BYTE* pbBuf, USHORT cbBuf);
USHORT MyDosPrintDestSetInfo(const char* pszServer, const char* pszName, USHORT uLevel, BYTE* pbBuf,
                             USHORT cbBuf, USHORT uParmNum);
USHORT MyDosPrintDestDel(const char* pszServer, const char* pszPrinterName);
USHORT MyDosPrintQEnum(const char* pszServer, USHORT uLevel, BYTE* pbBuf, USHORT cbBuf,
                       USHORT* pcReturned, USHORT* pcTotal);
USHORT MyDosPrintQGetInfo(const char* pszServer, const char* pszQueueName, USHORT uLevel, BYTE* pbBuf,
                          USHORT cbBuf, USHORT* pcbNeeded);
USHORT MyDosPrintQSetInfo(const char* pszServer, const char* pszQueueName, USHORT uLevel, BYTE* pbBuf,
                          USHORT cbBuf, USHORT uParmNum);
USHORT MyDosPrintQPause(const char* pszServer, const char* pszQueueName);
USHORT MyDosPrintQContinue(const char* pszServer, const char* pszQueueName);
USHORT MyDosPrintQPurge(const char* pszServer, const char* pszQueueName);
USHORT MyDosPrintQAdd(const char* pszServer, USHORT uLevel, BYTE* pbBuf, USHORT cbBuf);
USHORT MyDosPrintQDel(const char* pszServer, const char* pszQueueName);
USHORT MyDosPrintJobGetInfo(const char* pszServer, USHORT uJobId, USHORT uLevel, BYTE* pbBuf,
                            USHORT cbBuf, USHORT* pcbNeeded);
USHORT MyDosPrintJobSetInfo(const char* pszServer, USHORT uJobId, USHORT uLevel, BYTE* pbBuf,
                            USHORT cbBuf, USHORT uParmNum);
USHORT MyDosPrintJobPause(const char* pszServer, USHORT uJobId);
USHORT MyDosPrintJobContinue(const char* pszServer, USHORT uJobId);
USHORT MyDosPrintJobDel(const char* pszServer, USHORT uJobId);
USHORT MyDosPrintJobEnum(const char* pszServer, const char* pszQueueName, USHORT uLevel, BYTE* pbBuf,
                         USHORT cbBuf, USHORT* pcReturned, USHORT* pcTotal);
USHORT MyDosPrintJobGetId(USHORT hFile, _PRIDINFO* pInfo, USHORT cbInfo);
