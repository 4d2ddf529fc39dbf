// Fuzz target: one whole connection of the print server per input. The input is what the
// client sends (command line, subcommand announcements, files, acknowledgement octets); the
// connection routine vant() serves it on one end of a socket pair, with GetCommand reading the
// lines, the receive-job loop filling the job and the print path writing to a device file.
// The device files (made empty at the start) are emptied after each input, so that every input starts from the same state.

#include "fuzz/server_exchange.h"
#include "server/serve.h"
#include "server/settings.h"

namespace {

// LPT1 and LPT2 are files of the machine; OFFICE prints on LPT2.
const char* kProfile =
    "[DEVICES]\nLPT1=out/lpt1.prn\nLPT2=out/lpt2.prn\n[SPOOLER]\nDirectory=spool\n"
    "[PM_SPOOLER_PRINTER]\nLASER=LPT2;LASERJET;OFFICE;\n[PM_SPOOLER_QUEUE]\nOFFICE=\n";

const fuzzsupport::Machine& TheMachine()
{
    static const fuzzsupport::Machine machine(kProfile, {"out"});
    static const bool devices = (machine.Write("out/lpt1.prn", ""), machine.Write("out/lpt2.prn", ""), true);
    (void)devices;
    return machine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzzsupport::Machine& machine = TheMachine();
    static const ServerSettings settings = fuzzsupport::FuzzServerSettings();
    fuzzsupport::ServeConnection(fuzzsupport::Bytes(data, size), settings);
    (void)!::truncate(machine.Path("out/lpt1.prn").c_str(), 0);  // vant makes no device file outside its spool
    (void)!::truncate(machine.Path("out/lpt2.prn").c_str(), 0);
    return 0;
}
