// Fuzz target: a received control file. The input is split at its first 0x00 octet into the
// control file and the data file (no 0x00: all of it is the control file, with a short data
// file); ParseControlFile cuts the lines (SplitControlFile) and fills the job's fields from the
// control chain, and PrintReceivedJob prints banner, control file and data on a device file,
// which is removed after each input. The fields read are then written back as a client composes a
// control file (ComposeControlFile, WireText) and split again: whatever a peer sent, that
// control file must have exactly the client's lines, in the client's order.
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "common/controlfile.h"
#include "fuzz/support.h"
#include "server/dispatch.h"
#include "server/job.h"
#include "server/parse.h"
#include "server/settings.h"

namespace {

const char* kProfile = "[DEVICES]\nLPT1=out/lpt1.prn\n[SPOOLER]\nDirectory=spool\n";
constexpr std::string_view kDefaultData = "Dear Joe,\nthe report.\n";

const fuzzsupport::Machine& TheMachine()
{
    static const fuzzsupport::Machine machine(kProfile, {"out", "spool/queue"});
    static const bool device = (machine.Write("out/lpt1.prn", ""), true);  // vant makes none outside its spool
    (void)device;
    return machine;
}

// Appends `text` to the chain of `file` and counts it as announced.
void Append(FileQueueEntry& file, std::string_view text)
{
    file.Chain.Append(text);
    file.Size += text.size();
}

// Gives the job's data file the octets `text` in an unnamed spool file, as a whole data file
// that arrived. Aborts when the spool file cannot be made.
void SetData(DataQueueEntry& file, std::string_view text, const std::string& spool)
{
    file.Spool = SpoolFile::CreateUnnamed(spool);
    if (!file.Spool.IsOpen() || !file.Spool.Append(std::span(text.data(), text.size())))
        std::abort();
    file.Size = text.size();
    file.Received = text.size();
    file.Arrived.emplace_back(file.Name);
}

// Aborts unless the control file composed from the job's fields splits into exactly the
// lines a client writes for `format`.
void CheckComposedControlFile(const JobQueueEntry& Job, DataFormat format)
{
    ControlFileFields fields;
    fields.host = Job.Host;
    fields.user = Job.User;
    fields.job = Job.FileName;
    fields.jobclass = Job.Banner.Class;
    fields.datafile = Job.DataFile.Name;
    fields.format = format;
    std::string letters;
    for (const ControlLine& line : SplitControlFile(ComposeControlFile(fields)))
        letters += line.letter;
    const char* expected = format == DataFormat::Pr ? "HPJCLTpUN" : format == DataFormat::Literal ? "HPJCLlUN" : "HPJCLfUN";
    if (letters != expected)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzzsupport::Machine& machine = TheMachine();
    std::string_view input = fuzzsupport::Bytes(data, size);
    size_t cut = input.find('\0');
    std::string_view control = input.substr(0, cut);
    std::string_view body = cut == std::string_view::npos ? kDefaultData : input.substr(cut + 1);

    ServerSettings settings;  // control file and built-in banner printed
    {
        JobQueueEntry Job = NewJob(settings);
        CopyField(Job.Queue, "LPT1");
        CopyField(Job.ControlFile.Name, "cfA001pc1");
        CopyField(Job.DataFile.Name, "dfA001pc1");
        Append(Job.ControlFile, control);
        SetData(Job.DataFile, body, machine.Path("spool/queue"));
        ParseControlFile(Job);
        PrintReceivedJob(Job, settings);
        CheckComposedControlFile(Job, size > 0 ? static_cast<DataFormat>(data[0] % 3) : DataFormat::Text);
    }
    (void)!::truncate(machine.Path("out/lpt1.prn").c_str(), 0);
    return 0;
}
