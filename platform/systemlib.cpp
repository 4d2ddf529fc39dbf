// System libraries loaded on first use, over dlopen/dlsym.
#include "platform/systemlib.h"

#include <dlfcn.h>

// Opens the library and fills the entry table in order, stopping at the first missing name, so
// earlier entries may already be set when an error comes back.
std::string LoadSystemLibrary(const char* soname, std::span<const char* const> names, std::span<PFN> entries)
{
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // Reading dlerror clears it, so its text is fetched once and kept.
        const char* why = dlerror();
        return why != nullptr ? why : std::string(soname) + ": cannot be loaded";
    }
    for (size_t i = 0; i < names.size() && i < entries.size(); ++i) {
        void* address = dlsym(handle, names[i]);
        if (address == nullptr)
            return std::string(soname) + ": no entry point " + names[i];
        entries[i] = reinterpret_cast<PFN>(address);
    }
    return "";
}
