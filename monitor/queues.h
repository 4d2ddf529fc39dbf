// What the monitor asks the print system: whether the port has a spooler queue (at start-up),
// and which document that queue is printing (for each new job, to name it).
#pragma once
#include <cstdint>

// Looks in the profile for the first printer on port `qport` (ignoring case) whose queue
// exists, and copies the queue's name into `queue` (at most `qlen` - 1 characters). Returns 1
// when one was found, else 0 (`queue` unchanged).
uint16_t PortQPresent(const char* qport, char* queue, uint16_t qlen);

// Sets `*JobName` to a new copy (new[]) of the file name of the document that queue `qname`
// is printing: its first job whose whole status word is `status`. When the spooler does not
// know the queue, clears `qname` for good. `*JobName` stays null when no job matches.
void FindFirstJobName(char** JobName, char* qname, uint16_t status);

// The part of `str` after its last "\" or "/", else after its last ":", else `str` itself.
const char* FileName(const char* str);
