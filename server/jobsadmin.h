// vant's job queue for its administrator: the sub-commands that list the jobs vant holds
// (waiting, printing, failed), print the failed ones (and those an ended server left) now, and
// drop jobs by number, so nobody has to look into <spool>/queue/ by hand.
//
//     vant --jobs              every job, oldest first, with its number, owner, device and state
//     vant --retry             prints what waits for no running server and every failed job
//                              whose device takes data again (a timer unit runs it each minute)
//     vant --drop NUMBER ...   removes those jobs; one being printed stops between its parts
#pragma once

// True when the command line `argv` (argc entries) asks for a sub-command (its first argument
// is --jobs, --retry or --drop).
bool IsQueueCommand(int argc, char** argv);

// Runs the sub-command of `argv`. Returns the exit status: 0; 1 for a sub-command used wrongly
// (the usage on standard error), a profile vant refuses (--retry), or a number to drop that
// names no job.
int QueueCommand(int argc, char** argv);
