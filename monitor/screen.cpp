// The status screen and the message line.
#include "monitor/screen.h"

#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include "common/textformat.h"
#include "platform/fd.h"
#include "platform/infoseg.h"

namespace {

// Builds each screen update as one string of text and escape sequences and writes it straight to a
// descriptor. A job that changed state goes through UpdateStatus, which draws both job lists at
// once; progress goes through RefreshStatus, which may only mark a redraw as owed until
// CatchUpStatus finds it due. Messages pass through ShowMessage to the last row, or to standard
// error when detached. ScreenSem keeps table and messages apart, and UpdateStatus takes it before
// the two list semaphores.
constexpr char kEraseLine[] = "\033[K";
// Erases a job's row before it is drawn: a terminal's tab moves the cursor over what a row
// showed before without blanking it, so a shorter state (-printing after -pending(1)) would
// keep the old row's tail between its columns.
constexpr char kEraseRow[] = "\033[2K";
constexpr int kMessageColumn = 3;
constexpr int kFirstJobRow = 3;
constexpr int kMoreWidth = 12;           // "(more...)" stands this far left of the last column
// Counts the visible characters only; the colour sequences around the mark take no columns.
constexpr size_t kErrorMarkWidth = 7;    // "ERROR: "
constexpr ULONG kMessageMs = 1000;
constexpr USHORT kBeepHz = 1000;
constexpr USHORT kBeepMs = 250;
constexpr USHORT kModeInfoLength = 34;

// Writes `text` whole to the screen or error descriptor `fd`.
void Draw(int fd, const std::string& text)
{
    WriteAll(fd, text.data(), text.size());
}

// Appends the rows of `list` (oldest first) while rows are left. Returns true when a job of
// the list got no row.
bool DrawList(const Monitor& monitor, std::string& out, KestListEntry* list, bool waiting, int& currentRow)
{
    if (list == nullptr)
        return false;
    // The list is a ring whose handle is the newest entry, so the entry after it is the oldest;
    // reaching `list` again ends the walk after that entry is drawn.
    KestListEntry* entry = list->Next;
    for (;;) {
        // Keeps the last row free for messages: with 25 rows, jobs fill rows 3 to 24 and the next
        // one makes this return true.
        if (currentRow >= monitor.screen.ModeData.row)
            return true;
        out += kEraseRow;
        out += JobRow(*JobOf(entry), waiting, monitor.settings.submit.retries);
        ++currentRow;
        if (entry == list)
            return false;
        entry = entry->Next;
    }
}

void PrepareScreen(ScreenState& screen)
{
    VIOMODEINFO& ModeData = screen.ModeData;
    VIOCURSORINFO& CursorInfo = screen.CursorInfo;
    Draw(screen.screenfd, "\033[2J\033[1;1H\tJob\t\tStatus\t\tInfo\n\t---\t\t------\t\t----\n");
    ModeData.cb = kModeInfoLength;
    VioGetMode(&ModeData, 0);
    // Read first so that only the attribute changes and the cursor's other fields are set back as
    // they were.
    VioGetCurType(&CursorInfo, 0);
    CursorInfo.attr = VIO_CURSOR_HIDDEN;
    VioSetCurType(&CursorInfo, 0);
}

// The steady clock in milliseconds (no system call: the clock is read in user space).
int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Indexed by the high byte of a job's error. A null slot is shown as slot 9, while the empty text
// of slot 15 is shown as it is.
const char* const KestErrors[kErrorSlots] = {
    "                ",           // 0: sent, or the data could not be sent
    "(unknown host)  ",           // 1
    "(out of memory) ",           // 2
    "(out of sockets)",           // 3
    "(out of ports)  ",           // 4
    "(couldn't contact server)",  // 5
    "(couldn't send to server)",  // 6
    "(empty file)    ",           // 7
    "(general error) ",           // 8
    "(unknown error) ",           // 9
    nullptr, nullptr, nullptr, nullptr, nullptr,
    "",                           // 15
};

const char* ErrorText(uint16_t Error)
{
    // The low byte plays no part: 0x0300 gives index 3, "(out of sockets)".
    unsigned index = Error >> 8;
    if (index >= kErrorSlots || KestErrors[index] == nullptr)
        return KestErrors[9];
    return KestErrors[index];
}

std::string JobRow(const KestQueueEntry& job, bool waiting, uint16_t retries)
{
    std::string shownName = ShownName(&job);
    for (char& c : shownName)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';  // a control character in a name would move the cursor
    const char* name = shownName.c_str();
    uint64_t sizePrinted = job.SizePrinted.load(std::memory_order_relaxed);
    uint16_t error = job.Error.load(std::memory_order_relaxed);
    uint16_t left = job.Retries.load(std::memory_order_relaxed);
    if (sizePrinted != 0 && error != 0)
        return FormatText("   %-12.12s\t\t%s\t%s%s\n", name, "-printing", ErrorText(error), kEraseLine);
    if (sizePrinted != 0 || job.streamSending.load(std::memory_order_relaxed))
        return FormatText("   %-12.12s\t\t%s\t%" PRIu64 " bytes%s\n", name, "-printing", sizePrinted, kEraseLine);
    if (!waiting) {
        if (error != 0)
            return FormatText("   %-12.12s\t\t%s\t%s%s\n", name, "-spooling", ErrorText(error), kEraseLine);
        return FormatText("   %-12.12s\t\t%s\t%" PRIu64 " bytes%s\n", name, "-spooling",
                      job.Size.load(std::memory_order_relaxed), kEraseLine);
    }
    if (left < retries)
        return FormatText("   %-12.12s\t\t%s(%d)\t%s%s\n", name, "-pending", retries - left, ErrorText(error),
                      kEraseLine);
    if (error != 0)
        return FormatText("   %-12.12s\t\t%s\t%s%s\n", name, "-pending", ErrorText(error), kEraseLine);
    return FormatText("   %-12.12s\t\t%s%s\n", name, "-pending", kEraseLine);
}

void UpdateStatus(Monitor& monitor)
{
    if (monitor.settings.detached)
        return;
    ScreenState& screen = monitor.screen;
    // Has to come before the drawing below, which takes its row and column limits from the
    // ModeData filled here.
    if (screen.ScreenInit) {
        PrepareScreen(screen);
        screen.ScreenInit = false;
    }
    // Waiting for the screen first means that a redraw held up by a message does not block the job
    // lists meanwhile.
    DosSemRequest(monitor.ScreenSem, SEM_INDEFINITE_WAIT);
    DosSemRequest(monitor.PrintingSem, SEM_INDEFINITE_WAIT);
    DosSemRequest(monitor.PendingSem, SEM_INDEFINITE_WAIT);
    // Cleared before the rows are built, so progress put off during the drawing marks the table
    // again.
    screen.redrawOwed.store(false, std::memory_order_relaxed);
    screen.lastDrawMs.store(NowMs(), std::memory_order_relaxed);

    const VIOMODEINFO& ModeData = screen.ModeData;
    int currentRow = kFirstJobRow - 1;
    std::string out = FormatText("\033[%d;1H\n", currentRow);
    ++currentRow;
    bool more = DrawList(monitor, out, monitor.Pending, false, currentRow);
    more = DrawList(monitor, out, monitor.Printing, true, currentRow) || more;
    // Blanks rows left over from a longer table: if `bot` was 7 and the jobs now end at row 4,
    // rows 5 to 7 are erased.
    for (int stale = currentRow; stale <= screen.bot; ++stale)
        out += FormatText("\033[%d;1H\033[K", stale);
    screen.bot = static_cast<int16_t>(currentRow);
    if (more && ModeData.row > kFirstJobRow && ModeData.col > kMoreWidth)
        out += FormatText("\033[%d;%dH(more...)\033[K", ModeData.row - 1, ModeData.col - kMoreWidth);
    Draw(screen.screenfd, out);

    DosSemClear(monitor.PendingSem);
    DosSemClear(monitor.PrintingSem);
    DosSemClear(monitor.ScreenSem);
}

void RefreshStatus(Monitor& monitor)
{
    if (monitor.settings.detached)
        return;
    ScreenState& screen = monitor.screen;
    // With the last redraw at 1000 ms, progress at 1060 is only owed, while at 1100 it is drawn.
    // The first redraw never waits.
    if (!screen.ScreenInit && NowMs() - screen.lastDrawMs.load(std::memory_order_relaxed) < kRedrawIntervalMs) {
        screen.redrawOwed.store(true, std::memory_order_relaxed);
        return;
    }
    UpdateStatus(monitor);
}

void CatchUpStatus(Monitor& monitor)
{
    // Goes through RefreshStatus so the interval still holds; if it is too early, the redraw stays
    // owed.
    if (monitor.screen.redrawOwed.load(std::memory_order_relaxed))
        RefreshStatus(monitor);
}

std::string MessageLine(const ScreenState& screen, const std::string& message)
{
    const VIOMODEINFO& ModeData = screen.ModeData;
    std::string shown = message;
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';  // a line feed (or any control) would leave the line
    // On 80 columns the text gets 70. The subtraction is unsigned, so without the test a narrow
    // screen would wrap to a huge room.
    size_t room = ModeData.col > kMessageColumn + kErrorMarkWidth
                      ? ModeData.col - kMessageColumn - kErrorMarkWidth
                      : 0;
    if (shown.size() > room)
        shown.resize(room);
    return FormatText("\033[%d;%dH\033[1;31mERROR:\033[0;37m ", ModeData.row, kMessageColumn) + shown + kEraseLine;
}

void LogLine(LogPriority priority, const std::string& line)
{
    Draw(STDERR_FILENO, ForStream(STDERR_FILENO, line, priority));
}

void kestwatch_printf(Monitor& monitor, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string message = VFormatText(format, args);
    va_end(args);
    // Handed on as finished text, so a percent sign that came in through an argument is not read
    // as a format again.
    ShowMessage(monitor, std::move(message));
}

void ShowMessage(Monitor& monitor, std::string message)
{
    if (monitor.settings.detached) {
        // One plain line per message for the log (a server's text may carry CR, VT or FF as
        // well as line feeds); a message that is only a line end says nothing there.
        while (!message.empty() && message.back() == '\n')
            message.pop_back();
        for (char& c : message)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                c = ' ';
        if (message.find_first_not_of(' ') == std::string::npos)
            return;
        // Keeps lines logged by two threads from mixing.
        DosSemRequest(monitor.ScreenSem, SEM_INDEFINITE_WAIT);
        LogLine(LogPriority::Error, message + "\n");
        DosSemClear(monitor.ScreenSem);
        return;
    }

    const ScreenState& screen = monitor.screen;
    DosSemRequest(monitor.ScreenSem, SEM_INDEFINITE_WAIT);
    Draw(screen.screenfd, MessageLine(screen, message));
    if (!monitor.settings.nobeep)
        DosBeep(kBeepHz, kBeepMs);
    // ScreenSem stays held through the pause, so no redraw or second message cuts this one short;
    // the calling thread waits as well.
    DosSleep(kMessageMs);
    Draw(screen.screenfd, FormatText("\033[%d;%dH\033[K", screen.ModeData.row, kMessageColumn));
    DosSemClear(monitor.ScreenSem);
}
