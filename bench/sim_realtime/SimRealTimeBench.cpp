// Real-time play on the simulated computer, as `hx70-sim --play FILE --realtime --streams N`
// plays: the headset hx70-sim plugs by default (uac1-generic), plugged as hx70-sim plugs it, and
// 1 or 8 streams of a 1 kHz tone at the device's format through render pin 0 of its render
// filter for 60 s on the real clock (1 s in the tests' smoke run, --benchmark_min_time below
// 0.01; --seconds=N for another length), with the host following the platform's priorities as
// hx70-sim asks it to (--host-order: every thread an ordinary one, to compare).
//
// Reported per case: "gaps" the (micro)frames the headset got no data in once data had started,
// "dropouts" the runs of them, "gap_pct" their share of the frames played, "recoveries" the
// times the render pipe found a transfer late or failed and recovered (every transfer back, 100
// ms on the zero-bandwidth setting, a restart two frames ahead: a late transfer costs its late
// packets and about 105 frames more, often as two dropouts), "refused" the streams
// the driver did not start, "prio" 1 when the host ran the platform's order of threads above its
// own (real-time policies granted), "load" the machine's one-minute load average as the play began,
// and what the host did to a thread that does nothing but sleep a millisecond at a time at the
// highest real-time priority, one on each core the play may run on: "stalls" its wake-ups late by
// 10 ms (the least the driver queues ahead) or more, and "worst_ms" the latest. Such a thread is
// late only when its core did not run (a virtual machine's core the hypervisor held, a kernel
// section that does not yield), which delays the bus and the driver as much: those gaps are the
// host's. "held_ms" is the most that one such thread's wake-ups were late in all within 20 ms:
// a core the host runs only in slices is late a few ms at a time, each below a stall, and held
// from the machine for as long (the queue ahead is 10 ms). Run it pinned to the cores to judge
// (`taskset -c 0,1 build/bench/bench_sim_realtime`), with a busy loop on each of them for the
// loaded case. Time is the play's wall time.
// --trace-late[=N]: the bus writes its last events to stderr for each transfer submitted late
// or with N frames or fewer to spare (what delayed it: the DPC, the mixing, the host).
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <hxportcls.h>
#include <ks.h>
#include <ksmedia.h>
#include <wdk/hxkernel.h>

#include "driver/miniport/KernelLibWaveCyclic.h"
#include "driver/miniport/tests/support/MiniportRig.h"
#include "driver/miniport/tests/support/RenderPlayer.h"
#include "platform/usb/include/hxusb.h"

namespace {

ULONG g_Seconds = 60;
bool g_bFollow = true;
int g_TraceSpare = -1;  // off

// One second of a 1 kHz tone on every channel, played over and over (a whole number of its
// periods, so the loop joins without a step); the engine's reads cost a copy.
class CToneSource final : public HxAudioSource {
public:
    explicit CToneSource(const WAVEFORMATEX& format) {
        HxSineSource tone(1000.0, 0.5, format.nSamplesPerSec, format.nChannels);
        m_Second.resize(size_t(format.nSamplesPerSec) * format.nChannels * 2);
        tone.Read(m_Second.data(), ULONG(m_Second.size()));
    }
    void Read(BYTE* data, ULONG bytes) override {
        while (bytes) {
            const size_t take = std::min<size_t>(bytes, m_Second.size() - m_At);
            std::memcpy(data, m_Second.data() + m_At, take);
            data += take;
            bytes -= ULONG(take);
            m_At = (m_At + take) % m_Second.size();
        }
    }

private:
    std::vector<BYTE> m_Second;
    size_t m_At = 0;
};

// One sleeper per core of the process's affinity, pinned there at the highest real-time
// priority (or the ordinary policy where that is refused), measuring how late it wakes.
class CStallProbe {
public:
    CStallProbe() {
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        if (sched_getaffinity(0, sizeof(cpus), &cpus) != 0)
            return;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &cpus))
                m_Threads.emplace_back([this, cpu] { Run(cpu); });
    }
    ~CStallProbe() {
        m_bStop = true;
        for (std::thread& t : m_Threads)
            t.join();
    }
    unsigned Stalls() const { return m_Stalls; }
    double WorstMs() const { return double(m_WorstNs) / 1e6; }
    double HeldMs() const { return double(m_HeldNs) / 1e6; }

private:
    static long long Now() {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return t.tv_sec * 1000000000LL + t.tv_nsec;
    }
    void Run(int cpu) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
        sched_param param{};
        param.sched_priority = sched_get_priority_max(SCHED_FIFO);
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
        long long next = Now();
        // Late wake-ups within the last 20 ms: a core the host runs in short slices is late by
        // a few ms again and again, each below a stall, and gives the machine little in all.
        std::vector<std::pair<long long, long long>> recent;
        long long held = 0;
        while (!m_bStop) {
            next += 1000000;
            const timespec due{time_t(next / 1000000000), long(next % 1000000000)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
            const long long now = Now();
            const long long late = now - next;
            if (late >= 10000000)
                ++m_Stalls;
            if (g_TraceSpare >= 0 && late >= 500000)  // 'P': this core ran nothing for us
                HxUsbTraceNote('P', LONGLONG(KeQueryInterruptTime()) - late / 100);
            if (late >= 100000) {
                recent.emplace_back(now, late);
                held += late;
            }
            while (!recent.empty() && recent.front().first < now - 20000000) {
                held -= recent.front().second;
                recent.erase(recent.begin());
            }
            long long most = m_HeldNs;
            while (held > most && !m_HeldNs.compare_exchange_weak(most, held)) {
            }
            long long worst = m_WorstNs;
            while (late > worst && !m_WorstNs.compare_exchange_weak(worst, late)) {
            }
            next = std::max(next, now - 1000000);  // a late wake-up counts once
        }
    }

    std::vector<std::thread> m_Threads;
    std::atomic<bool> m_bStop{false};
    std::atomic<unsigned> m_Stalls{0};
    std::atomic<long long> m_WorstNs{0};
    std::atomic<long long> m_HeldNs{0};
};

double LoadAverage() {
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = 0;
        std::fclose(f);
    }
    return load;
}

// The format render pin 0 runs at: the render miniport's, 16-bit PCM.
bool DeviceFormat(WAVEFORMATEX* format) {
    const auto filters = win_computer::WaveFilters();
    for (const win_computer::SWaveFilter& f : filters)
        for (const GUID& c : f.Categories)
            if (IsEqualGUID(c, KSCATEGORY_RENDER))
                if (CKernelLibWaveCyclic* miniport = miniport_rig::CRig::FindMiniport(f.Name)) {
                    const WAVEFORMATEX device = miniport->GetCurrentFormat().Format;
                    *format = {};
                    format->wFormatTag = WAVE_FORMAT_PCM;
                    format->nChannels = device.nChannels;
                    format->nSamplesPerSec = device.nSamplesPerSec;
                    format->wBitsPerSample = 16;
                    format->nBlockAlign = WORD(device.nChannels * 2);
                    format->nAvgBytesPerSec = format->nSamplesPerSec * format->nBlockAlign;
                    return device.nChannels && device.nSamplesPerSec;
                }
    return false;
}

void BM_RealTimePlay(benchmark::State& state) {
    const size_t streams = size_t(state.range(0));
    for (auto _ : state) {
        miniport_rig::CRig rig;
        if (!NT_SUCCESS(rig.Start(":memory:", false))) {
            state.SkipWithError("the simulated computer did not start");
            return;
        }
        const ULONG port = rig.Plug("uac1-generic");
        WAVEFORMATEX format = {};
        if (!port || !miniport_rig::CRig::Fdo(port) || !DeviceFormat(&format)) {
            state.SkipWithError("the headset did not start");
            rig.Stop();
            return;
        }
        std::vector<CToneSource> sources(streams, CToneSource(format));
        std::vector<HxAudioSource*> pointers;
        for (CToneSource& s : sources)
            pointers.push_back(&s);
        const double load = LoadAverage();
        const ULONG milliseconds = g_Seconds * 1000;
        const auto begin = std::chrono::steady_clock::now();
        HxDebugClear();
        if (g_TraceSpare >= 0)
            HxUsbTraceLateTransfers(true, g_TraceSpare);
        auto probe = std::make_unique<CStallProbe>();
        const miniport_rig::SPlayResult r =
            miniport_rig::PlayThroughPinZero(rig, format, pointers, milliseconds, true, true);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
        HxUsbTraceLateTransfers(false);
        const unsigned stalls = probe->Stalls();
        const double worstMs = probe->WorstMs();
        const double heldMs = probe->HeldMs();
        probe.reset();
        state.SetIterationTime(elapsed.count());
        const bool prio = HxPlatformPrioritiesFollowed();
        // The pipe's thread says so for every recovery it ran.
        const std::string debug = HxDebugOutput();
        size_t recoveries = 0;
        for (size_t at = debug.find("Error_ErrorOccur ntStatus"); at != std::string::npos;
             at = debug.find("Error_ErrorOccur ntStatus", at + 1))
            ++recoveries;
        rig.Unplug(port);
        rig.Stop();
        size_t refused = 0;
        for (NTSTATUS s : r.StreamStatus)
            refused += NT_SUCCESS(s) ? 0 : 1;
        if (refused == streams) {
            state.SkipWithError("no stream played");
            return;
        }
        state.counters["gaps"] = double(r.Gaps);
        state.counters["dropouts"] = double(r.Dropouts);
        state.counters["gap_pct"] = 100.0 * double(r.Gaps) / double(milliseconds);
        state.counters["recoveries"] = double(recoveries);
        state.counters["refused"] = double(refused);
        state.counters["prio"] = prio ? 1 : 0;
        state.counters["load"] = load;
        state.counters["stalls"] = double(stalls);
        state.counters["worst_ms"] = worstMs;
        state.counters["held_ms"] = heldMs;
    }
}
BENCHMARK(BM_RealTimePlay)
    ->ArgName("streams")
    ->Arg(1)
    ->Arg(8)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strncmp(a, "--seconds=", 10) == 0) {
            g_Seconds = ULONG(std::max(1L, std::atol(a + 10)));
            continue;
        }
        if (std::strncmp(a, "--trace-late", 12) == 0) {
            g_TraceSpare = a[12] == '=' ? std::max(0, std::atoi(a + 13)) : 0;
            continue;
        }
        if (std::strcmp(a, "--host-order") == 0) {
            g_bFollow = false;
            continue;
        }
        // The smoke run of the tests: every case once, briefly.
        if (std::strncmp(a, "--benchmark_min_time=", 21) == 0 && std::atof(a + 21) < 0.01)
            g_Seconds = 1;
        rest.push_back(argv[i]);
    }
    int count = int(rest.size());
    rest.push_back(nullptr);
    HxFollowPlatformPriorities(g_bFollow);
    benchmark::Initialize(&count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, rest.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
