// Fuzz target: the profile reader. The input is kest.ini; the target asks it for values (with
// and without a default), key lists (into buffers of several sizes), the spooler's queues
// and printers drawn from it, and the start-up check of a program with a section of its own.
#include <string>
#include <vector>

#include "fuzz/support.h"
#include "platform/profile.h"
#include "platform/profilecheck.h"
#include "spooler/store.h"

namespace {

const fuzzsupport::Machine& TheMachine()
{
    static const fuzzsupport::Machine machine("");
    return machine;
}

constexpr ULONG kBufferSizes[] = {1, 2, 16, 256};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzzsupport::Machine& machine = TheMachine();
    machine.Write("kest.ini", fuzzsupport::Bytes(data, size));

    for (const char* app : {"DEVICES", "SPOOLER", "PM_SPOOLER_QUEUE", "PM_SPOOLER_PRINTER", "kest"}) {
        for (const std::string& key : ProfileKeys(app))
            (void)ProfileValue(app, key);
        for (ULONG room : kBufferSizes) {
            std::vector<char> buffer(room);
            PrfQueryProfileString(HINI_PROFILE, app, nullptr, nullptr, buffer.data(), room);
            PrfQueryProfileString(HINI_PROFILE, app, "LPT1", "none", buffer.data(), room);
            PrfQueryProfileString(HINI_PROFILE, app, "Directory", nullptr, buffer.data(), room);
        }
    }
    (void)ProfilePath(ProfileValue("SPOOLER", "Directory").value_or("spool"));
    (void)ProfileProblem("vant", {{"VANT", true, {"Listen", "Allow"}}});
    for (const SpoolQueue& queue : SpoolQueues())
        (void)FindSpoolQueue(queue.name);
    return 0;
}
