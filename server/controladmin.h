// The administrator's sub-commands over printers and jobs, for root and the owner of the spool
// folder (server/jobcontrol does the work; each change is a line on standard output and in the
// system log naming who made it):
//
//     vant --status                       one line per printer: printing, new jobs, jobs
//                                         waiting, held and failed, the last error and its time
//     vant --stop PRINTER [REASON...]     printing stopped (new jobs are still taken)
//     vant --start PRINTER                printing started again
//     vant --reject PRINTER [REASON...]   new jobs refused with the reason; queued jobs print
//     vant --accept PRINTER               new jobs taken again
//     vant --holdall PRINTER              every new job held until released (a release station)
//     vant --noholdall PRINTER            new jobs printed as they come again
//     vant --hold PRINTER [JOB|USER|all]...      jobs held (all of the printer's when none named)
//     vant --release PRINTER [JOB|USER|all]...   held jobs released
//     vant --move PRINTER JOB|USER|all... TO     jobs moved to printer TO
//     vant --topq PRINTER JOB|USER...            jobs printed before the printer's others
//     vant --reprint PRINTER JOB|USER|all...     printed jobs the printer keeps printed again
#pragma once

// True when the command line `argv` (argc entries) asks for one of these sub-commands.
bool IsControlCommand(int argc, char** argv);

// Runs the sub-command of `argv`. Returns the exit status: 0; 1 for a sub-command used wrongly
// (the usage on standard error), a user who may not use it, or a change not (wholly) made.
int ControlCommand(int argc, char** argv);
