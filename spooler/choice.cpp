// The choice of the spooler backend from the profile. Each backend is one entry of kBackends.
#include "spooler/backend.h"

#include <strings.h>

#include <memory>

#include "platform/profile.h"
#include "spooler/cups.h"
#include "spooler/pmspl.h"
#include "spooler/store.h"

namespace {

constexpr const char* kDefaultBackend = kSpoolBackendNames[0];

constexpr NamedBackend kBackends[] = {
    {kSpoolBackendNames[0], StoreSpoolBackend},
    {kSpoolBackendNames[1], CupsSpoolBackend},
};

// The backend of a Backend= value no backend has: it holds nothing and changes nothing.
struct RefusingBackend final : SpoolBackend {
    std::vector<SpoolQueue> Queues() override { return {}; }
    std::optional<SpoolQueue> FindQueue(const std::string&) override { return std::nullopt; }
    SpoolJobList Jobs() override { return std::make_shared<const SpoolSnapshot>(); }
    std::optional<SpoolJob> FindJob(USHORT, USHORT*) override { return std::nullopt; }
    USHORT AddJob(SpoolJob&) override { return NERR_SpoolerError; }
    USHORT DeleteJob(USHORT) override { return NERR_SpoolerError; }
    USHORT PauseJob(USHORT, bool) override { return NERR_SpoolerError; }
};

// The backend Backend= names, or nullptr.
SpoolBackend* Named(const std::string& name)
{
    for (const auto& backend : kBackends)
        if (strcasecmp(backend.name, name.c_str()) == 0)
            return &backend.get();
    return nullptr;
}

}  // namespace

std::span<const NamedBackend> SpoolBackends()
{
    return kBackends;
}

SpoolBackend* ChosenSpoolBackend()
{
    // Read once: the entry points ask for the backend on every call, and a second reading of
    // the profile on each would cost a queue report of many jobs half again its time.
    static SpoolBackend* const chosen = [] {
        std::string name = ProfileValue("SPOOLER", "Backend").value_or("");
        return Named(name.empty() ? kDefaultBackend : name);
    }();
    return chosen;
}

SpoolBackend& ActiveSpoolBackend()
{
    static RefusingBackend refusing;
    SpoolBackend* chosen = ChosenSpoolBackend();
    return chosen != nullptr ? *chosen : refusing;
}
