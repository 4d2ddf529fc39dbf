// Forwarding in-process against scripted servers in a private network: the retry table by
// class, with and without Downstream, the job's data and name on the wire, empty jobs, the
// order of waiting jobs, and a job streamed while captured whose stream fails.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "harness.h"
#include "monitor/forward.h"
#include "monitor/jobs.h"
#include "monitor/screen.h"
#include "monitor/settings.h"
#include "monitor_support.h"
#include "submit/settings.h"
#include "submit/submit.h"

using monitortest::Jobs;

namespace {

class Forwarding : public monitortest::MonitorTest {
protected:
    void SetUp() override
    {
        KEST_REQUIRE_PRIVATE_NETWORK();
        setenv("ETC", machine.Etc().c_str(), 1);
        printer = "lp";
        server = "127.0.0.1";
        user = "ann";
        quietflag = 1;
        detached = 1;  // messages as lines on standard error
        delay = 50;
        replytimeout = 2000;
    }
    // A captured job in Pending, as the capture leaves it before its close packet.
    KestListEntry* Captured(const std::string& bytes, const char* name)
    {
        KestListEntry* node = AddJob(&Pending, PendingSem);
        for (size_t at = 0; at < bytes.size(); at += 1000) {
            auto count = static_cast<uint16_t>(std::min<size_t>(1000, bytes.size() - at));
            copydata(JobOf(node), reinterpret_cast<const uint8_t*>(bytes.data() + at), count);
        }
        if (name != nullptr)
            SetJobName(JobOf(node), name);
        return node;
    }
    // Runs `passes` passes of the forwarding thread; returns the "Unable to connect" count.
    int Forward(int passes)
    {
        testing::internal::CaptureStderr();
        for (int i = 0; i < passes; ++i)
            ForwardOnce();
        return Refusals(testing::internal::GetCapturedStderr());
    }
    static int Refusals(const std::string& said)
    {
        int n = 0;
        for (size_t at = said.find("Unable to connect"); at != std::string::npos; at = said.find("Unable to connect", at + 1))
            ++n;
        return n;
    }
    int Finish(KestListEntry* node)
    {
        testing::internal::CaptureStderr();
        FinishJob(node);
        return Refusals(testing::internal::GetCapturedStderr());
    }
    harness::Machine machine;
};

TEST_F(Forwarding, SentJobReachesTheServerWhole)
{
    harness::RecordingServer recorder;
    std::string bytes;
    for (int i = 0; i < 5000; ++i)
        bytes += static_cast<char>(i * 7);
    FinishJob(Captured(bytes, "MAY.TXT"));
    ASSERT_EQ(Jobs(Printing).size(), 1u) << "without Downstream the forwarding thread sends";
    EXPECT_TRUE(ForwardOnce());
    EXPECT_EQ(Printing, nullptr);
    ASSERT_TRUE(recorder.WaitForJobs(1));
    harness::ReceivedJob job = recorder.Jobs()[0];
    EXPECT_EQ(job.files['\3'], bytes);
    EXPECT_NE(job.files['\2'].find("\nJMAY.TXT\n"), std::string::npos);
    EXPECT_NE(job.files['\2'].find("\nNMAY.TXT\n"), std::string::npos);
    EXPECT_EQ(job.trailing, "") << "nothing follows the control file's acknowledgement";
}

TEST_F(Forwarding, AJobTheSpoolerNamedNotIsSentByItsCaptureName)
{
    harness::RecordingServer recorder;
    Downstream = 1;
    KestListEntry* job = Captured("data", nullptr);
    JobOf(job)->CapturedName = "LPT1-job7";
    FinishJob(job);
    EXPECT_EQ(Pending, nullptr);
    EXPECT_EQ(Printing, nullptr) << "sent at its close, never waiting";
    ASSERT_TRUE(recorder.WaitForJobs(1));
    std::string control = recorder.Jobs()[0].files['\2'];
    EXPECT_NE(control.find("\nJLPT1-job7\n"), std::string::npos) << control;
    EXPECT_NE(control.find("\nNLPT1-job7\n"), std::string::npos) << control;
}

TEST_F(Forwarding, RefusingServerWithoutDownstream)
{
    retries = kDefaultRetries + 1;  // as start-up sets it for a port without a queue
    FinishJob(Captured("data", "J"));
    KestQueueEntry* job = Jobs(Printing)[0];
    for (int attempt = 1; attempt <= 3; ++attempt) {
        EXPECT_EQ(Forward(1), 1);
        ASSERT_EQ(Jobs(Printing).size(), 1u);
        EXPECT_EQ(job->Error, 0x500);
        EXPECT_EQ(JobRow(*job, true), "   J           \t\t-pending(" + std::to_string(attempt) +
                                          ")\t(couldn't contact server)\033[K\n");
    }
    EXPECT_EQ(Forward(1), 1);
    EXPECT_EQ(Printing, nullptr) << "removed after the fourth attempt";
}

TEST_F(Forwarding, RetryTable)
{
    struct Case {
        const char* what;
        uint16_t downstream;
        uint16_t retries;
        int serverreply;  // -1: nobody listens; else the reply octet to the command
        int attemptsatclose;
        bool waitingafterclose;
        int forwardpasses;
        int totalattempts;
    };
    const Case cases[] = {
        {"class 2, Downstream, -r0", 1, 0, -1, 1, false, 0, 1},
        {"class 2, Downstream, -r3", 1, 3, -1, 1, true, 3, 4},
        {"class 2, -r0 (start-up raises it to 1)", 0, 1, -1, 0, true, 1, 1},
        {"class 1, Downstream", 1, 3, 1, 1, false, 0, 1},
        {"class 1", 0, 4, 1, 0, true, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Downstream = c.downstream;
        retries = c.retries;
        std::unique_ptr<harness::ScriptedServer> refuser;
        if (c.serverreply >= 0)
            refuser = std::make_unique<harness::ScriptedServer>(515, [&](harness::Conn& conn) {
                conn.ReadLine();
                conn.Send(std::string(1, static_cast<char>(c.serverreply)));
                conn.PeerClosed(1000);
            });
        int attempts = Finish(Captured("data", "J"));
        if (refuser)
            attempts = refuser->Connections();
        EXPECT_EQ(attempts, c.attemptsatclose);
        EXPECT_EQ(Printing != nullptr, c.waitingafterclose);
        EXPECT_EQ(Pending, nullptr);
        int more = Forward(c.forwardpasses);
        if (refuser)
            more = refuser->Connections() - attempts;
        EXPECT_EQ(attempts + more, c.totalattempts);
        EXPECT_EQ(Printing, nullptr);
    }
}

TEST_F(Forwarding, UnlimitedFailureHoldsTheQueueAndNeverWraps)
{
    Downstream = 1;
    retries = 0;
    submit.connectTimeoutMs = 100;  // the wait for a free port ends: every one stays held
    {
        harness::PortHog hog;  // no reserved port free: class 3
        testing::internal::CaptureStderr();
        FinishJob(Captured("first", "A"));
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Unable to bind socket."), std::string::npos);
        ASSERT_EQ(Jobs(Printing).size(), 1u) << "class 3 waits even with -r0";
        EXPECT_EQ(Jobs(Printing)[0]->Error, 0x400);
        testing::internal::CaptureStderr();
        FinishJob(Captured("second", "B"));
        ForwardOnce();
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(Jobs(Printing).size(), 2u);
        EXPECT_STREQ(ShownName(Jobs(Printing)[0]), "A") << "the oldest is tried, the other waits";
    }
    // The ports are free again and nobody listens: a class-2 failure with no retries left
    // drops the job instead of granting 65535 more attempts.
    EXPECT_EQ(Forward(1), 1);
    ASSERT_EQ(Jobs(Printing).size(), 1u);
    EXPECT_STREQ(ShownName(Jobs(Printing)[0]), "B");
}

TEST_F(Forwarding, UnlimitedFailureIsNotCounted)
{
    retries = 1;
    submit.connectTimeoutMs = 100;  // the wait for a free port ends: every one stays held
    harness::PortHog hog;
    FinishJob(Captured("data", "A"));
    testing::internal::CaptureStderr();
    ForwardOnce();
    ForwardOnce();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(Jobs(Printing).size(), 1u) << "class 3 keeps the job";
    EXPECT_EQ(Jobs(Printing)[0]->Retries, 1) << "and does not use up its attempts";
    EXPECT_EQ(Jobs(Printing)[0]->Error, 0x400);
}

TEST_F(Forwarding, StreamedJobRowsAndItsFallBackToTheFile)
{
    // The server takes the streamed data, then refuses the job at its end: the job goes on from
    // its file, and its row says what it is doing at each step.
    monitor.settings.stream = true;
    std::atomic<bool> dataSeen {false};
    harness::ScriptedServer refuser(515, [&](harness::Conn& c) {
        const std::string ack(1, '\0');
        c.ReadLine();  // the command
        c.Send(ack);
        std::string control = c.ReadLine();
        c.Send(ack);
        c.ReadN(std::stoul(control.substr(1)) + 1);
        c.Send(ack);
        c.ReadLine();  // the data file of count 0
        c.Send(ack);
        dataSeen = c.Discard(kCaptureWriteBuffer) == kCaptureWriteBuffer;
        c.ReadAll();
        c.Send("\1");
        c.PeerClosed();
    });
    std::vector<uint8_t> open = monitortest::Packet(1, 7), close = monitortest::Packet(2, 7);
    std::vector<uint8_t> data = monitortest::Packet(0, 7, std::string(1000, 'x'));
    HandlePacket(open.data(), open.size());
    KestQueueEntry* job = Jobs(Pending).at(0);
    for (int i = 0; i < 300; ++i)
        HandlePacket(data.data(), data.size());
    ASSERT_TRUE(harness::WaitUntil([&] { return dataSeen.load() && job->SizePrinted != 0; }));
    EXPECT_NE(JobRow(*job, false).find("-printing"), std::string::npos) << "sent while still captured";

    testing::internal::CaptureStderr();
    HandlePacket(close.data(), close.size());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Pending, nullptr);
    ASSERT_EQ(Jobs(Printing).size(), 1u) << "left to be sent from its file";
    EXPECT_EQ(Jobs(Printing)[0]->Size, 300000u);
    EXPECT_EQ(Jobs(Printing)[0]->SizePrinted, 0u);
    EXPECT_EQ(JobRow(*Jobs(Printing)[0], true),
              FormatText("   %-12.12s\t\t-pending\t(couldn't send to server)\033[K\n", ShownName(job)));
    EXPECT_EQ(refuser.Connections(), 1);
}

TEST_F(Forwarding, EmptyJobIsNeverSent)
{
    harness::ScriptedServer watcher(515, [](harness::Conn&) {});
    FinishJob(Captured("", "EMPTY"));
    KestListEntry* node = Printing;
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(PrintAnEntry(JobOf(node)), KEST_EMPTY_JOB);
    EXPECT_TRUE(ForwardOnce());
    EXPECT_EQ(Printing, nullptr);
    EXPECT_EQ(watcher.Connections(), 0);
    EXPECT_STREQ(ErrorText(KEST_EMPTY_JOB), "(empty file)    ");
}

TEST_F(Forwarding, WaitingJobsGoInTheOrderTheyClosed)
{
    harness::RecordingServer recorder;
    for (const char* name : {"ONE", "TWO", "THREE"})
        FinishJob(Captured(name, name));
    for (int i = 0; i < 3; ++i)
        ForwardOnce();
    ASSERT_TRUE(recorder.WaitForJobs(3));
    std::vector<harness::ReceivedJob> jobs = recorder.Jobs();
    EXPECT_EQ(jobs[0].files['\3'], "ONE");
    EXPECT_EQ(jobs[1].files['\3'], "TWO");
    EXPECT_EQ(jobs[2].files['\3'], "THREE");
}

TEST_F(Forwarding, IdleLookWaitsEvenWithoutDelay)
{
    delay = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ForwardOnce());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kMinimumIdlePoll));
}

// Sends a captured job of `bytes` with SendEntryData into a socket pair whose sending side has
// a small buffer and whose peer reads in small pieces (pausing after each when `slowly`), while
// SIGUSR1 interrupts the sender every 50 us when `interrupted`. Checks what SendEntryData
// returns and what the job counts as sent; returns what the peer received.
std::string SendThroughPair(Monitor& monitor, KestListEntry* node, const std::string& bytes, bool slowly, bool interrupted)
{
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int small = 4096;
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    struct sigaction interrupt {}, before {};
    interrupt.sa_handler = [](int) {};
    sigemptyset(&interrupt.sa_mask);
    sigaction(SIGUSR1, &interrupt, &before);
    std::string received;
    std::thread reader([&] {
        char buf[700];
        for (ssize_t n; (n = read(pair[1], buf, sizeof buf)) > 0;) {
            received.append(buf, static_cast<size_t>(n));
            if (slowly)
                std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    std::atomic<bool> done {false};
    pthread_t sender = pthread_self();
    std::thread kicker([&] {
        for (int i = 0; i < 200000 && interrupted && !done; ++i) {
            pthread_kill(sender, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    EXPECT_EQ(SendEntryData(monitor, JobOf(node), bytes.size(), pair[0]), bytes.size());
    done = true;
    kicker.join();
    close(pair[0]);
    reader.join();
    close(pair[1]);
    sigaction(SIGUSR1, &before, nullptr);
    EXPECT_EQ(JobOf(node)->SizePrinted, bytes.size());
    JobPtr dropped(DelList(&monitor.Pending, node, monitor.PendingSem));
    return received;
}

// A job of `pieces` pieces of 1024 octets and `tail` more, in a varying pattern.
std::string Pattern(size_t pieces, size_t tail)
{
    std::string bytes(pieces * 1024 + tail, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 1000) % 251);
    return bytes;
}

TEST_F(Forwarding, FileIsSentWholeAndInOrder)
{
    // Beyond one write buffer of the file and beyond one sendfile piece, with a tail.
    std::string bytes = Pattern(kSendPiece / 1024 + 300, 77);
    EXPECT_TRUE(SendThroughPair(monitor, Captured(bytes, "BIG"), bytes, false, false) == bytes);
}

TEST_F(Forwarding, SendsCutShortGoOnWhereTheyStopped)
{
    // Signals interrupt the sender while the peer reads slowly, so sends end after part of
    // what they were given; the next send must begin exactly there.
    std::string bytes = Pattern(200, 333);
    std::string received = SendThroughPair(monitor, Captured(bytes, "CUT"), bytes, true, true);
    ASSERT_EQ(received.size(), bytes.size());
    EXPECT_TRUE(received == bytes) << "first difference at "
                                   << std::mismatch(received.begin(), received.end(), bytes.begin()).first - received.begin();
}

}  // namespace
