// bench_peers: one line per row, "ratio NAME VALUE target TARGET level LEVEL", VALUE being the
// project's CPU time over the peer's (median over interleaved rounds), LEVEL the code path the
// signal primitives and the engines dispatched to. HX_DISPATCH=avx2|best|sse2 fixes the level;
// without it the program runs itself once on the AVX2 path and, where the processor has a
// better one, once more on that. --benchmark_min_time below 0.01 (the tests' smoke run) or
// --smoke makes one short round per row; --filter=TEXT keeps the rows whose name holds TEXT.
#include <ipp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/peers/Peers.h"

extern char** environ;

namespace peers {

void Keep(const void* p) {
    asm volatile("" : : "g"(p) : "memory");
}

}  // namespace peers

namespace {

double CpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// User and system time of the children waited for.
double ChildCpuSeconds() {
    rusage u;
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Seconds of CPU per call over `reps` calls: the program's own, or its children's.
double Time(const std::function<void()>& f, int reps, bool children = false) {
    const auto clock = children ? ChildCpuSeconds : CpuSeconds;
    const double t0 = clock();
    for (int i = 0; i < reps; ++i)
        f();
    return (clock() - t0) / reps;
}

// Calls per round. A row's first call can cost many times the others (its code and buffers
// paged in on first touch), one timing on a loaded host can take a millisecond more than the
// work, and reading the process clock costs about a microsecond on some hosts: counted from one
// call, a fast row got so few calls per round that the clock's own cost made it 2 to 15 times
// slower in some runs. In-process rows are counted from warm batches of at least a millisecond,
// the fastest of three; a child program's one run is long enough as it is.
int RepsFor(const std::function<void()>& f, double seconds, bool children = false) {
    if (children)
        return std::max(1, int(seconds / std::max(Time(f, 1, true), 1e-7)));
    f();
    auto fastest = [&](int reps) {
        double t = Time(f, reps);
        for (int i = 0; i < 2; ++i)
            t = std::min(t, Time(f, reps));
        return t;
    };
    int reps = 1;
    double once = fastest(reps);
    while (once * reps < 1e-3 && reps < (1 << 20)) {
        reps *= 4;
        once = fastest(reps);
    }
    return std::max(1, int(seconds / std::max(once, 1e-9)));
}

const char* LevelName() {
    const Ipp64u f = ippGetEnabledCpuFeatures();
    if ((f & ippCPUID_AVX512F) && (f & ippCPUID_AVX2))
        return "avx512";
    if (f & ippCPUID_AVX2)
        return "avx2";
    return "sse2";
}

// Applies HX_DISPATCH; false when the processor cannot run the level asked for.
bool SetLevel(const std::string& level) {
    Ipp64u have = 0;
    ippGetCpuFeatures(&have, nullptr);
    if (level == "best")
        return ippSetCpuFeatures(have) == ippStsNoErr;
    if (level == "avx2") {
        if (!(have & ippCPUID_AVX2))
            return false;
        return ippSetCpuFeatures(have & ~Ipp64u(ippCPUID_AVX512F)) == ippStsNoErr;
    }
    if (level == "sse2")
        return ippSetCpuFeatures(have & ~Ipp64u(ippCPUID_AVX512F | ippCPUID_AVX2)) == ippStsNoErr;
    return false;
}

int RunChild(char** argv, const char* level) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    env.push_back(std::string("HX_DISPATCH=") + level);
    std::vector<char*> envp;
    for (std::string& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) {
        std::fprintf(stderr, "bench_peers: cannot run itself for %s\n", level);
        return 1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return 1;
    return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv) {
    peers::Options o;
    std::string filter;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--benchmark_min_time=", 0) == 0) {
            const double t = std::atof(a.c_str() + 21);
            if (t < 0.01)
                o.smoke = true;
        } else if (a == "--smoke") {
            o.smoke = true;
        } else if (a.rfind("--rounds=", 0) == 0) {
            o.rounds = std::max(1, std::atoi(a.c_str() + 9));
        } else if (a.rfind("--filter=", 0) == 0) {
            filter = a.substr(9);
        } else if (a.rfind("--benchmark_", 0) != 0) {
            std::fprintf(stderr, "bench_peers: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    const char* level = std::getenv("HX_DISPATCH");
    if (level == nullptr) {
        Ipp64u have = 0;
        ippGetCpuFeatures(&have, nullptr);
        int rc = 0;
        if (have & ippCPUID_AVX2)
            rc |= RunChild(argv, "avx2");
        if (!(have & ippCPUID_AVX2) || (have & ippCPUID_AVX512F))
            rc |= RunChild(argv, "best");
        return rc;
    }
    if (!SetLevel(level)) {
        std::printf("# level %s: this processor has no such path\n", level);
        return 0;
    }
    if (o.smoke) {
        o.rounds = 1;
        o.minSeconds = 0;
    }

    std::vector<peers::Row> rows;
    peers::AddFftRows(o, rows);
    peers::AddRateRows(o, rows);
    peers::AddKeyShiftRows(o, rows);
    peers::AddVoiceRows(o, rows);
    peers::AddMacRows(o, rows);
    peers::AddProgramRows(o, rows);

    const char* name = LevelName();
    std::printf("# %s path (HX_DISPATCH=%s), median of %d interleaved rounds, CPU time\n", name,
                level, o.rounds);
    int failed = 0;
    for (const peers::Row& r : rows) {
        if (!filter.empty() && r.name.find(filter) == std::string::npos)
            continue;
        if (!r.skipped.empty()) {
            std::printf("# %s: skipped: %s\n", r.name.c_str(), r.skipped.c_str());
            std::fflush(stdout);
            continue;
        }
        if (!r.project || !r.peer) {
            std::printf("# %s: not set up\n", r.name.c_str());
            ++failed;
            continue;
        }
        const int pr = o.smoke ? 1 : RepsFor(r.project, o.minSeconds, r.projectChildren);
        const int qr = o.smoke ? 1 : RepsFor(r.peer, o.minSeconds, r.peerChildren);
        std::vector<double> ratios, pt, qt;
        for (int k = 0; k < o.rounds; ++k) {
            const double p = Time(r.project, pr, r.projectChildren) / r.projectScale;
            double q = Time(r.peer, qr, r.peerChildren);
            if (r.peerBaseline) {
                q = std::max(q - Time(r.peerBaseline, qr, r.peerChildren), 1e-9);
            }
            q /= r.peerScale;
            pt.push_back(p);
            qt.push_back(q);
            ratios.push_back(q > 0 ? p / q : 0.0);
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        char target[32] = "none";  // a row printed beside another, for comparison
        if (r.target > 0)
            std::snprintf(target, sizeof target, "%.2f", r.target);
        std::printf("ratio %s %.3f target %s level %s (project %.3g us, peer %.3g us)\n",
                    r.name.c_str(), median(ratios), target, name, 1e6 * median(pt),
                    1e6 * median(qt));
        std::fflush(stdout);
    }
    return failed == 0 ? 0 : 1;
}
