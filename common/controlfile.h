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
// translation); every other letter (T, U, p, M, ...) is ignored there. A job the server
// forwards to another keeps every line; only the names of its data files change there (the print
// letters c d f g l n o p r t v, and U).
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

// The name a job forwarded to another server takes there, "A" + three digits + host, as RFC 1179
// has the servers name a job's files ("cfA123host", "dfA123host"): the number and host of the
// job's first data file `dataName` when it has that form ("df", a letter, three digits, a host),
// else `number` (0 to 999) and `host`.
std::string ForwardBaseName(std::string_view dataName, int number, std::string_view host);

// The data file a control file `text` prints first: the operand of its first print line (c, d,
// f, g, l, n, o, p, r, t, v). Returns it; empty when there is none.
std::string FirstDataFile(std::string_view text);

// The received control file `text` as it is forwarded, its job's data sent as one data file
// "df" + `baseName`: every line kept as it came, except those that name a data file (the print
// lines and U): those of the first data file name it "df" + `baseName`, those of any other data
// file are left out (the one data file carries the octets of all of them, back to back).
// Returns its text.
std::string ForwardedControlFile(std::string_view text, std::string_view baseName);

// One line of a received control file: its first character and the rest up to its LF.
struct ControlLine {
    char letter;
    std::string_view value;
};
// The lines of `text` (a last line without LF counts too; empty lines are skipped), in a table
// allocated from `memory`.
std::pmr::vector<ControlLine> SplitControlFile(std::string_view text,
                                               std::pmr::memory_resource* memory = std::pmr::get_default_resource());
