// vant in front of a private cupsd while both are killed: kest clients send 1 KiB jobs (about
// 70 a second) and one sends 50 MiB jobs (one every 3 s or so) to LPT1 ([DEVICES]
// LPT1=cups:rawq), while cupsd and vant are each killed with SIGKILL every 2 to 6 s and started
// again (cupsd after up to a second down). cupsd is down for the load's last 5 s and then
// returns for the last time; the last vant hands over what its queue holds and watches it
// printed.
// The queue's device writes each job cupsd prints to a file of its own, named after the CUPS
// job, so every printing can be counted: each acknowledged job must be there whole; a job
// there twice is told apart by the CUPS job numbers and vant's console: handed over again by
// vant (cupsd came back without it) or printed again by cupsd itself (it was printing, or had
// printed, when it was killed, and had not yet written that down). Shown: the jobs sent,
// acknowledged, printed, lost, the duplicates by cause, fragments, and the seconds from
// cupsd's last return until vant's queue is empty.
// Run: build/bin/bench_cupskill [seconds of load, default 150] [file for vant's console]   (as root)
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "cups.h"
#include "harness.h"

namespace {

using bench::Clock;
using bench::Seconds;

constexpr int kSmallClients = 6;          // clients of 1 KiB jobs
constexpr size_t kSmallSize = 1024;
constexpr size_t kLargeSize = 50u << 20;  // the one client of 50 MiB jobs
constexpr int kSmallPauseMs = 60;         // each client's pause after a job: about 70 jobs a second in all
constexpr int kLargePauseMs = 3000;
constexpr int kClientRunMs = 120000;      // the longest one kest run may take
constexpr int kKillMinMs = 2000;          // each of cupsd and vant is killed at random between these
constexpr int kKillMaxMs = 6000;
constexpr int kCupsdDownMaxMs = 1000;     // a killed cupsd stays down up to this long
constexpr int kLastDownMs = 5000;         // and its last time, the load's last seconds
constexpr int kDrainSeconds = 300;        // the longest the last vant may take to empty its queue
constexpr int kVantStarts = 100;          // the tries to start vant again after a kill
const std::string kQueue = "rawq";

// The queue's device: each job's data into a file of its own, <device>.d/<CUPS job>-<pid>.
const char* const kFilePerJobBackend =
    "#!/bin/sh\n"
    "[ $# -eq 0 ] && { echo 'direct capture \"Unknown\" \"Test capture\"'; exit 0; }\n"
    "out=\"${DEVICE_URI#capture:}.d\"\n"
    "mkdir -p \"$out\"\n"
    "if [ -n \"$6\" ]; then cat \"$6\" > \"$out/$1-$$\"; else cat > \"$out/$1-$$\"; fi\n";

// What a job's contents are known by: its size and a hash of it.
struct Print {
    uint64_t size = 0;
    uint64_t hash = 0;
    bool operator==(const Print&) const = default;
};

uint64_t Fnv(const char* data, size_t size, uint64_t hash = 14695981039346656037ull)
{
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ static_cast<unsigned char>(data[i])) * 1099511628211ull;
    return hash;
}

// The contents of job `id`: a head that names it, `size` octets of filler, a tail that names it.
std::string JobContents(const std::string& id, size_t size, std::mt19937& random)
{
    std::string text = "<<JOB " + id + ">>\n";
    text.reserve(size + 64);
    const char letter = static_cast<char>('a' + random() % 26);
    text.append(size, letter);
    for (size_t at = text.size() - size; at < text.size(); at += 1 + random() % 4096)
        text[at] = static_cast<char>('a' + random() % 26);
    return text + "\n<<END " + id + ">>\n";
}

// One job a client sent.
struct SentJob {
    std::string id;
    Print print;
    bool acknowledged = false;
};

// One printing found on the device: the job it holds (its head's id) and whether whole.
struct Printing {
    std::string id;  // "" when its head is not there
    int cupsJob = 0;
    Print print;
};

// The printings in folder `dir`. Returns them.
std::vector<Printing> ReadPrintings(const std::string& dir)
{
    std::vector<Printing> printings;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Printing printing;
        printing.cupsJob = std::atoi(entry.path().filename().c_str());
        printing.print = {contents.size(), Fnv(contents.data(), contents.size())};
        if (contents.rfind("<<JOB ", 0) == 0)
            printing.id = contents.substr(6, contents.find(">>") - 6);
        printings.push_back(std::move(printing));
    }
    return printings;
}

// The jobs in vant's queue folder `dir`. Returns how many.
int QueuedJobs(const std::string& dir)
{
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error))
        count += entry.path().string().ends_with(".job") ? 1 : 0;
    return count;
}

// True while process `pid` runs (it is there and not a zombie).
bool Running(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
}

// vant, started again after each kill.
class Vant {
public:
    Vant(const harness::Machine& machine, std::vector<std::string> env)
    {
        options_.env = std::move(env);
        options_.cwd = machine.Etc();
        options_.timeoutms = 3600 * 1000;
        Start();
    }
    // Kills vant with SIGKILL and starts it again. Returns nothing.
    void Kill()
    {
        std::lock_guard<std::mutex> hold(lock_);
        ::kill(process_->Pid(), SIGKILL);
        EndLocked(process_->Wait());
        ++kills_;
        StartLocked();
    }
    // What every vant said so far (taken often, so that its pipes never fill).
    std::string Console()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return ended_ + process_->OutSoFar() + process_->ErrSoFar();
    }
    std::string Stop()
    {
        std::lock_guard<std::mutex> hold(lock_);
        EndLocked(process_->Stop());
        return ended_;
    }
    int Kills() const { return kills_; }
    int FailedStarts() const { return failedStarts_; }

private:
    void Start()
    {
        std::lock_guard<std::mutex> hold(lock_);
        StartLocked();
    }
    // Starts vant until one listens (a start right after a kill may find the port still held).
    void StartLocked()
    {
        for (int i = 0; i < kVantStarts; ++i) {
            process_ = std::make_unique<harness::Process>(
                std::vector<std::string> {harness::Bin("vant"), "-c", "-b"}, options_);
            // A start that found the port still held ends at once.
            const bool listening = harness::WaitForListener(515, 5000);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (listening && Running(process_->Pid()))
                return;
            EndLocked(process_->Stop());
            ++failedStarts_;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // Keeps what the ended vant said. Returns nothing.
    void EndLocked(const harness::RunResult& ended) { ended_ += ended.out + ended.err; }

    harness::RunOptions options_;
    std::unique_ptr<harness::Process> process_;
    std::mutex lock_;
    std::string ended_;  // what the vants that ended said
    int kills_ = 0;
    int failedStarts_ = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    if (!harness::CupsMissing().empty()) {
        std::fprintf(stderr, "bench_cupskill: CUPS is not available: %s\n", harness::CupsMissing().c_str());
        return 1;
    }
    if (!bench::EnterNetwork("bench_cupskill"))
        return 1;
    const int seconds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 150;

    harness::CupsServer cups({{kQueue}});
    ::chmod(cups.dir.Write("bin/backend/capture", kFilePerJobBackend).c_str(), 0700);
    if (!cups.Start()) {
        std::fprintf(stderr, "bench_cupskill: cupsd does not start: %s\n", cups.Error().c_str());
        return 1;
    }
    const std::string printed = cups.dir.Path("out/" + kQueue + ".d");
    harness::Machine machine;
    machine.dir.Write("kest.ini", "[DEVICES]\nLPT1=cups:" + kQueue + "\n[SPOOLER]\nDirectory=spool\n"
                                  "[VANT]\nWorkers=32\nConnectionsPerAddress=32\n");
    std::vector<std::string> env = machine.Env();
    for (const auto& setting : cups.Env())
        env.push_back(setting);
    Vant vant(machine, env);

    const auto end = Clock::now() + std::chrono::seconds(seconds);
    std::mutex sentLock;
    std::vector<SentJob> sent;
    std::vector<std::thread> threads;
    for (int c = 0; c <= kSmallClients; ++c)
        threads.emplace_back([&, c] {
            std::mt19937 random(static_cast<unsigned>(c) * 7919u + 17);
            const bool large = c == kSmallClients;
            for (int n = 0; Clock::now() < end; ++n) {
                const std::string id = std::to_string(c) + "-" + std::to_string(n);
                const std::string file = machine.dir.Path("job" + id);  // "jobID", its name in vant's console lines
                SentJob job;
                job.id = id;
                {
                    const std::string contents = JobContents(id, large ? kLargeSize : kSmallSize, random);
                    job.print = {contents.size(), Fnv(contents.data(), contents.size())};
                    std::ofstream(file, std::ios::binary) << contents;
                }
                harness::RunOptions options;
                options.env = machine.Env();
                options.timeoutms = kClientRunMs;
                harness::RunResult result =
                    harness::Run({harness::Bin("kest"), "-n", "-b", "-r0", "-pLPT1", "-s127.0.0.1", file}, options);
                job.acknowledged = result.status == 0;
                std::filesystem::remove(file);
                {
                    std::lock_guard<std::mutex> hold(sentLock);
                    sent.push_back(job);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(large ? kLargePauseMs : kSmallPauseMs));
            }
        });

    // The killers, on this thread (a started process ends with the thread that started it):
    // cupsd and vant each at their own random moments.
    int cupsdKills = 0;
    auto lastReturn = Clock::now();
    std::atomic<bool> reading {true};
    std::thread consoleReader([&] {
        while (reading) {
            vant.Console();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    std::mt19937 random(631);
    auto interval = [&] { return std::chrono::milliseconds(kKillMinMs + random() % (kKillMaxMs - kKillMinMs)); };
    auto nextCupsd = Clock::now() + interval();
    auto nextVant = Clock::now() + interval();
    const auto lastDown = end - std::chrono::milliseconds(kLastDownMs);  // cupsd's last kill
    bool down = false;
    for (;;) {
        const auto next = std::min({nextCupsd, nextVant, down ? end : lastDown});
        if (next >= end)
            break;
        std::this_thread::sleep_until(next);
        if (next == lastDown) {
            ::kill(cups.cupsd->Pid(), SIGKILL);
            ++cupsdKills;
            down = true;
            nextCupsd = end;
        } else if (next == nextCupsd) {
            ::kill(cups.cupsd->Pid(), SIGKILL);
            ++cupsdKills;
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % kCupsdDownMaxMs));
            if (!cups.Start())
                std::fprintf(stderr, "bench_cupskill: cupsd did not start again: %s\n", cups.Error().c_str());
            lastReturn = Clock::now();
            nextCupsd = lastReturn + interval();
        } else {
            vant.Kill();
            nextVant = Clock::now() + interval();
        }
    }
    // cupsd, down for the load's last seconds while jobs kept coming, returns for the last time.
    const std::string queue = machine.dir.Path("spool/queue");
    const int waiting = QueuedJobs(queue);
    if (!cups.Start())
        std::fprintf(stderr, "bench_cupskill: cupsd did not start again: %s\n", cups.Error().c_str());
    lastReturn = Clock::now();
    for (std::thread& thread : threads)
        thread.join();

    // The last vant hands over and watches the rest.
    while (QueuedJobs(queue) > 0 && Seconds(lastReturn) < kDrainSeconds)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double emptyAfter = Seconds(lastReturn);
    const int left = QueuedJobs(queue);
    // What cupsd still holds: jobs begun by a vant killed before it noted them (no document).
    std::map<int, int> leftInCups;  // by IPP job state
    for (const harness::CupsJob& job : cups.Jobs())
        ++leftInCups[job.state];
    reading = false;
    consoleReader.join();
    const std::string console = vant.Stop();
    if (argc > 2)
        std::ofstream(argv[2]) << console;

    // Count every printing of every job.
    std::map<std::string, std::vector<const Printing*>> byJob;
    const std::vector<Printing> printings = ReadPrintings(printed);
    std::map<std::string, const SentJob*> jobs;
    for (const SentJob& job : sent)
        jobs[job.id] = &job;
    int fragments = 0;
    for (const Printing& printing : printings) {
        auto job = jobs.find(printing.id);
        if (job == jobs.end() || !(printing.print == job->second->print))
            ++fragments;
        else
            byJob[printing.id].push_back(&printing);
    }
    int large = 0;
    for (const SentJob& job : sent)
        large += job.acknowledged && job.print.size > kLargeSize ? 1 : 0;
    int acknowledged = 0, printedOnce = 0, lost = 0, unacknowledgedPrinted = 0, twice = 0, byVant = 0, byCupsd = 0;
    for (const SentJob& job : sent) {
        const auto& copies = byJob[job.id];
        if (job.acknowledged) {
            ++acknowledged;
            lost += copies.empty() ? 1 : 0;
            printedOnce += copies.size() == 1 ? 1 : 0;
        } else {
            unacknowledgedPrinted += copies.empty() ? 0 : 1;
        }
        if (copies.size() < 2)
            continue;
        ++twice;
        // vant says each time it hands a job over again: "... of job NAME from USER@HOST (FILE) ...".
        const size_t again = harness::Occurrences(console, "(job" + job.id + "): it is handed over again");
        std::set<int> cupsJobs;
        for (const Printing* copy : copies)
            cupsJobs.insert(copy->cupsJob);
        const size_t cupsdRepeats = copies.size() - std::min(copies.size(), again + 1);
        byVant += again > 0 ? 1 : 0;
        byCupsd += cupsdRepeats > 0 ? 1 : 0;
        std::printf("  (job %s printed %zu times, as CUPS jobs %s; handed over again by vant %zu times)\n",
                    job.id.c_str(), copies.size(),
                    [&] {
                        std::string list;
                        for (int n : cupsJobs)
                            list += (list.empty() ? "" : ",") + std::to_string(n);
                        return list;
                    }()
                        .c_str(),
                    again);
    }
    std::printf("%d s of load: %d clients of 1 KiB jobs, 1 of 50 MiB jobs; %d kills of cupsd, %d of vant "
                "(%d starts of vant found the port still held)\n",
                seconds, kSmallClients, cupsdKills, vant.Kills(), vant.FailedStarts());
    std::printf("  jobs sent:                               %zu\n", sent.size());
    std::printf("  acknowledged:                            %d (%d of 50 MiB)\n", acknowledged, large);
    std::printf("  acknowledged, printed once:              %d\n", printedOnce);
    std::printf("  acknowledged, lost:                      %d\n", lost);
    std::printf("  printed more than once:                  %d\n", twice);
    std::printf("    of those, handed over again by vant:   %d\n", byVant);
    std::printf("    of those, printed again by cupsd:      %d\n", byCupsd);
    std::printf("  unacknowledged, printed:                 %d\n", unacknowledgedPrinted);
    std::printf("  fragments on the device:                 %d\n", fragments);
    std::printf("  \"handed over again\" lines of vant:       %zu\n",
                harness::Occurrences(console, "it is handed over again"));
    std::printf("  \"CUPS is not answering\" lines of vant:   %zu\n", harness::Occurrences(console, "CUPS is not answering"));
    std::printf("  vant's queue empty %.1f s after cupsd's last return (%d jobs waited for it, %d left)\n",
                emptyAfter, waiting, left);
    std::printf("  jobs cupsd still has, not completed:     ");
    for (const auto& [state, count] : leftInCups)
        std::printf("%d in state %d  ", count, state);
    std::printf("%s\n", leftInCups.empty() ? "none" : "");
    return lost == 0 && left == 0 && emptyAfter < 60 ? 0 : 2;
}
