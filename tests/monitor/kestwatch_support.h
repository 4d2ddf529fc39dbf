// Helpers of the kestwatch program tests: a machine whose LPT1 is a FIFO in its folder, a
// program that prints to that port, and a terminal (tmux) to run the program in and read its
// screen from.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace monitortest {

// Polls `done` every 50 ms for at most `ms`. Returns true when it held in time.
using harness::WaitUntil;

// Prints `bytes` to the port at `fifo` as one job, as a program would: opens it (waiting, at
// most `ms`, for the monitor to be there), writes, closes. Returns true when all was written.
inline bool PrintToPort(const std::string& fifo, const std::string& bytes, int ms = harness::kWaitMs)
{
    int fd = -1;
    WaitUntil([&] { return (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, ms);
    if (fd < 0)
        return false;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return done == bytes.size();
}

constexpr const char* kTmux = "/usr/bin/tmux";

// True when tmux is there to give the program a terminal.
inline bool HaveTerminal()
{
    return ::access(kTmux, X_OK) == 0;
}

// A tmux server of its own with one session running `command` in a terminal of `rows` x
// `cols` (no status line; the pane stays when the command ends). Killed when destroyed.
struct Terminal {
    harness::TempDir dir;
    std::string socket = dir.Path("tmux.sock");
    int rows;
    bool started = false;

    Terminal(const std::string& command, int rows_, int cols) : rows(rows_)
    {
        std::string conf = dir.Write("tmux.conf", "set -g status off\nset -g remain-on-exit on\n");
        started = Tmux({"-f", conf, "new-session", "-d", "-x", std::to_string(cols), "-y", std::to_string(rows),
                        "-s", "k", command})
                      .status == 0;
    }
    ~Terminal() { Tmux({"kill-server"}); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    harness::RunResult Tmux(std::vector<std::string> args)
    {
        args.insert(args.begin(), {kTmux, "-S", socket});
        return harness::Run(args);
    }
    // The screen's rows, 1-based: Screen()[0] is row 1.
    std::vector<std::string> Screen()
    {
        std::istringstream text(Tmux({"capture-pane", "-p", "-t", "k"}).out);
        std::vector<std::string> lines;
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        lines.resize(static_cast<size_t>(rows));
        return lines;
    }
    // A tmux format of the pane, such as "#{cursor_flag}".
    std::string Pane(const std::string& format)
    {
        std::string out = Tmux({"display", "-p", "-t", "k", format}).out;
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
};

}  // namespace monitortest
