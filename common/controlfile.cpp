// Writing and splitting control files.
#include "common/controlfile.h"

#include <cctype>
#include <cstdio>
#include <cstring>

// Builds the text a client sends for a job and cuts received text back into lines. Cleaning works
// octet by octet, so a value keeps its length and octets from 0x80 up pass unchanged. Composing
// relies on it to keep one value on one line; splitting does no cleaning.
std::string WireText(std::string_view text)
{
    std::string clean(text);
    for (char& c : clean) {
        unsigned char octet = static_cast<unsigned char>(c);
        if (octet < 0x20 || octet == 0x7F)
            c = '?';
    }
    return clean;
}

int ClockJobNumber(uint32_t ms, long pid)
{
    long clock = ((ms / 1000) % 65536) / 4;
    return static_cast<int>((clock + pid % kJobNumbers) % kJobNumbers);
}

std::string JobBaseName(int jobnumber, std::string_view localaddress)
{
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03d", jobnumber);
    return "fs" + std::string(digits) + std::string(localaddress);
}

std::string ComposeControlFile(const ControlFileFields& fields)
{
    const std::string job = WireText(fields.job);
    const std::string user = WireText(fields.user);
    const std::string data = WireText(fields.datafile);
    std::string text;
    text += "H" + WireText(fields.host) + "\n";
    text += "P" + user + "\n";
    text += "J" + job + "\n";
    text += "C" + WireText(fields.jobclass) + "\n";
    text += "L" + user + "\n";
    switch (fields.format) {
    case DataFormat::Pr:
        text += "T" + job + "\n" + "p" + data + "\n";
        break;
    case DataFormat::Literal:
        text += "l" + data + "\n";
        break;
    case DataFormat::Text:
        text += "f" + data + "\n";
        break;
    }
    text += "U" + data + "\n";
    text += "N" + job + "\n";
    return text;
}

std::pmr::vector<ControlLine> SplitControlFile(std::string_view text, std::pmr::memory_resource* memory)
{
    std::pmr::vector<ControlLine> lines(memory);
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty())
            lines.push_back({line[0], line.substr(1)});
        // Must leave before the step below: npos + 1 wraps to 0, which would remove nothing and
        // loop for ever.
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    // The values are views into the given text, which must outlive the table.
    return lines;
}

namespace {

// The letters of the lines that print a data file.
constexpr const char* kPrintLetters = "cdfglnoprtv";

bool PrintLetter(char letter)
{
    return letter != '\0' && std::strchr(kPrintLetters, letter) != nullptr;
}

// True when `host` may stand in a file name: letters, digits, "-", "." and "_".
bool PlainHost(std::string_view host)
{
    if (host.empty())
        return false;
    for (char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_')
            return false;
    return true;
}

}  // namespace

std::string ForwardBaseName(std::string_view dataName, int number, std::string_view host)
{
    const bool standard = dataName.size() > 6 && dataName.substr(0, 2) == "df" &&
                          std::isalpha(static_cast<unsigned char>(dataName[2])) &&
                          std::isdigit(static_cast<unsigned char>(dataName[3])) &&
                          std::isdigit(static_cast<unsigned char>(dataName[4])) &&
                          std::isdigit(static_cast<unsigned char>(dataName[5])) && PlainHost(dataName.substr(6));
    if (standard)
        return "A" + std::string(dataName.substr(3));
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03d", number % 1000);
    return "A" + std::string(digits) + (PlainHost(host) ? std::string(host) : std::string("localhost"));
}

std::string FirstDataFile(std::string_view text)
{
    for (const ControlLine& line : SplitControlFile(text))
        if (PrintLetter(line.letter))
            return std::string(line.value);
    return "";
}

std::string ForwardedControlFile(std::string_view text, std::string_view baseName)
{
    const std::string first = FirstDataFile(text);
    const std::string renamed = "df" + std::string(baseName);
    std::string forwarded;
    for (const ControlLine& line : SplitControlFile(text)) {
        const bool namesData = PrintLetter(line.letter) || line.letter == 'U';
        if (!namesData) {
            forwarded.append(1, line.letter).append(line.value).append(1, '\n');
            continue;
        }
        if (line.value == first)
            forwarded.append(1, line.letter).append(renamed).append(1, '\n');
        // A line of another data file is left out: the one data file holds its octets.
    }
    return forwarded;
}
