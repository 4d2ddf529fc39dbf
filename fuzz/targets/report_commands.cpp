// Fuzz target: the status and removal commands (codes 0x03, 0x04, 0x05) of the print server
// against the stand-in spooler holding a few jobs in two queues. The first octet of the input
// picks the code, the rest is the command line's operand and whatever follows it; vant()
// serves it on one end of a socket pair. A removal may take jobs away, so after one the jobs
// are put back as they were (same identifiers), and every input starts from the same spooler.
#include <filesystem>
#include <string>

#include "fuzz/server_exchange.h"
#include "spooler/store.h"
#include "server/serve.h"
#include "server/settings.h"

namespace {

// OFFICE prints on LPT2, BACK on COM1 and is paused.
const char* kProfile =
    "[DEVICES]\nLPT1=out/lpt1.prn\nLPT2=out/lpt2.prn\n[SPOOLER]\nDirectory=spool\n"
    "[PM_SPOOLER_PRINTER]\nLASER=LPT2;LASERJET4PLUS;OFFICE;\nSLOW=COM1;PLOTTER;BACK;\n"
    "[PM_SPOOLER_QUEUE]\nOFFICE=\nBACK=paused\n";

constexpr ULONG kSubmitted = 1700000000;    // a fixed submission time, so reports repeat

struct Seed {
    const char* queue;
    const char* owner;
    const char* document;
    ULONG size;
    USHORT status;
};
// The jobs 1, 2 and 3: a queued, a printing with an error, and a held job.
const Seed kJobs[] = {
    {"OFFICE", "joe", "report.txt", 1234, 0},
    {"OFFICE", "ann@pc1", "", 77, 0x0110},
    {"BACK", "joe", "plot.hpgl", 4096, 1},
};

const fuzzsupport::Machine& TheMachine()
{
    static const fuzzsupport::Machine machine(kProfile, {"out"});
    return machine;
}

// Empties the spooler and adds the jobs of kJobs again.
void ResetSpooler(const fuzzsupport::Machine& machine)
{
    std::error_code ignored;
    std::filesystem::remove_all(machine.Path("spool"), ignored);
    for (const Seed& seed : kJobs) {
        SpoolJob job;
        job.queue = seed.queue;
        job.owner = seed.owner;
        job.document = seed.document;
        job.size = seed.size;
        job.status = seed.status;
        job.submitted = kSubmitted;
        AddSpoolJob(job);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool changed = true;  // the spooler is not (or no longer) as ResetSpooler leaves it
    const fuzzsupport::Machine& machine = TheMachine();
    if (size == 0)
        return 0;
    if (changed)
        ResetSpooler(machine);
    static const ServerSettings settings = fuzzsupport::FuzzServerSettings();

    const char code = static_cast<char>(0x03 + data[0] % 3);
    changed = code == 0x05;
    std::string script(1, code);
    script.append(fuzzsupport::Bytes(data + 1, size - 1));

    fuzzsupport::ServeConnection(script, settings);
    return 0;
}
