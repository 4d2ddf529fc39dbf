// Printers on the network for tests, started in the test's private network and mount and
// process namespaces of their own, so that they end with the test and touch nothing of the
// machine: p910nd (Debian's raw port-9100 print server) and ippeveprinter (an IPP Everywhere
// printer of Debian's cups-ipp-utils, with a private system bus and avahi-daemon, which it needs
// for DNS-SD).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace harness {

// Returns "" when p910nd, ippeveprinter, ipptool, dbus-daemon and avahi-daemon are installed
// and the test may mount (root), else what is missing.
std::string FarEndsMissing();

// Skips the current test when the far ends cannot run.
#define KEST_REQUIRE_FAR_ENDS()                                          \
    do {                                                                 \
        std::string missing_ = ::harness::FarEndsMissing();              \
        if (!missing_.empty())                                           \
            GTEST_SKIP() << "the far ends are not available: " << missing_; \
    } while (0)

// p910nd on `address` (127.0.0.1, or ::1) port 9100+`number`, every job appended to a file (p910nd writes its output
// from the start each time: it writes into a FIFO here, which a reader appends to the file).
struct RawPrinter {
    explicit RawPrinter(int number = 0, const std::string& address = "127.0.0.1");
    ~RawPrinter();
    RawPrinter(const RawPrinter&) = delete;
    RawPrinter& operator=(const RawPrinter&) = delete;

    bool Started() const { return error.empty(); }
    int Port() const { return 9100 + number; }
    // What the printer has received so far, all jobs back to back.
    std::string Printed() const { return dir.Read("out"); }
    // Waits until it holds at least `size` octets. Returns what it holds.
    std::string WaitForPrinted(size_t size, int timeoutms = kWaitMs) const;

    TempDir dir;
    int number;
    std::string error;
    std::unique_ptr<Process> p910nd;
};

// One document ippeveprinter kept, with its job's attributes.
struct IppDocument {
    std::string data;
    std::string jobName;  // job-name
    std::string user;     // job-originating-user-name
    std::string format;   // the file's ending ippeveprinter gave it (pcl, ps, txt, ...)
};

// ippeveprinter on 127.0.0.1:`port`, printer URI ipp://127.0.0.1:PORT/ipp/print, keeping every
// document it takes (PCL, PostScript and text accepted).
struct IppPrinter {
    explicit IppPrinter(int port = 8631);
    ~IppPrinter();
    IppPrinter(const IppPrinter&) = delete;
    IppPrinter& operator=(const IppPrinter&) = delete;

    bool Started() const { return error.empty(); }
    std::string Uri() const { return "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print"; }
    // The documents it kept so far, in job order.
    std::vector<IppDocument> Documents() const;
    // Waits until it has kept `count` documents. Returns them.
    std::vector<IppDocument> WaitForDocuments(size_t count, int timeoutms = kWaitMs) const;
    std::string Log() const { return dir.Read("ipp.log"); }

    TempDir dir;
    int port;
    std::string error;
    std::unique_ptr<Process> printer;
};

}  // namespace harness
