// The device monitor's FIFO: packets of a writer session, a second session, bytes written
// between sessions, packets carved from large reads, one monitor per port, and ports that
// cannot be monitored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "harness.h"
#include "platform/devices.h"
#include "platform/devmon.h"

namespace {

// Result of one DosMonRead. The other three fields are filled only when rc is NO_ERROR; after a
// failed read they stay 0 and empty.
struct Read {
    USHORT rc;
    uint16_t flags;
    uint8_t ident;
    std::string data;
};

class DeviceMonitor : public testing::Test {
protected:
    void SetUp() override
    {
        machine.dir.Write("kest.ini", "[PORTS]\nLPT2=ports/lpt2\n[SPOOLER]\nDirectory=spool\n");
        // Set in this process, where the DosMon calls run, and before the first of them, so that
        // they find the profile just written.
        setenv("ETC", machine.Etc().c_str(), 1);
        // The first octet of each buffer states its length. Left at 0, it would not match the 154
        // octets declared below.
        bufI[0] = bufO[0] = 154;
    }
    // A failed ASSERT here leaves only this helper; the test that called it runs on.
    void Register(const char* name = "\\dev\\lpt2")
    {
        ASSERT_EQ(DosMonOpen(name, &handle), NO_ERROR);
        ASSERT_EQ(DosMonReg(handle, bufI, bufO, 2, 1), NO_ERROR);
    }
    Read Next()
    {
        BYTE buf[1024];
        // Goes in as the room in buf and comes back as the packet's length, header included.
        USHORT size = sizeof buf;
        Read r {DosMonRead(bufI, DCWW_WAIT, buf, &size), 0, 0, ""};
        if (r.rc == NO_ERROR) {
            // The flags come low octet first: 0x01 then 0x02 gives 0x0201.
            r.flags = static_cast<uint16_t>(buf[0] | (buf[1] << 8));
            r.ident = buf[2];
            // The data follows a header of 4 octets, so a full packet of 1024 carries 1020.
            r.data.assign(reinterpret_cast<char*>(buf) + 4, size - 4u);
        }
        return r;
    }
    // Reads one whole job: its open packet, its data, its close packet.
    std::string Job(uint8_t ident)
    {
        Read open = Next();
        EXPECT_EQ(open.flags, MON_PACKET_OPEN);
        EXPECT_EQ(open.ident, ident);
        std::string data;
        // The bound ends the loop when reads keep failing or no close packet comes. The largest
        // job here needs 515 packets.
        for (int packets = 0; packets < 10000; ++packets) {
            Read r = Next();
            EXPECT_EQ(r.rc, NO_ERROR);
            EXPECT_EQ(r.ident, ident);
            if (r.flags == MON_PACKET_CLOSE)
                return data;
            EXPECT_EQ(r.flags, MON_PACKET_DATA);
            EXPECT_LE(r.data.size(), MON_MAX_DATA);
            data += r.data;
        }
        return data;
    }
    static void Print(const std::string& path, const std::string& text)
    {
        // Without O_CREAT the port must already exist, and a FIFO opened only for writing waits
        // for a reader, so Register comes first.
        int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // A write to a pipe may take fewer octets than offered, so the rest is sent again from
        // done.
        for (size_t done = 0; done < text.size();) {
            ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            ASSERT_GT(n, 0);
            done += static_cast<size_t>(n);
        }
        ::close(fd);
    }
    harness::Machine machine;
    HMONITOR handle = 0;
    BYTE bufI[154] = {};
    BYTE bufO[154] = {};
};

TEST_F(DeviceMonitor, EachWriterSessionIsOneJob)
{
    Register();
    std::string path = machine.dir.Path("ports/lpt2");
    std::string big;
    // The values run from 0 to 250, zero octets included. As 1020 is no multiple of 251, each full
    // packet starts at another value: 0, then 16, then 32.
    for (int i = 0; i < 5000; ++i)
        big += static_cast<char>(i % 251);
    std::thread writer([&] {
        Print(path, big);
    });
    EXPECT_EQ(Job(1), big);
    // The first writer must be finished before the next Print, or the two sessions could overlap
    // and count as one.
    writer.join();
    // Written and closed before the monitor looks again: kept for the next job.
    Print(path, "second job");
    EXPECT_EQ(Job(2), "second job");
    EXPECT_EQ(DosMonClose(handle), NO_ERROR);
}

// Read system calls this process has made so far.
long ReadCalls()
{
    std::ifstream io("/proc/self/io");
    for (std::string key; io >> key;) {
        long value = 0;
        io >> value;
        if (key == "syscr:")
            return value;
    }
    return -1;
}

TEST_F(DeviceMonitor, PacketsAreCarvedFromLargeReads)
{
    Register();
    std::string path = machine.dir.Path("ports/lpt2");
    std::string job(512 * 1024 + 777, '\0');
    // Adding i / 1020 shifts the pattern by one more per packet: packet 1 starts with (13260 + 1)
    // % 256 = 205, packet 2 with 154. Swapped neighbours would show.
    for (size_t i = 0; i < job.size(); ++i)
        job[i] = static_cast<char>((i * 13 + i / 1020) % 256);
    // O_NONBLOCK makes the open fail at once when there is no reader. Job(1) below also relies on
    // this open and close without data not counting as a session.
    int probe = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(probe, 0);
    bool fits = ::fcntl(probe, F_GETPIPE_SZ) >= static_cast<int>(job.size());
    ::close(probe);
    // In a smaller pipe Print would block for good, since this same thread does the reading
    // afterwards.
    if (!fits)
        GTEST_SKIP() << "the system refused the port a pipe large enough to hold the job";
    // The whole job waits in the pipe before the monitor reads it: one read takes it all.
    Print(path, job);
    long before = ReadCalls();
    EXPECT_TRUE(Job(1) == job) << "every octet, in order, in packets of at most 1020";
    long reads = ReadCalls() - before;
    // ReadCalls reads /proc/self/io, which counts as well, so the limit is above two.
    EXPECT_LE(reads, 4) << "about 515 packets from one read of the data and one of the end";
    EXPECT_EQ(DosMonClose(handle), NO_ERROR);
}

TEST_F(DeviceMonitor, OneMonitorPerPort)
{
    ::umask(0);
    Register();
    // The port made for it, whatever the umask: the monitor reads, the group writes, no one
    // else may open it (and read what is printed); its folder likewise.
    struct stat port {}, folder {};
    ASSERT_EQ(::stat(machine.dir.Path("ports/lpt2").c_str(), &port), 0);
    ASSERT_EQ(::stat(machine.dir.Path("ports").c_str(), &folder), 0);
    EXPECT_EQ(port.st_mode & 07777, 0620u);
    EXPECT_EQ(folder.st_mode & 07777, 0750u);
    HMONITOR other = 0;
    BYTE inI[154] = {154}, inO[154] = {154};
    // The name matches in any case, and opening a busy port succeeds; only DosMonReg refuses it.
    ASSERT_EQ(DosMonOpen("\\DEV\\LPT2", &other), NO_ERROR);
    EXPECT_EQ(DosMonReg(other, inI, inO, 2, 1), ERROR_MONITOR_BUSY);
    DosMonClose(other);
    EXPECT_EQ(DosMonClose(handle), NO_ERROR);
    ASSERT_EQ(DosMonOpen("/dev/lpt2", &other), NO_ERROR);
    EXPECT_EQ(DosMonReg(other, inI, inO, 2, 1), NO_ERROR) << "free again after close";
    DosMonClose(other);
}

TEST_F(DeviceMonitor, PortsThatCannotBeMonitored)
{
    // Replaces the profile from SetUp before this test's first DosMonOpen. LPT1 has no entry in
    // it.
    machine.dir.Write("kest.ini", "[PORTS]\nLPT3=plain.prn\n[SPOOLER]\nDirectory=spool\n");
    machine.dir.Write("plain.prn", "a printer's output");
    EXPECT_EQ(DosMonOpen("\\dev\\lpt3", &handle), ERROR_PATH_NOT_FOUND) << "a regular file";
    EXPECT_EQ(DosMonOpen("\\dev\\bogus", &handle), ERROR_INVALID_NAME);
    EXPECT_EQ(DosMonOpen("\\dev\\", &handle), ERROR_INVALID_NAME);
    EXPECT_EQ(DosMonOpen("\\dev\\..\\lpt1", &handle), ERROR_INVALID_NAME);
    BYTE small[154] = {16};
    ASSERT_EQ(DosMonOpen("\\dev\\lpt1", &handle), NO_ERROR) << "made in the spooler directory";
    // The array holds 154 octets, but its first octet says 16, and that is what counts.
    EXPECT_EQ(DosMonReg(handle, small, bufO, 2, 1), ERROR_MON_BUFFER_TOO_SMALL);
    EXPECT_EQ(DosMonRead(small, DCWW_WAIT, small, nullptr), ERROR_INVALID_PARAMETER);
    DosMonClose(handle);
    EXPECT_EQ(MonitorPortPath("\\dev\\lpt1"), machine.dir.Path("spool/ports/LPT1"));
    EXPECT_NE(MonitorPortPath("\\dev\\lpt1"), SpoolDirectory() + "/LPT1") << "the port is never the server's device file";
    // Repeated so that the failure DosMonProblem describes next is this one.
    EXPECT_EQ(DosMonOpen("\\dev\\lpt3", &handle), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(DosMonProblem(), machine.dir.Path("plain.prn") + " is no FIFO");
}

}  // namespace
