// Reading a received control file into the job record, and announcing the request.
//
// Each line is read as a whole: its first character is the letter, the rest up to its LF the
// value, cut to the field's size. H host, P user, N source file name, L banner user, C banner
// class, J banner job name, f data file name, l data file name printed without translation.
// Every other letter is ignored; a later line of a kind overwrites an earlier one.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "server/job.h"

// Fills the job's fields from all of its control chain (every control file received so far).
// Does nothing while the chain is empty. The flattened text and its line table are allocated
// from the job's memory: when it (or the heap) refuses, std::bad_alloc leaves the fields as
// they were.
void ParseControlFile(JobQueueEntry& Job);

// Prints the console's line of the received job `Job`, kept in the queue as vant's job `number`
// (0: without one): "Print request from USER@HOST for file FILE received: job NUMBER for
// PRINTER, SIZE octets.".
void AnnounceReceivedJob(const JobQueueEntry& Job, unsigned number);

// The names of the data files that the job's control files name for printing: the values of
// its lines of the print-format letters (c d f g l n o p r t v), each once. Returns them in the
// order of their first line.
std::vector<std::string> DataFilesNamed(const JobQueueEntry& Job);

// A data file's name as it is compared between subcommand lines and control files: `text`
// without trailing CR, blank or tab.
std::string DataFileName(std::string_view text);
