// libcups loaded on first use.
#include "spooler/cupslib.h"

#include <iterator>
#include <optional>

#include "platform/systemlib.h"

namespace cups {

namespace {

constexpr const char* kSoname = "libcups.so.2";

struct Load {
    std::optional<Library> library;
    std::string error;
};

// Loads libcups and looks up every entry point. Returns the library, or why it failed.
Load LoadLibrary()
{
    // names and Library's fields expand from the same macro list, so entry i belongs to name i in
    // both.
    static constexpr const char* names[] = {
#define KEST_CUPS_NAME(name) #name,
        KEST_CUPS_ENTRY_POINTS(KEST_CUPS_NAME)
#undef KEST_CUPS_NAME
    };
    PFN entries[std::size(names)] = {};
    Load load;
    load.error = LoadSystemLibrary(kSoname, names, entries);
    // An empty error means success; otherwise library stays unset, which is what Loaded() tests.
    if (!load.error.empty())
        return load;
    Library library;
    size_t next = 0;
// Each expansion takes the next entry, so next must advance once per name, in list order.
#define KEST_CUPS_TAKE(name) library.name = reinterpret_cast<decltype(library.name)>(entries[next++]);
    KEST_CUPS_ENTRY_POINTS(KEST_CUPS_TAKE)
#undef KEST_CUPS_TAKE
    load.library = library;
    return load;
}

const Load& TheLoad()
{
    // Initialised once even when threads race here; a failure is kept too, so it is not retried in
    // this process.
    static const Load load = LoadLibrary();
    return load;
}

}  // namespace

const Library* Loaded()
{
    const Load& load = TheLoad();
    return load.library ? &*load.library : nullptr;
}

const std::string& LoadError()
{
    return TheLoad().error;
}

const Library& Api()
{
    return *TheLoad().library;
}

}  // namespace cups
