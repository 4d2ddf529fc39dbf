// Fuzz target: the stand-in spooler's job-file reader. The input is the text of job file
// 1.job, put in place as the spooler does it (written aside and renamed, so the folder's
// change is seen); the target reads the jobs, finds job 1 and rewrites its status word, which
// reads the file again, then holds and releases it.
#include <cstdio>
#include <string>

#include "fuzz/support.h"
#include "platform/spoolstore.h"

namespace {

const char* kProfile =
    "[SPOOLER]\nDirectory=spool\n[PM_SPOOLER_PRINTER]\nLASER=LPT2;LASERJET;OFFICE;\n[PM_SPOOLER_QUEUE]\nOFFICE=\n";

const fuzzsupport::Machine& TheMachine()
{
    static const fuzzsupport::Machine machine(kProfile, {"spool", "spool/jobs"});
    return machine;
}

constexpr USHORT kJobId = 1;
constexpr USHORT kPrintingStatus = 3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzzsupport::Machine& machine = TheMachine();
    machine.Write("spool/jobs/1.tmp", fuzzsupport::Bytes(data, size));
    std::rename(machine.Path("spool/jobs/1.tmp").c_str(), machine.Path("spool/jobs/1.job").c_str());

    SpoolJobList jobs = SpoolJobs();
    for (const SpoolJob& job : jobs->jobs)
        (void)FindSpoolQueue(job.queue);
    USHORT position = 0;
    (void)FindSpoolJob(kJobId, &position);
    SetSpoolJobStatus(kJobId, kPrintingStatus);
    PauseSpoolJob(kJobId, true);
    PauseSpoolJob(kJobId, false);
    return 0;
}
