// Module loading over dlopen/dlsym with the LIBPATH search.
#include "platform/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/trusted.h"

// The installed folder of the suite's private libraries, relative to the programs' folder
// (bin/ and sbin/ lie at the same depth). The build sets it from its install layout.
#ifndef KEST_PRIVATE_LIBDIR
#define KEST_PRIVATE_LIBDIR "../lib/kest"
#endif

namespace {

constexpr USHORT ERROR_INVALID_HANDLE = 6;

std::mutex ModulesLock;
std::vector<void*> Modules;  // handle N is Modules[N - 1]

// The directory of the running program ("" when unknown).
std::string ProgramDirectory()
{
    std::string path(4096, '\0');
    ssize_t got = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (got <= 0)
        return "";
    path.resize(static_cast<size_t>(got));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// The directories searched for a module, in order. Returns them.
std::vector<std::string> SearchPath()
{
    std::vector<std::string> dirs;
    const char* libpath = FileVariable("LIBPATH");  // null under raised privilege
    if (libpath != nullptr) {
        std::string list = libpath;
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find_first_of(";:", start);
            if (end == std::string::npos)
                end = list.size();
            if (end > start)
                dirs.push_back(list.substr(start, end - start));
            start = end + 1;
        }
        return dirs;
    }
    std::string own = ProgramDirectory();
    if (!own.empty()) {
        dirs.push_back(own);
        dirs.push_back(own + "/../lib");
        dirs.push_back(own + "/" KEST_PRIVATE_LIBDIR);
    }
    return dirs;
}

// Copies `name` into the caller's buffer for the name of a failing module, when there is one.
void CopyFailName(char* pszFailName, USHORT cbFailName, const char* name)
{
    if (pszFailName == nullptr || cbFailName == 0)
        return;
    std::strncpy(pszFailName, name, cbFailName - 1);
    pszFailName[cbFailName - 1] = '\0';
}

// The shared object of module `name`: "lib", the name in lower case, ".so".
std::string ModuleFileName(const char* name)
{
    std::string file = "lib";
    for (const char* c = name; *c != '\0'; ++c)
        file += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    return file + ".so";
}

}  // namespace

std::string FindModule(const char* name)
{
    const std::string file = ModuleFileName(name);
    for (const auto& dir : SearchPath())
        if (std::string path = dir + "/" + file; access(path.c_str(), F_OK) == 0)
            return path;
    return "";
}

USHORT DosLoadModule(char* pszFailName, USHORT cbFailName, const char* pszModName, HMODULE* phmod)
{
    if (pszModName == nullptr || phmod == nullptr || *pszModName == '\0' ||
        std::strchr(pszModName, '/') != nullptr)
        return ERROR_INVALID_PARAMETER;
    const std::string file = ModuleFileName(pszModName);
    bool exists = false;
    for (const auto& dir : SearchPath()) {
        std::string path = dir + "/" + file;
        if (access(path.c_str(), F_OK) != 0)
            continue;
        exists = true;
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            continue;
        std::lock_guard<std::mutex> hold(ModulesLock);
        for (size_t i = 0; i < Modules.size(); ++i)
            if (Modules[i] == handle) {  // loaded before: the same handle again
                dlclose(handle);
                *phmod = static_cast<HMODULE>(i + 1);
                return NO_ERROR;
            }
        if (Modules.size() >= 0xFFFF) {
            dlclose(handle);
            break;
        }
        Modules.push_back(handle);
        *phmod = static_cast<HMODULE>(Modules.size());
        return NO_ERROR;
    }
    CopyFailName(pszFailName, cbFailName, pszModName);
    return exists ? ERROR_MOD_NOT_FOUND : ERROR_FILE_NOT_FOUND;
}

USHORT DosGetProcAddr(HMODULE hmod, const char* pszProcName, PFN* ppfn)
{
    if (pszProcName == nullptr || ppfn == nullptr)
        return ERROR_INVALID_PARAMETER;
    void* handle = nullptr;
    {
        std::lock_guard<std::mutex> hold(ModulesLock);
        if (hmod == 0 || hmod > Modules.size())
            return ERROR_INVALID_HANDLE;
        handle = Modules[hmod - 1];
    }
    void* address = dlsym(handle, pszProcName);
    if (address == nullptr)
        return ERROR_PROC_NOT_FOUND;
    *ppfn = reinterpret_cast<PFN>(address);
    return NO_ERROR;
}
