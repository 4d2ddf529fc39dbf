// Writing and splitting control files.
#include "common/controlfile.h"

#include <cstdio>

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
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}
