// Captured jobs: the job's file across its write-buffer boundary, the CR LF conversion across
// packet and buffer boundaries, a file that cannot be written, nothing left behind, and names.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "harness.h"
#include "monitor/jobs.h"
#include "monitor_support.h"

using monitortest::JobBytes;

namespace {

struct Job {
    JobPtr node {monitortest::LooseJob()};
    KestQueueEntry& job = *JobOf(node.get());
    void Add(const std::string& bytes, bool text)
    {
        // In packets of at most 1020 octets, as the port delivers them.
        for (size_t at = 0; at < bytes.size() || (at == 0 && bytes.empty()); at += 1020) {
            std::string packet = bytes.substr(at, 1020);
            auto* data = reinterpret_cast<const uint8_t*>(packet.data());
            auto count = static_cast<uint16_t>(packet.size());
            text ? TextCopyData(&job, data, count) : copydata(&job, data, count);
            if (bytes.empty())
                break;
        }
    }
};

// `n` octets of a varying pattern without CR, starting at position `from`.
std::string Pattern(size_t n, size_t from = 0)
{
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>('a' + (from + i) % 26);
    return bytes;
}

// Descriptors of this process that lead into `folder` (an unnamed file there shows as the
// folder's path and a number).
int DescriptorsInto(const std::string& folder)
{
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (!ec && target.rfind(folder + "/", 0) == 0)
            ++n;
    }
    return n;
}

// TMPDIR set to a folder of its own for one test, then restored.
struct TmpdirHere {
    harness::TempDir dir;
    std::string before = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "";
    TmpdirHere() { setenv("TMPDIR", dir.path.c_str(), 1); }
    ~TmpdirHere()
    {
        if (before.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", before.c_str(), 1);
    }
    bool Empty() const { return std::filesystem::is_empty(dir.path); }
};

TEST(JobFile, FreshJobHoldsNothingAndHasNoFile)
{
    Job j;
    EXPECT_EQ(j.job.Size, 0u);
    EXPECT_EQ(j.job.JobName.load(), nullptr);
    EXPECT_EQ(j.job.Flags, 1);
    EXPECT_EQ(j.job.file.Size(), 0u);
    EXPECT_EQ(j.job.file.Descriptor(), -1);
    j.Add("", false);
    EXPECT_EQ(j.job.file.Descriptor(), -1) << "an empty append makes no file";
}

TEST(JobFile, BytesSurviveTheWriteBufferBoundary)
{
    const size_t buffer = kCaptureWriteBuffer;
    const std::vector<size_t> sizes = {1, 1020, buffer - 1, buffer, buffer + 1, 2 * buffer + 333};
    for (size_t size : sizes) {
        Job j;
        std::string all = Pattern(size);
        j.Add(all, false);
        EXPECT_EQ(j.job.Size, all.size());
        EXPECT_EQ(j.job.file.Size(), all.size());
        EXPECT_TRUE(JobBytes(j.job) == all) << size;
        // Read back in the middle of a job: what comes later still lands after it.
        std::string more = Pattern(700, size);
        j.Add(more, false);
        EXPECT_TRUE(JobBytes(j.job) == all + more) << size;
        // Sealed (the buffer released) and written to again.
        EXPECT_TRUE(j.job.file.Seal());
        j.Add("z", false);
        EXPECT_TRUE(JobBytes(j.job) == all + more + "z") << size;
    }
}

TEST(TextConversion, CrLfBecomesLfAlsoAcrossPackets)
{
    struct Case {
        std::vector<std::string> packets;
        std::string stored;
    };
    const Case cases[] = {
        {{"A\r\nB"}, "A\nB"},
        {{"\r\r\n"}, "\r\n"},
        {{"A\r", "\nB"}, "A\nB"},          // the stored CR is overwritten, the LF dropped
        {{"\r", "\n"}, "\n"},
        {{"\r\n\r\n"}, "\n\n"},
        {{"A\rB\n"}, "A\rB\n"},            // a lone CR and a lone LF stay
        {{"A\r"}, "A\r"},
        {{"\n", "\n"}, "\n\n"},
        {{"A\r", "B\n"}, "A\rB\n"},
    };
    for (const Case& c : cases) {
        Job j;
        for (const std::string& packet : c.packets)
            j.Add(packet, true);
        EXPECT_EQ(JobBytes(j.job), c.stored) << testing::PrintToString(c.packets);
        EXPECT_EQ(j.job.Size, c.stored.size());
    }
}

TEST(TextConversion, ZeroByteInsidePacketIsNoEnd)
{
    Job j;
    std::string packet("x\0\r\ny", 5);
    j.Add(packet, true);
    EXPECT_EQ(JobBytes(j.job), std::string("x\0\ny", 4));
}

TEST(TextConversion, SplitPairAtTheWriteBufferBoundaryAndAfterAFlush)
{
    // The CR is the last octet of a full write buffer; the LF comes in the next packet.
    {
        Job j;
        std::string first = Pattern(kCaptureWriteBuffer - 1) + "\r";
        j.Add(first, true);
        j.Add("\nb", true);
        std::string expect = Pattern(kCaptureWriteBuffer - 1) + "\nb";
        EXPECT_TRUE(JobBytes(j.job) == expect);
        EXPECT_EQ(j.job.Size, expect.size());
    }
    // The CR is already written out of the buffer (the file was read, as a send does) when
    // the LF comes: it is rewritten in the file.
    {
        Job j;
        j.Add("A\r", true);
        EXPECT_EQ(JobBytes(j.job), "A\r");
        j.Add("\nB", true);
        EXPECT_EQ(JobBytes(j.job), "A\nB");
        EXPECT_EQ(j.job.Size, 3u);
    }
}

TEST(BinaryCapture, EverythingStaysUnchanged)
{
    Job j;
    std::string bytes("A\r\nB\r", 5);
    j.Add(bytes, false);
    j.Add(std::string("\n\0", 2), false);
    EXPECT_EQ(JobBytes(j.job), std::string("A\r\nB\r\n\0", 7));
}

TEST(JobFile, UnnamedInTmpdirAndGoneWithTheJob)
{
    TmpdirHere tmp;
    {
        Job j;
        j.Add(Pattern(3 * kCaptureWriteBuffer), false);
        EXPECT_EQ(DescriptorsInto(tmp.dir.path), 1) << "the job's file is in TMPDIR";
        EXPECT_TRUE(tmp.Empty()) << "and has no name there";
    }
    EXPECT_EQ(DescriptorsInto(tmp.dir.path), 0) << "the job's end closes its file";
    EXPECT_TRUE(tmp.Empty());
}

// The octets of disk the file `fd` takes.
uint64_t AllocatedOctets(int fd)
{
    struct stat info {};
    fstat(fd, &info);
    return static_cast<uint64_t>(info.st_blocks) * 512;
}

TEST(JobFile, BlocksReservedAheadAreGivenBackWhenTheJobIsSealed)
{
    TmpdirHere tmp;
    Job j;
    std::string all = Pattern(3 * kCaptureWriteBuffer + 5);
    j.Add(all, false);
    const int fd = j.job.file.Descriptor();
    if (AllocatedOctets(fd) <= all.size())
        GTEST_SKIP() << "the file system of " << tmp.dir.path << " reserves no blocks ahead";
    struct stat info {};
    fstat(fd, &info);
    EXPECT_EQ(static_cast<uint64_t>(info.st_size), all.size() - 5)
        << "the reserved blocks are no part of the job";
    EXPECT_TRUE(j.job.file.Seal());
    EXPECT_LE(AllocatedOctets(fd), all.size() + static_cast<uint64_t>(info.st_blksize))
        << "a complete job, which may wait long to be sent, keeps only its own blocks";
    EXPECT_TRUE(JobBytes(j.job) == all);
}

TEST(JobFile, NoUsableFolderFallsBackToTheNext)
{
    TmpdirHere tmp;
    setenv("TMPDIR", tmp.dir.Path("missing").c_str(), 1);
    Job j;
    j.Add("abc", false);
    EXPECT_FALSE(j.job.file.Failed());
    EXPECT_EQ(JobBytes(j.job), "abc");
}

TEST(JobFile, AWriteThatFailsStopsTheJobAndLeavesNothing)
{
    // The file may not grow beyond two write buffers: the third flush fails (EFBIG).
    TmpdirHere tmp;
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &before);
    rlimit limit {}, saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    limit = saved;
    limit.rlim_cur = 2 * kCaptureWriteBuffer;
    setrlimit(RLIMIT_FSIZE, &limit);
    {
        Job j;
        j.Add(Pattern(4 * kCaptureWriteBuffer), false);
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_TRUE(j.job.file.Failed());
        EXPECT_EQ(j.job.file.Error(), EFBIG);
        EXPECT_LE(j.job.Size, 3 * kCaptureWriteBuffer) << "what was not stored is not counted";
        uint64_t size = j.job.Size;
        j.Add("more", false);
        EXPECT_EQ(j.job.Size, size) << "nothing is stored after the failure";
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &before, nullptr);
    EXPECT_EQ(DescriptorsInto(tmp.dir.path), 0);
    EXPECT_TRUE(tmp.Empty());
}

TEST(JobName, NamedOnceAndShownByItsCaptureWithout)
{
    EXPECT_EQ(CaptureName("\\dev\\lpt1", 3), "LPT1-job3");
    EXPECT_EQ(CaptureName("/dev/com2", 255), "COM2-job255");
    Job j;
    j.job.CapturedName = CaptureName("\\dev\\lpt2", 1);
    EXPECT_STREQ(ShownName(&j.job), "LPT2-job1");
    EXPECT_FALSE(SetJobName(&j.job, ""));
    EXPECT_TRUE(SetJobName(&j.job, "FIRST"));
    EXPECT_FALSE(SetJobName(&j.job, "SECOND"));
    EXPECT_STREQ(ShownName(&j.job), "FIRST");
}

}  // namespace
