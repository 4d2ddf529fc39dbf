// Video services over the terminal: TIOCGWINSZ for the size, the DEC private mode 25 for the
// cursor. A hidden cursor is shown again by a signal handler, which then ends the program
// with the signal's default action.
#include "platform/video.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>

#include "platform/fd.h"

namespace {

constexpr char kHide[] = "\033[?25l";
constexpr char kShow[] = "\033[?25h";
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// A terminal that reports no size (a fresh container or serial terminal says 0 x 0) is taken
// as the console's usual 25 rows of 80 columns, so that jobs and messages still show.
constexpr unsigned short kUsualRows = 25;
constexpr unsigned short kUsualColumns = 80;

std::atomic<bool> hidden {false};

// Writes `len` octets of `text` whole to standard output.
void Write(const char* text, size_t len)
{
    WriteAll(STDOUT_FILENO, text, len);
}

void ShowAgain()
{
    if (hidden.exchange(false))
        Write(kShow, sizeof kShow - 1);
}

// Shows the cursor, then ends the program as the signal would have.
void OnEndSignal(int signo)
{
    ShowAgain();
    std::signal(signo, SIG_DFL);
    std::raise(signo);
}

void InstallRestore()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    for (int signo : kEndSignals) {
        struct sigaction action {};
        action.sa_handler = OnEndSignal;
        sigemptyset(&action.sa_mask);
        sigaction(signo, &action, nullptr);
    }
    std::atexit(ShowAgain);
    std::at_quick_exit(ShowAgain);
}

}  // namespace

USHORT VioGetMode(VIOMODEINFO* mode, HVIO /*hvio*/)
{
    winsize size {};
    if (mode == nullptr || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return ERROR_VIO_NO_TERMINAL;
    mode->row = size.ws_row != 0 ? size.ws_row : kUsualRows;
    mode->col = size.ws_col != 0 ? size.ws_col : kUsualColumns;
    return NO_ERROR;
}

USHORT VioGetCurType(VIOCURSORINFO* cursor, HVIO /*hvio*/)
{
    if (cursor == nullptr)
        return ERROR_INVALID_PARAMETER;
    *cursor = VIOCURSORINFO {};
    cursor->attr = hidden ? VIO_CURSOR_HIDDEN : 0;
    return NO_ERROR;
}

USHORT VioSetCurType(const VIOCURSORINFO* cursor, HVIO /*hvio*/)
{
    if (cursor == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (cursor->attr == VIO_CURSOR_HIDDEN) {
        InstallRestore();
        hidden = true;
        Write(kHide, sizeof kHide - 1);
    } else {
        ShowAgain();
    }
    return NO_ERROR;
}
