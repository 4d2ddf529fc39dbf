// vant's memory against the job's size, in a private network of its own: for jobs of 10 MiB,
// 200 MiB and 1 GiB (or the sizes given), a fresh vant receives the job from the kest program
// and prints it on a device file; the peak resident memory (VmHWM) of vant and of the worker
// that served the job, and vant's resident memory after it (VmRSS), beside an idle vant's.
// Run: build/bin/bench_vant_memory [MiB ...]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vant_support.h"

int main(int argc, char** argv)
{
    if (!bench::EnterNetwork("bench_vant_memory"))
        return 1;
    std::vector<uint64_t> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    if (sizes.empty())
        sizes = {10, 200, 1024};
    harness::Machine machine;
    machine.dir.Write("kest.ini", vantbench::kProfile);
    machine.dir.Write("out/lpt1.prn", "");  // vant makes no device file outside its spool folder
    const std::string device = machine.dir.Path("out/lpt1.prn");

    std::printf("%10s %14s %14s %14s %14s\n", "job MiB", "peak KiB", "above idle KiB", "after KiB", "worker KiB");
    long idle = 0;
    {
        vantbench::Server vant(machine);
        idle = bench::PeakKiB(vant.pid);
    }
    std::printf("%10d %14ld %14s %14s\n", 0, idle, "-", "-");
    for (uint64_t mib : sizes) {
        const std::string piece = machine.dir.Path("piece");
        if (!bench::MakeFile(piece, mib)) {
            std::fprintf(stderr, "bench_vant_memory: cannot write %s\n", piece.c_str());
            return 1;
        }
        vantbench::Server vant(machine);
        vantbench::WorkerPeak worker(vant.pid);
        vantbench::PrintThrough(machine, piece, true, device, (mib << 20) + 1);
        long workerPeak = worker.Stop();
        long peak = bench::PeakKiB(vant.pid);
        std::printf("%10llu %14ld %14ld %14ld %14ld\n", static_cast<unsigned long long>(mib), peak, peak - idle,
                    bench::ResidentKiB(vant.pid), workerPeak);
        (void)!::truncate(device.c_str(), 0);  // emptied, kept: vant makes no device file here
        ::unlink(piece.c_str());
    }
    return 0;
}
