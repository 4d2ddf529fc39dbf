// Reading a received control file into the job record, and announcing the request.
//
// Each line is read as a whole: its first character is the letter, the rest up to its LF the
// value, cut to the field's size. H host, P user, N source file name, L banner user, C banner
// class, J banner job name, f data file name, l data file name printed without translation.
// Every other letter is ignored; a later line of a kind overwrites an earlier one.
#pragma once
#include "server/job.h"

// Fills the job's fields from all of its control chain (every control file received so far)
// and prints "Print request from ... received." Does nothing while the chain is empty.
void ParseControlFile(JobQueueEntry& Job);
