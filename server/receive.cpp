// The receive-job exchange.
#include "server/receive.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/lpd.h"
#include "server/access.h"
#include "server/counters.h"
#include "server/messages.h"
#include "server/getcommand.h"
#include "server/jobstore.h"
#include "server/retention.h"
#include "server/parse.h"
#include "server/settings.h"
#include "socket/socket.h"

namespace {

void Reply(int ns, char octet)
{
    sock::send(ns, &octet, 1, 0);
}

// Returns the next token of `text` at SP (strtok_r), or null.
char* NextToken(char* text, char** save)
{
    return strtok_r(text, SP, save);
}

// Room left under `limit` when `used` is taken.
uint64_t Room(uint64_t limit, uint64_t used)
{
    return limit - std::min(limit, used);
}

// Answers a file that does not fit with 0x02 and its reason.
void RefuseForSpace(int ns)
{
    RefuseJob(ns, nospace, kNoSpaceReason, nullptr, "out of storage space");
}

// The memory `count` octets held in 1024-octet blocks take.
uint64_t HeldCost(uint64_t count)
{
    return count / kBlockBytes * kBlockCost + (count % kBlockBytes == 0 ? 0 : kBlockCost);
}

// How reading a subcommand line ended.
enum class LineEnd {
    Line,      // a line arrived
    Closed,    // the client closed between lines: the exchange is over
    CutShort,  // the client closed inside a line: the job is abandoned
    Failed,    // a receive failed
};

// Reads one subcommand line into `line`. Returns how it ended. Zero octets alone before the
// close count as no line: older clients send one after the control file's acknowledgement.
LineEnd ReadSubcommandLine(int ns, std::span<char, kSubcommandLineSize> line)
{
    std::fill(line.begin(), line.end(), '\0');
    int got = GetCommand(ns, line.data(), kSubcommandLineSize, '\n');
    if (got > 0)
        return LineEnd::Line;
    if (got < 0)
        return LineEnd::Failed;
    return std::all_of(line.begin(), line.end(), [](char c) { return c == '\0'; }) ? LineEnd::Closed
                                                                                 : LineEnd::CutShort;
}

// What became of a data file's octets.
enum class DataEnd {
    Whole,   // every octet is in the spool file
    Broken,  // the client closed early or a receive failed
    Full,    // the spool file could not take them (the disk is full, or the job outgrew its room)
};

// Receives `count` octets of a data file into `spool`. Returns how it ended.
DataEnd ReceiveCounted(int ns, uint64_t count, SpoolFile& spool)
{
    while (count > 0) {
        if (sock::waitreadable(ns) != 0)  // silent past the idle limit, or under the minimum rate
            return DataEnd::Broken;
        SocketIntake intake = spool.AppendFromSocket(ns, static_cast<size_t>(std::min<uint64_t>(count, kReceiveBufferSize)));
        if (intake.end == SocketIntake::End::WriteFailed)
            return DataEnd::Full;
        if (intake.end != SocketIntake::End::Taken)
            return DataEnd::Broken;
        count -= intake.octets;
    }
    return DataEnd::Whole;
}

// Receives a data file of unknown length (a count of 0) into `spool`: everything until the
// client closes, at most `room` octets. Returns how it ended.
DataEnd ReceiveToClose(int ns, uint64_t room, SpoolFile& spool)
{
    for (uint64_t taken = 0;;) {
        if (sock::waitreadable(ns) != 0)
            return DataEnd::Broken;
        SocketIntake intake = spool.AppendFromSocket(ns, kReceiveBufferSize);
        if (intake.end == SocketIntake::End::Closed)
            return DataEnd::Whole;
        if (intake.end == SocketIntake::End::ReceiveFailed)
            return DataEnd::Broken;
        taken += intake.octets;
        if (intake.end == SocketIntake::End::WriteFailed || taken > room)
            return DataEnd::Full;
    }
}

// Receives one announced control file of at most `room` octets into the job's control chain,
// its blocks claimed from `memory`; `received` runs once it has arrived whole, before its
// confirmation. Returns true when it arrived whole and was confirmed, after the replies that go
// with it; false when the job is abandoned (0x02 when the memory for it was refused), with
// `refused` set when it was refused rather than broken off.
bool ReceiveControlFile(int ns, char* operand, FileQueueEntry& File, uint64_t room, JobMemory& memory,
                        const std::function<void()>& received, std::optional<Refusal>& refused)
{
    FileAnnouncement file = ReadAnnouncement(operand);
    if (file.tooLarge || (file.valid && file.count > room)) {
        RefuseForSpace(ns);
        refused = Refusal::NoRoom;
        return false;
    }
    if (!file.valid || file.count == 0) {
        Reply(ns, nack);
        refused = Refusal::BadRequest;
        return false;
    }
    if (!memory.Claim(HeldCost(file.count))) {
        RefuseForSpace(ns);
        refused = Refusal::NoRoom;
        return false;
    }
    Reply(ns, ack);
    File.Size = file.count;
    CopyField(File.Name, std::string_view(file.name, file.nameLength));
    try {
        if (RecvNBytes(ns, file.count, File) != 0 || RecvAck(ns) != 0) {
            Reply(ns, nack);
            return false;
        }
        if (received)
            received();
    } catch (const std::bad_alloc&) {
        RefuseForSpace(ns);  // in place of the file's confirmation
        refused = Refusal::NoRoom;
        return false;
    }
    Reply(ns, ack);
    return true;
}

// Receives one announced data file into the job's spool file, behind the data files before
// it: a counted one with its end octet, or one of count 0 up to the client's close; `received`
// runs once it has arrived whole, before its confirmation. Returns true when it arrived whole
// and was confirmed, after the replies that go with it; false when the job is abandoned, with
// `refused` set when it was refused rather than broken off.
bool ReceiveDataFile(int ns, char* operand, DataQueueEntry& File, QueuePlace& place,
                     const std::function<void()>& received, std::optional<Refusal>& refused)
{
    FileAnnouncement file = ReadAnnouncement(operand);
    if (place.Folder.empty())
        place.Folder = JobQueueDirectory();
    // Printed jobs kept for a while give way to a job that needs their room.
    const uint64_t room = file.valid && !file.tooLarge ? MakeRoomFor(place.Folder, file.count) : SpoolRoom(place.Folder);
    if (file.tooLarge || (file.valid && file.count > room)) {
        RefuseForSpace(ns);
        refused = Refusal::NoRoom;
        return false;
    }
    const std::string name = file.valid ? DataFileName(std::string_view(file.name, file.nameLength)) : std::string();
    const bool known = std::find(File.Arrived.begin(), File.Arrived.end(), name) != File.Arrived.end();
    if (!file.valid || (!known && File.Arrived.size() >= kMaxDataFiles)) {
        Reply(ns, nack);
        refused = Refusal::BadRequest;
        return false;
    }
    if (!File.Spool.IsOpen())
        File.Spool = SpoolFile::CreateUnnamed(place.Folder);
    if (!File.Spool.IsOpen()) {
        const bool full = errno == ENOSPC || errno == EDQUOT;
        if (full) {
            RefuseForSpace(ns);
        } else {
            std::string cause = std::string("the spool folder cannot be written: ") + std::strerror(errno);
            RefuseJob(ns, nack, cause, nullptr, cause);
        }
        refused = full ? Refusal::NoRoom : Refusal::SpoolFolder;
        return false;
    }
    Reply(ns, ack);
    File.Size = file.count;
    CopyField(File.Name, std::string_view(file.name, file.nameLength));
    const uint64_t before = File.Spool.Size();
    DataEnd end = file.count != 0 ? ReceiveCounted(ns, file.count, File.Spool) : ReceiveToClose(ns, room, File.Spool);
    if (end == DataEnd::Full) {
        RefuseForSpace(ns);
        refused = Refusal::NoRoom;
        return false;
    }
    if (end == DataEnd::Broken || (file.count != 0 && RecvAck(ns) != 0)) {
        Reply(ns, nack);
        return false;
    }
    if (file.count == 0)
        File.Size = File.Spool.Size() - before;
    File.Received = File.Spool.Size();
    if (!known)
        File.Arrived.push_back(name);
    received();
    Reply(ns, ack);
    return true;
}

// True when every data file the job's control files name has arrived whole.
bool NamedDataFilesArrived(const JobQueueEntry& Job)
{
    const std::vector<std::string>& arrived = Job.DataFile.Arrived;
    for (const std::string& name : DataFilesNamed(Job))
        if (std::find(arrived.begin(), arrived.end(), name) == arrived.end())
            return false;
    return true;
}

// True when nothing of a job has arrived in `Job` yet.
bool NothingReceived(const JobQueueEntry& Job)
{
    return Job.ControlFile.Chain.Empty() && !Job.DataFile.Spool.IsOpen();
}

// Makes `Job` the connection's next job, empty, for the same output, with the flags the
// server's settings gave it.
void StartNextJob(JobQueueEntry& Job)
{
    JobQueueEntry next;
    next.Flags = static_cast<uint16_t>(Job.Flags & (kControlFlag | kBannerFlag));
    CopyField(next.Queue, Job.Queue);
    next.Queued.Folder = Job.Queued.Folder;
    Job = std::move(next);
}

}  // namespace

void RefuseJob(int ns, char octet, const std::string& reason, const char* printer, const std::string& cause)
{
    std::string reply = octet + reason + "\n";
    sock::send(ns, reply.data(), reply.size(), 0);
    std::string what = printer != nullptr ? std::string(" for printer ") + printer : "";
    vant_log(LogPriority::Warning, "Print request from %s%s refused: %s.\n", ClientText(ns).c_str(), what.c_str(),
             cause.c_str());
}

FileAnnouncement ReadAnnouncement(char* operand)
{
    FileAnnouncement file;
    char* save = nullptr;
    const char* count = NextToken(operand, &save);
    const char* name = count != nullptr ? NextToken(nullptr, &save) : nullptr;
    if (count == nullptr || name == nullptr || *count < '0' || *count > '9')
        return file;
    for (const char* digit = count; *digit >= '0' && *digit <= '9'; ++digit) {
        uint64_t value = static_cast<uint64_t>(*digit - '0');
        if (file.count > (UINT64_MAX - value) / 10) {
            file.tooLarge = true;
            return file;
        }
        file.count = file.count * 10 + value;
    }
    file.valid = true;
    file.name = name;
    file.nameLength = std::strlen(name);
    return file;
}

bool JobComplete(const JobQueueEntry& Job)
{
    return Job.ControlFile.Size != 0 && !Job.ControlFile.Chain.Empty() && Job.DataFile.Received != 0 &&
           NamedDataFilesArrived(Job);
}

int ReceiveJob(int ns, JobQueueEntry& Job, const std::function<bool(JobQueueEntry&)>& complete)
{
    uint64_t control = 0;  // octets of the control files received so far
    int controlFiles = 0;
    bool handedOver = false;  // `complete` took the job whose last file has just arrived
    bool anyHandedOver = false;
    // Runs once a file has arrived whole, before its confirmation: a job that is now complete
    // is handed over then, so that it is kept before its client hears of it.
    auto arrived = [&] {
        handedOver = JobComplete(Job) && complete(Job);
        anyHandedOver = anyHandedOver || handedOver;
    };
    // After a file's confirmation: a job handed over makes room for the connection's next one.
    auto next = [&] {
        if (!handedOver)
            return;
        handedOver = false;
        control = 0;
        controlFiles = 0;
        StartNextJob(Job);
    };
    // A job refused (rather than broken off) is counted for its printer.
    std::optional<Refusal> refused;
    auto refuse = [&](Refusal cause) {
        CountRefused(Job.Queue, cause);
        return 1;
    };
    for (;;) {
        std::array<char, kSubcommandLineSize> line;
        switch (ReadSubcommandLine(ns, line)) {
        case LineEnd::Line:
            break;
        case LineEnd::Closed:
            if (NothingReceived(Job) && anyHandedOver)
                return 0;
            if (!JobComplete(Job)) {
                vant_log(LogPriority::Warning, "Print request aborted.\n");
                return 1;
            }
            return 0;
        case LineEnd::CutShort:
            return 1;
        case LineEnd::Failed:
            if (NothingReceived(Job) && anyHandedOver)
                return 0;  // silent after its jobs were kept: nothing is lost
            vant_log(LogPriority::Warning, "Print request aborted.\n");
            return 1;
        }
        switch (line[0]) {
        case kAbortJob:
            Reply(ns, ack);
            vant_log(LogPriority::Warning, "Print request aborted.\n");
            return 1;
        case kReceiveControlFile: {
            if (++controlFiles > kMaxControlFiles) {
                Reply(ns, nack);
                return refuse(Refusal::BadRequest);
            }
            if (!ReceiveControlFile(ns, line.data() + 1, Job.ControlFile, Room(kMaxControlFileBytes, control), Job.Memory,
                                    [&] {
                                        ParseControlFile(Job);
                                        arrived();
                                    },
                                    refused))
                return refused ? refuse(*refused) : 1;
            control += Job.ControlFile.Size;
            next();
            break;
        }
        case kReceiveDataFile:
            if (!ReceiveDataFile(ns, line.data() + 1, Job.DataFile, Job.Queued, arrived, refused))
                return refused ? refuse(*refused) : 1;
            next();
            break;
        default:
            Reply(ns, nack);
            return refuse(Refusal::BadRequest);
        }
    }
}

int RecvNBytes(int ns, uint64_t size, FileQueueEntry& File)
{
    std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(size, kReceiveBufferSize)));
    while (size > 0) {
        size_t ask = static_cast<size_t>(std::min<uint64_t>(size, buffer.size()));
        long got = sock::recv(ns, buffer.data(), ask, 0);
        if (got <= 0)
            return 1;
        File.Chain.Append(std::string_view(buffer.data(), static_cast<size_t>(got)));
        size -= static_cast<uint64_t>(got);
    }
    return 0;
}

int RecvAck(int ns)
{
    char octet = 1;
    return sock::recv(ns, &octet, 1, 0) == 1 && octet == ack ? 0 : 1;
}
