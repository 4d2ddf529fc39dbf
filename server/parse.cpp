// The control file's lines into the job record.
#include "server/parse.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "common/controlfile.h"
#include "server/messages.h"

namespace {

// The letters of the control-file lines that name a data file to print.
constexpr std::string_view kPrintFormatLetters = "cdfglnoprtv";

}  // namespace

std::string DataFileName(std::string_view text)
{
    // With nothing but blanks, tabs and CRs, npos becomes length 0 and the name is empty.
    // Otherwise the length is one more than the last kept index: "dfA12 \r" keeps index 4 last, so
    // five characters remain.
    size_t end = text.find_last_not_of(" \t\r");
    return std::string(text.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

std::vector<std::string> DataFilesNamed(const JobQueueEntry& Job)
{
    std::vector<std::string> names;
    if (Job.ControlFile.Chain.Empty())
        return names;
    const std::string text = Job.ControlFile.Chain.Flatten();
    for (const ControlLine& line : SplitControlFile(text)) {
        if (kPrintFormatLetters.find(line.letter) == std::string_view::npos)
            continue;
        std::string name = DataFileName(line.value);
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    }
    return names;
}

void ParseControlFile(JobQueueEntry& Job)
{
    if (Job.ControlFile.Chain.Empty())
        return;
    std::pmr::string text(&Job.Memory);  // the flattened chain and its line table are the job's
    text.reserve(Job.ControlFile.Chain.Size());
    Job.ControlFile.Chain.ForEachBlock([&text](std::string_view block) {
        text.append(block);
        return true;
    });
    for (const ControlLine& line : SplitControlFile(text, &Job.Memory)) {
        switch (line.letter) {
        case 'H':
            CopyField(Job.Host, line.value);
            break;
        case 'P':
            CopyField(Job.User, line.value);
            break;
        case 'N':
            CopyField(Job.FileName, line.value);
            break;
        case 'L':
            CopyField(Job.Banner.User, line.value);
            break;
        case 'C':
            CopyField(Job.Banner.Class, line.value);
            break;
        case 'J':
            CopyField(Job.Banner.JobName, line.value);
            break;
        case 'l':
            Job.Flags |= kLiteralFlag;
            CopyField(Job.DataFile.Name, line.value);
            break;
        case 'f':
            CopyField(Job.DataFile.Name, line.value);
            break;
        default:
            break;
        }
    }
}

void AnnounceReceivedJob(const JobQueueEntry& Job, unsigned number)
{
    const std::string job = number != 0 ? "job " + std::to_string(number) : std::string("a job");
    vant_printf("Print request from %s@%s for file %s received: %s for %s, %llu octets.\n", Job.User, Job.Host,
                Job.FileName[0] != '\0' ? Job.FileName : "<untitled>", job.c_str(), Job.Queue,
                static_cast<unsigned long long>(Job.DataFile.Received));
}
