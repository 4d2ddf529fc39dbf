// Packet handling of the capture, driven with crafted packets: kinds, identities that match
// nothing, names, an open packet that finds its identity still pending, text and binary mode.
#include <gtest/gtest.h>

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
    void Name(uint8_t id, const std::string& text) { Feed(Packet(MON_PACKET_NAME, id, std::string(2, '\0') + text)); }
};

TEST_F(Capture, AJobFromOpenToClose)
{
    Open(7);
    ASSERT_EQ(Jobs(Pending).size(), 1u);
    EXPECT_EQ(Jobs(Pending)[0]->Ident, 7);
    EXPECT_EQ(Jobs(Pending)[0]->Retries, retries);
    Data(7, "hello ");
    Name(7, std::string("C:\\DOCS\\REPORT.TXT\0", 19));
    Data(7, "world");
    Close(7);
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
    Open(1);
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        HandlePacket(c.packet.data(), c.packet.size());
        std::string said = testing::internal::GetCapturedStderr();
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
    const Case cases[] = {
        {std::string("C:\\DOCS\\REPORT.TXT\0", 19), "REPORT.TXT"},
        {std::string("A:MEMO\0", 7), "MEMO"},
        {std::string("MEMO\0", 5), "MEMO"},
        {std::string("/home/ann/letter.txt\0", 21), "letter.txt"},
        {std::string("C:\\A:B\\C.TXT\0junk", 17), "C.TXT"},
        {"UNENDED", "UNENDED"},                 // the text ends with the packet
        {"", nullptr},
    };
    uint8_t id = 10;
    for (const Case& c : cases) {
        Open(id);
        Name(id, c.text);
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
    Data(1, "A\r");
    Data(1, "\nB\r\n");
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
    ASSERT_EQ(Jobs(Printing).size(), 1u);
    EXPECT_EQ(Jobs(Printing)[0]->Size, 0u);
    EXPECT_EQ(Jobs(Printing)[0]->file.descriptor(), -1) << "no file for a job without data";
}

}  // namespace
