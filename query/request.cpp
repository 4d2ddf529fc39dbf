// Composing the request lines.
#include "query/request.h"

#include "common/controlfile.h"

// Builds the request lines for a print server: one command octet, the fields parted by spaces, and
// a line feed. Both functions put the job list last, where the spaces inside it cannot be mistaken
// for the end of an earlier field.
std::string ComposeQueueRequest(bool longForm, const std::string& printer, const std::string& list)
{
    std::string line(1, longForm ? kSendQueueLong : kSendQueueShort);
    line += WireText(printer);
    line += ' ';
    line += WireText(list);
    line += '\n';
    return line;
}

std::string ComposeRemoveRequest(const std::string& printer, const std::string& agent,
                                 const std::string& list)
{
    std::string line(1, kRemoveJobs);
    line += WireText(printer);
    line += ' ';
    line += WireText(agent);
    line += ' ';
    line += WireText(list);
    line += '\n';
    return line;
}
