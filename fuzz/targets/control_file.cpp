// Fuzz target: a received control file. The input is split at its first 0x00 octet into the
// control file and the data file (no 0x00: all of it is the control file, with a short data
// file); ParseControlFile cuts the lines (SplitControlFile) and fills the job's fields from the
// control chain, and PrintJob prints banner, control file and data on a device file, which is
// removed after each input. The fields read are then written back as a client composes a
// control file (ComposeControlFile, WireText) and split again: whatever a peer sent, that
// control file must have exactly the client's lines, in the client's order.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/controlfile.h"
#include "fuzz/support.h"
#include "server/job.h"
#include "server/parse.h"
#include "server/print.h"
#include "server/settings.h"

namespace {

const char* kProfile = "[DEVICES]\nLPT1=out/lpt1.prn\n[SPOOLER]\nDirectory=spool\n";
constexpr std::string_view kDefaultData = "Dear Joe,\nthe report.\n";

const fuzzsupport::Machine& TheMachine()
{
    static const fuzzsupport::Machine machine(kProfile, {"out"});
    return machine;
}

// Appends `text` to the chain of `file` in pieces a block chain takes. Returns nothing.
void Append(FileQueueEntry* file, std::string_view text)
{
    while (!text.empty()) {
        auto piece = static_cast<uint16_t>(std::min<size_t>(text.size(), UINT16_MAX));
        copydata(file, text.data(), piece);
        file->Size += piece;
        text.remove_prefix(piece);
    }
}

// Aborts unless the control file composed from the job's fields splits into exactly the
// lines a client writes for `format`. Returns nothing.
void CheckComposedControlFile(const JobQueueEntry* Job, DataFormat format)
{
    ControlFileFields fields;
    fields.host = Job->Host;
    fields.user = Job->User;
    fields.job = Job->FileName;
    fields.jobclass = Job->Banner.Class;
    fields.datafile = Job->DataFile.Name;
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

    cflag = 1;
    bflag = 1;
    BannerName[0] = '\0';
    JobQueueEntry* Job = AllocateJob(kJobBlockSize);
    std::strcpy(Job->Queue, "LPT1");
    std::strcpy(Job->ControlFile.Name, "cfA001pc1");
    std::strcpy(Job->DataFile.Name, "dfA001pc1");
    Append(&Job->ControlFile, control);
    Append(&Job->DataFile, body);
    ParseControlFile(Job);
    PrintJob(Job);
    CheckComposedControlFile(Job, size > 0 ? static_cast<DataFormat>(data[0] % 3) : DataFormat::Text);
    FreeJob(&Job);
    ::unlink(machine.Path("out/lpt1.prn").c_str());
    return 0;
}
