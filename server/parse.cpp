// The control file's lines into the job record.
#include "server/parse.h"

#include <string>

#include "common/controlfile.h"
#include "server/console.h"

void ParseControlFile(JobQueueEntry& Job)
{
    if (Job.ControlFile.Chain.empty())
        return;
    const std::string text = Job.ControlFile.Chain.flatten();
    for (const ControlLine& line : SplitControlFile(text)) {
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

    vant_printf("Print request from %s@%s for file %s received.\n", Job.User, Job.Host,
                Job.FileName[0] != '\0' ? Job.FileName : "<untitled>");
}
