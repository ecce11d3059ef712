// `hx70-sim --scenario --headset all --build both`: every catalogue headset plugged, listed,
// played, recorded, set, pulled, slept and unplugged on the legacy build and on the Windows 8
// build (which hx70-sim runs as its second program). Reported per run: "wall_s" the elapsed
// time, "cpu_s" the user and system time of the run's processes and all their threads, and
// "wall_per_cpu" their ratio. The simulated computer moves its clock only when everything it
// started is blocked in a wait, so the ratio says how much of a run is spent waiting: near 1
// on an idle machine, and no different in what the run does on a loaded one. The program's
// own output goes to /dev/null; a run that fails ends the benchmark with an error.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

extern char** environ;

namespace {

double Seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// The children's user and system time so far (those waited for, their own children included).
double ChildrenCpu() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// Runs the program with the arguments, its output to /dev/null; its exit status, or -1.
int RunQuietly(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

void BM_ScenarioAllHeadsetsBothBuilds(benchmark::State& state) {
    const std::vector<std::string> args = {HX_SIM_PROGRAM, "--scenario", "--headset",
                                           "all",          "--build",    "both"};
    double wall = 0;
    double cpu = 0;
    for (auto _ : state) {
        const double cpuBefore = ChildrenCpu();
        const auto start = std::chrono::steady_clock::now();
        const int status = RunQuietly(args);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(elapsed.count());
        if (status != 0) {
            state.SkipWithError("the scenario failed");
            return;
        }
        wall += elapsed.count();
        cpu += ChildrenCpu() - cpuBefore;
    }
    const double runs = double(state.iterations());
    state.counters["wall_s"] = wall / runs;
    state.counters["cpu_s"] = cpu / runs;
    state.counters["wall_per_cpu"] = cpu > 0 ? wall / cpu : 0;
}
BENCHMARK(BM_ScenarioAllHeadsetsBothBuilds)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
