// Packet handling of the capture, driven with crafted packets: kinds, identities that match
// nothing, names, an open packet that finds its identity still pending, text and binary mode;
// and jobs read from a real port, byte for byte across packet, read and buffer boundaries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "harness.h"

#include "monitor/capture.h"
#include "monitor/jobs.h"
#include "monitor/settings.h"
#include "monitor_support.h"
#include "platform/devmon.h"
#include "submit/settings.h"

using monitortest::JobBytes;
using monitortest::Jobs;
using monitortest::Packet;

namespace {

// Drives HandlePacket directly, with no port or thread: each helper builds one packet and feeds
// it. The tests then look at the two job lists, Pending for jobs still open and Printing for those
// handed on.
class Capture : public monitortest::MonitorTest {
protected:
    void SetUp() override
    {
        detached = 1;  // no screen; messages on standard error
        Downstream = 0;
    }
    void Feed(const std::vector<uint8_t>& packet) { HandlePacket(packet.data(), packet.size()); }
    void Open(uint8_t id) { Feed(Packet(MON_PACKET_OPEN, id)); }
    void Data(uint8_t id, const std::string& bytes) { Feed(Packet(MON_PACKET_DATA, id, bytes)); }
    void Close(uint8_t id) { Feed(Packet(MON_PACKET_CLOSE, id)); }
    // Two bytes, sent as zeros here, stand before the text of a name packet. No terminator is
    // added, so a test that wants one passes a std::string with an explicit length.
    void Name(uint8_t id, const std::string& text) { Feed(Packet(MON_PACKET_NAME, id, std::string(2, '\0') + text)); }
};

TEST_F(Capture, AJobFromOpenToClose)
{
    Open(7);
    ASSERT_EQ(Jobs(Pending).size(), 1u);
    EXPECT_EQ(Jobs(Pending)[0]->Ident, 7);
    EXPECT_EQ(Jobs(Pending)[0]->Retries, retries);
    Data(7, "hello ");
    // The length 19 counts the 18 visible characters and the NUL; without it the string would end
    // before the NUL. The name arrives between two data packets to show that it leaves the
    // contents alone.
    Name(7, std::string("C:\\DOCS\\REPORT.TXT\0", 19));
    Data(7, "world");
    Close(7);
    // Closing moves the job from one list to the other, so it must be gone here and present in
    // Printing.
    EXPECT_EQ(Pending, nullptr);
    ASSERT_EQ(Jobs(Printing).size(), 1u);
    KestQueueEntry* job = Jobs(Printing)[0];
    EXPECT_EQ(JobBytes(*job), "hello world");
    EXPECT_STREQ(ShownName(job), "REPORT.TXT");
}

TEST_F(Capture, PacketsOfNoPendingJobChangeNothing)
{
    Open(1);
    Data(1, "kept");
    Data(2, "stray");
    Name(2, std::string("OTHER\0", 6));
    Close(2);
    ASSERT_EQ(Jobs(Pending).size(), 1u);
    EXPECT_EQ(JobBytes(*Jobs(Pending)[0]), "kept");
    EXPECT_EQ(Jobs(Pending)[0]->JobName.load(), nullptr);
    // The stray close for identity 2 must not hand on job 1, which is still open.
    EXPECT_EQ(Printing, nullptr);
}

TEST_F(Capture, InvalidKindsAreReportedAndDropped)
{
    struct Case {
        std::vector<uint8_t> packet;
        bool reported;
    };
    const Case cases[] = {
        {Packet(0x0003, 1), true},
        {Packet(0x2001, 1), true},
        {Packet(0x2002, 1), true},
        {Packet(0x2003, 1, "xx"), true},
        {{0x00, 0x00, 0x01}, true},              // shorter than its header
        {{}, true},
        {Packet(0x1000, 1, "dropped"), false},  // data kind with a second flag byte
        {Packet(0x8000, 1, "dropped"), false},
    };
    // A job with the identity used in the packets is pending, so a packet handled by mistake would
    // show in its size or name at the end.
    Open(1);
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        // The empty case passes a length of 0 and perhaps a null pointer, so the handler has to
        // check the length before it reads the header.
        HandlePacket(c.packet.data(), c.packet.size());
        std::string said = testing::internal::GetCapturedStderr();
        // Comparing the whole text also catches a message printed twice, and any message for the
        // kinds that are dropped silently.
        EXPECT_EQ(said, c.reported ? "Invalid Monitor packet received!\n" : "") << testing::PrintToString(c.packet);
    }
    ASSERT_EQ(Jobs(Pending).size(), 1u);
    EXPECT_EQ(Jobs(Pending)[0]->Size, 0u);
    EXPECT_EQ(Jobs(Pending)[0]->JobName.load(), nullptr);
}

TEST_F(Capture, NamePacketsGiveTheLastPathComponent)
{
    struct Case {
        std::string text;
        const char* name;  // null: the job stays nameless
    };
    // The name starts after the last backslash, slash or colon and ends at the first NUL. In the
    // fifth case the colon inside "A:B" is followed by another backslash, so "C.TXT" remains, and
    // "junk" after the NUL is ignored.
    const Case cases[] = {
        {std::string("C:\\DOCS\\REPORT.TXT\0", 19), "REPORT.TXT"},
        {std::string("A:MEMO\0", 7), "MEMO"},
        {std::string("MEMO\0", 5), "MEMO"},
        {std::string("/home/ann/letter.txt\0", 21), "letter.txt"},
        {std::string("C:\\A:B\\C.TXT\0junk", 17), "C.TXT"},
        {"UNENDED", "UNENDED"},                 // the text ends with the packet
        {"", nullptr},
    };
    // Each case takes a new identity, 10 to 16, because the jobs are never closed and reusing one
    // would hand the earlier job on. Identity 40 below stays clear of them.
    uint8_t id = 10;
    for (const Case& c : cases) {
        Open(id);
        Name(id, c.text);
        // New jobs go to the end of the list, so the last one is the job just opened.
        KestQueueEntry* job = Jobs(Pending).back();
        if (c.name == nullptr)
            EXPECT_EQ(job->JobName.load(), nullptr);
        else
            EXPECT_STREQ(job->JobName.load(), c.name) << c.text;
        ++id;
    }
    Open(40);
    Name(40, std::string("FIRST\0", 6));
    Name(40, std::string("SECOND\0", 7));
    EXPECT_STREQ(Jobs(Pending).back()->JobName.load(), "FIRST") << "a named job keeps its name";
}

TEST_F(Capture, OpenWithAPendingIdentityHandsTheEarlierJobOn)
{
    Open(5);
    Data(5, "first");
    // Opening again acts as a close of the earlier job: it moves to Printing with the data it has,
    // and later data goes to the new one.
    Open(5);
    Data(5, "second");
    ASSERT_EQ(Jobs(Pending).size(), 1u);
    EXPECT_EQ(JobBytes(*Jobs(Pending)[0]), "second");
    ASSERT_EQ(Jobs(Printing).size(), 1u);
    EXPECT_EQ(JobBytes(*Jobs(Printing)[0]), "first");
    Close(5);
    ASSERT_EQ(Jobs(Printing).size(), 2u);
    EXPECT_EQ(JobBytes(*Jobs(Printing)[1]), "second") << "oldest first";
}

TEST_F(Capture, TextAndBinaryMode)
{
    Open(1);
    // The CR ends one packet and its LF begins the next, so the converter must remember the CR
    // between calls to give a single LF.
    Data(1, "A\r");
    Data(1, "\nB\r\n");
    // Switched only after job 1 has all its data, so the test does not show what a change does to
    // a job still receiving.
    submit.format = DataFormat::Literal;
    Open(2);
    Data(2, "A\r");
    Data(2, "\nB\r\n");
    EXPECT_EQ(JobBytes(*Jobs(Pending)[0]), "A\nB\n");
    EXPECT_EQ(JobBytes(*Jobs(Pending)[1]), "A\r\nB\r\n");
}

TEST_F(Capture, JobOpenedAndClosedWithoutDataIsEmpty)
{
    Open(3);
    Close(3);
    // An empty job is still handed on when it closes, not discarded.
    ASSERT_EQ(Jobs(Printing).size(), 1u);
    EXPECT_EQ(Jobs(Printing)[0]->Size, 0u);
    EXPECT_EQ(Jobs(Printing)[0]->file.Descriptor(), -1) << "no file for a job without data";
}

// The port's packets handed to the capture as its read loop hands them, from a FIFO port that
// a printing program writes to in `pieces`, pausing after each so that a read ends there.
class PortCapture : public Capture {
protected:
    void SetUp() override
    {
        Capture::SetUp();
        machine.dir.Write("kest.ini", "[PORTS]\nLPT2=lpt2\n[SPOOLER]\nDirectory=spool\n");
        setenv("ETC", machine.Etc().c_str(), 1);
        setenv("TMPDIR", machine.dir.path.c_str(), 1);
        bufI[0] = bufO[0] = kMonitorBuffer;
        // The ini file and the environment are set up before the port is opened. A fatal failure
        // here keeps the test body from running.
        ASSERT_EQ(DosMonOpen("\\dev\\lpt2", &handle), NO_ERROR);
        ASSERT_EQ(DosMonReg(handle, bufI, bufO, 2, 1), NO_ERROR);
    }
    // Undoes the setup from the inside out: the monitor is closed first and the base fixture is
    // torn down last.
    void TearDown() override
    {
        DosMonClose(handle);
        unsetenv("TMPDIR");
        Capture::TearDown();
    }
    // Captures one job printed in `pieces`. Returns the bytes the finished job holds.
    std::string CaptureJob(const std::vector<std::string>& pieces)
    {
        // The writer needs its own thread: opening a FIFO for writing waits for a reader, and a
        // full pipe blocks the write, so reading on the same thread afterwards could deadlock.
        std::thread program([&] {
            int fd = ::open(machine.dir.Path("lpt2").c_str(), O_WRONLY);
            for (const std::string& piece : pieces) {
                // write may take only part of a large piece, so the rest is offered again from
                // where it stopped.
                for (size_t done = 0; done < piece.size();) {
                    ssize_t n = ::write(fd, piece.data() + done, piece.size() - done);
                    if (n <= 0)
                        break;
                    done += static_cast<size_t>(n);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ::close(fd);
        });
        // Jobs of earlier calls stay in Printing, so the end of this one is recognised by the list
        // growing, not by its being non-empty.
        size_t finished = Jobs(Printing).size();
        // The limit stops a job that never closes from looping without end. It bounds packets, not
        // time, since each read waits for data.
        for (int packets = 0; packets < 100000 && Jobs(Printing).size() == finished; ++packets) {
            BYTE packet[kPacketBuffer];
            // In and out: the room in the buffer before the read, the packet's length after it. It
            // has to be set afresh for every read.
            USHORT size = sizeof packet;
            if (DosMonRead(bufI, DCWW_WAIT, packet, &size) != NO_ERROR)
                break;
            HandlePacket(packet, size);
        }
        // The thread uses `pieces` by reference and must be joined before the function returns;
        // destroying a joinable thread ends the program.
        program.join();
        std::vector<KestQueueEntry*> done = Jobs(Printing);
        if (done.size() == finished)
            return "(no job)";
        return JobBytes(*done.back());
    }
    // What text mode stores: every CR LF as LF.
    static std::string Converted(const std::string& bytes)
    {
        // A CR is dropped only if an LF follows, so a lone or final CR stays. The last job of the
        // table, CR CR LF CR LF LF CR, becomes CR LF LF LF CR: 7 bytes to 5.
        std::string out;
        for (size_t i = 0; i < bytes.size(); ++i)
            if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n'))
                out += bytes[i];
        return out;
    }
    harness::Machine machine;
    HMONITOR handle = 0;
    // Both buffers are members because they are registered in SetUp and bufI is still read through
    // in the test body.
    BYTE bufI[kMonitorBuffer] = {};
    BYTE bufO[kMonitorBuffer] = {};
};

TEST_F(PortCapture, JobsAreStoredByteForByteAcrossEveryBoundary)
{
    const std::string a(MON_MAX_DATA - 1, 'a');
    std::string lines;  // several buffers of lines ended by CR LF
    // Line lengths run from 0 to 96, so line ends fall at shifting offsets in the buffers. The
    // text must stay at least 70001 bytes long, or substr(70001) below throws.
    for (size_t i = 0; lines.size() < 3 * kCaptureWriteBuffer + 5000; ++i)
        lines += std::string(i % 97, static_cast<char>('a' + i % 26)) + "\r\n";
    std::string binary(2 * kCaptureWriteBuffer + 99, '\0');
    // 131 is odd, so 256 steps in a row give every byte value, CR, LF and NUL included. The second
    // term shifts the pattern every 4093 bytes: index 4093 gives 120 instead of 119, so a lost or
    // repeated block of 256 bytes can be noticed.
    for (size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<char>((i * 131 + i / 4093) % 256);
    const std::vector<std::vector<std::string>> jobs = {
        {"x\r", "\ny"},                                      // CR LF split between two reads
        {a + "\r\n" + "b"},                                  // CR ends a packet, LF begins the next
        {a + "\r", "\n" + a + "\r\n"},                        // both
        {std::string(kCaptureWriteBuffer - 1, 'c') + "\r", "\nd"},  // CR ends the file's buffer
        {std::string(kCaptureWriteBuffer, 'e')},               // exactly one buffer
        {lines},
        {lines.substr(0, 70001), lines.substr(70001)},
        {binary},
        {"\r\r\n\r", "\n\n\r"},
    };
    for (DataFormat format : {DataFormat::Text, DataFormat::Literal}) {
        submit.format = format;
        for (const std::vector<std::string>& pieces : jobs) {
            std::string all;
            for (const std::string& piece : pieces)
                all += piece;
            std::string expect = format == DataFormat::Text ? Converted(all) : all;
            std::string stored = CaptureJob(pieces);
            EXPECT_EQ(stored.size(), expect.size()) << all.size() << " octets in " << pieces.size() << " pieces";
            // A plain comparison inside EXPECT_TRUE keeps a failure from printing the whole
            // contents; the message gives the sizes instead.
            EXPECT_TRUE(stored == expect) << all.size() << " octets in " << pieces.size() << " pieces";
            // Size counts the bytes stored after conversion, not those received.
            EXPECT_EQ(Jobs(Printing).back()->Size, expect.size());
        }
    }
}

}  // namespace
