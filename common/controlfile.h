// The control file of a print job: the one module that writes it (clients) and splits it into
// lines (server). A control file is a run of lines, each a command letter, its operand and LF,
// with no terminator.
//
// Letters the clients write, in this order:
//   H host name                 P user identification       J job name for the banner
//   C class for the banner      L print a banner, with this user name
//   T title for pr (only with the pr format)
//   one of: p data file through pr (-f), l data file leaving control characters (-b),
//           f data file as formatted text (neither)
//   U unlink the data file after printing                   N name of the source file
// Letters the server reads: H, P, N, L, C, J, f, l (l also asks for output without text
// translation); every other letter (T, U, p, M, ...) is ignored there.
#pragma once
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

// How the data file is to be printed: the letter of its control-file line.
enum class DataFormat { Text, Literal, Pr };

// The values of one control file as the clients write it.
struct ControlFileFields {
    std::string host;      // H
    std::string user;      // P and L
    std::string job;       // J, N, and T with the pr format
    std::string jobclass;  // C
    std::string datafile;  // the data file's name: "d" and the job's base name
    DataFormat format = DataFormat::Text;
};

// `text` with every control character (below 0x20, and 0x7F) replaced by "?", so that a value
// can never add a line to a control file or a command.
std::string WireText(std::string_view text);

// Job numbers run from 0 to kJobNumbers - 1 (three digits in the job's name).
constexpr int kJobNumbers = 915;
// The job number from a clock reading `ms` (milliseconds since boot): four-second steps,
// offset by `pid` so that runs started together differ. Returns it, 0 to 914.
int ClockJobNumber(uint32_t ms, long pid);
// The job's base name "fs%03d%s": "fs", the job number in three digits, the local address.
std::string JobBaseName(int jobnumber, std::string_view localaddress);

// The control file's text for `fields`; every value passes through WireText.
std::string ComposeControlFile(const ControlFileFields& fields);

// One line of a received control file: its first character and the rest up to its LF.
struct ControlLine {
    char letter;
    std::string_view value;
};
// The lines of `text` (a last line without LF counts too; empty lines are skipped), in a table
// allocated from `memory`.
std::pmr::vector<ControlLine> SplitControlFile(std::string_view text,
                                               std::pmr::memory_resource* memory = std::pmr::get_default_resource());
