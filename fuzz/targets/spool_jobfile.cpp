// Fuzz target: the stand-in spooler's job-file reader. The input, split at its first 0x00
// octet, is the text of job files 1.job and 2.job (no 0x00: only 1.job), put in place as the
// spooler does it (written aside and renamed, so the folder's change is seen); the target
// reads the jobs, finds each and rewrites its status word, which reads its file again, then
// holds and releases it.
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz/support.h"
#include "spooler/store.h"

namespace {

const char* kProfile =
    "[SPOOLER]\nDirectory=spool\n[PM_SPOOLER_PRINTER]\nLASER=LPT2;LASERJET;OFFICE;\n[PM_SPOOLER_QUEUE]\nOFFICE=\n";

const fuzzsupport::Machine& TheMachine()
{
    static const fuzzsupport::Machine machine(kProfile, {"spool", "spool/jobs"});
    return machine;
}

constexpr USHORT kJobIds[] = {1, 2};
constexpr USHORT kPrintingStatus = 3;

// Puts `text` in place as job file <id>.job of the machine's spooler.
void PlaceJobFile(const fuzzsupport::Machine& machine, USHORT id, std::string_view text)
{
    const std::string name = "spool/jobs/" + std::to_string(id);
    machine.Write(name + ".tmp", text);
    std::rename(machine.Path(name + ".tmp").c_str(), machine.Path(name + ".job").c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzzsupport::Machine& machine = TheMachine();
    std::string_view input = fuzzsupport::Bytes(data, size);
    size_t cut = input.find('\0');
    PlaceJobFile(machine, 1, input.substr(0, cut));
    if (cut != std::string_view::npos)
        PlaceJobFile(machine, 2, input.substr(cut + 1));
    else
        std::remove(machine.Path("spool/jobs/2.job").c_str());

    SpoolJobList jobs = SpoolJobs();
    for (const SpoolJob& job : jobs->jobs)
        (void)FindSpoolQueue(job.queue);
    for (USHORT id : kJobIds) {
        USHORT position = 0;
        (void)FindSpoolJob(id, &position);
        SetSpoolJobStatus(id, kPrintingStatus);
        PauseSpoolJob(id, true);
        PauseSpoolJob(id, false);
    }
    return 0;
}
