// What the fuzz targets share: a machine folder of their own (the profile's directory, ETC),
// made once per process, taken by it and removed at its end, and a socket pair with a bounded exchange over it.
#pragma once
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>

namespace fuzzsupport {

// A temporary folder (in /dev/shm, else /tmp) that holds kest.ini and whatever the target
// prints or stores; the process takes it as its profile directory (ETC) and finds the
// stand-in spooler in KEST_LIB_DIR.
class Machine {
public:
    // The folder with `profile` as its kest.ini and the (empty) sub-folders `folders`.
    explicit Machine(const std::string& profile, std::initializer_list<const char*> folders = {})
    {
        // In memory when the machine has /dev/shm: a stalled disk must not count as a hang.
        std::string pattern = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/kest-fuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern.data());
        if (made == nullptr) {
            std::perror("mkdtemp");
            std::abort();  // no folder of its own: the target must not write elsewhere
        }
        dir_ = made;
        Write("kest.ini", profile);
        for (const char* folder : folders)
            ::mkdir(Path(folder).c_str(), 0700);
        ::setenv("ETC", dir_.c_str(), 1);
#ifdef KEST_LIB_DIR
        ::setenv("LIBPATH", KEST_LIB_DIR, 1);
#endif
    }
    ~Machine()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    // The path of `name` in the folder.
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    // Writes `text` as file `name` of the folder (replacing it).
    void Write(const std::string& name, std::string_view text) const
    {
        std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }

private:
    std::string dir_;
};

// Sends all of `bytes` on `fd` (stopping early when the peer is gone).
inline void SendAll(int fd, std::string_view bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

// Reads from `fd` until the peer closes (or a receive fails). Returns the count of octets.
inline size_t DrainToEnd(int fd)
{
    size_t total = 0;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            return total;
        total += static_cast<size_t>(n);
    }
}

// The fuzzer's bytes as a string view.
inline std::string_view Bytes(const uint8_t* data, size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzzsupport
