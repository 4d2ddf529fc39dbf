// What the report tests share: printf-style formatting and the header blocks of the tables
// (the job table, the removal table, vant's own jobs, the table of queues), built from the
// formats the reports use.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>

namespace reporttest {

// `format` filled in, of any length.
__attribute__((format(printf, 1, 2))) inline std::string F(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    std::string text(static_cast<size_t>(std::vsnprintf(nullptr, 0, format, args)) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    text.pop_back();
    va_end(again);
    va_end(args);
    return text;
}

inline const std::string kJobHead =
    "\r\n" + F("%5s\t%15s\t%6s\t%8s\t%12s\r\n", "JobID", "File Name", "Rank", "Size", "Status") +
    F("%5s\t%15s\t%6s\t%8s\t%12s\r\n", "-----", "---------", "----", "----", "------");
inline const std::string kRemovalHead =
    "\r\n" + F("%5s\t%15s\t%6s\t%8s\t%6s\r\n", "JobID", "File Name", "Rank", "Size", "Status") +
    F("%5s\t%15s\t%6s\t%8s\t%6s\r\n", "-----", "---------", "----", "----", "------");
inline const std::string kOwnJobHead =
    "\r\n" + F("%6s\t%8s\t%15s\t%6s\t%8s\t%19s\t%12s\r\n", "JobID", "Owner", "File Name", "Rank", "Size", "Time", "Status") +
    F("%6s\t%8s\t%15s\t%6s\t%8s\t%19s\t%12s\r\n", "-----", "-----", "---------", "----", "----", "----", "------");
inline const std::string kQueueHead =
    "\n\n" + F("%10s\t%5s\t%8s\t%10s\t%8s\n", "Queue Name", "Jobs", "Printer", "Driver", "Status") +
    F("%10s\t%5s\t%8s\t%10s\t%8s\n", "----------", "----", "-------", "------", "------");

// The "-unknown jobid" line of a removal for `token`.
inline std::string Unknown(const char* token)
{
    return F("%5s\t%15s\t%6u\t%8lu\t%6s\r\n", token, "<unknown>", 0u, 0ul, "-unknown jobid");
}

// The line after a refused removal's table line (or after the header, for a refusal of all).
inline std::string Refused(const std::string& reason)
{
    return "refused: " + reason + "\r\n";
}
// The words of a refusal of another's job to root without the rights of AllowRemove=.
inline const std::string kNotRootsOf = "the job is ";
inline const std::string kRootOnly = " (root removes others' jobs only from an address in AllowRemove=)";

}  // namespace reporttest
