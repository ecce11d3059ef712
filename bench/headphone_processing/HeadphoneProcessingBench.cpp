// The room and the virtual headphone controls, each switched on, over 10 s of 8-channel
// 48000 Hz PCM in 512-frame blocks as the stream engine hands them (planar float, in place).
// Reported: the real-time factor per core of each (seconds of audio per second of
// processing), and for the virtual unit its cost as a ratio to the surround-headphone
// engine's Process alone on the same blocks.
#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include <wdm.h>

#include "driver/fx/virtualizers/headphone/AsioSurroundHeadphone.h"
#include "driver/fx/virtualizers/headphone/ShpEngine.h"
#include "driver/uac/processing/HeadphoneProcessingControls.h"

namespace {

constexpr ULONG kBlock = 512;
constexpr ULONG kRate = 48000;
constexpr ULONG kSeconds = 10;

// A unit whose switch requests always succeed: the controls' device side.
class CBenchUnit final : public IUacUnitSwitch {
public:
    // Answers for two interfaces with the same pointer and clears the output for others. No
    // reference is counted, which fits the fixed values returned by AddRef and Release.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object)
            return STATUS_INVALID_PARAMETER;
        if (IsEqualGUID(iid, IID_IUacUnitSwitch) || IsEqualGUID(iid, IID_IUnknown)) {
            *object = static_cast<IUacUnitSwitch*>(this);
            return STATUS_SUCCESS;
        }
        *object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    // The unit lives on the benchmark's stack, so its lifetime is the scope and not a count. It
    // must outlive the control that was initialised with it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    // Reads back 0 whatever was set before, since SetSwitch accepts a value without storing it.
    NTSTATUS GetSwitch(ULONG, ULONG, PUCHAR Value) override {
        *Value = 0;
        return STATUS_SUCCESS;
    }
    NTSTATUS SetSwitch(ULONG, ULONG, UCHAR) override { return STATUS_SUCCESS; }
    NTSTATUS GetChannelCount(ULONG, PULONG Count) override {
        *Count = 1;
        return STATUS_SUCCESS;
    }
    NTSTATUS BuildControls(IUsbAudioAdapter*) override { return STATUS_SUCCESS; }
};

struct SInput {
    std::vector<std::vector<float>> channels;
    std::vector<std::vector<float>> work;
    std::vector<float*> ptrs;
    // The fixed seed gives each benchmark the same input. A one-pole low-pass (0.9 of the last
    // output plus 0.1 of the new noise) tilts the spectrum towards the low end. ptrs holds
    // addresses inside work, so the work vectors must not be resized, and a copied SInput would
    // still point into the original.
    SInput() : channels(8), work(8, std::vector<float>(kBlock)), ptrs(8) {
        std::mt19937 rng(1234);
        std::normal_distribution<float> noise(0.0f, 0.1f);
        for (ULONG c = 0; c < 8; ++c) {
            channels[c].resize(size_t(kRate) * kSeconds);
            float lp = 0.0f;
            for (float& v : channels[c]) {
                lp = 0.9f * lp + 0.1f * noise(rng);
                v = lp * 3.0f;
            }
            ptrs[c] = work[c].data();
        }
    }
    // 480000 frames make 937 whole blocks; the last 256 frames are not used.
    size_t Blocks() const { return channels[0].size() / kBlock; }
    // Processing overwrites the work buffers, so each block must be loaded again before it is
    // processed, or the output of the previous one would be fed back in.
    void Load(size_t block) {
        for (ULONG c = 0; c < 8; ++c)
            std::copy_n(channels[c].begin() + long(block * kBlock), kBlock, work[c].begin());
    }
};

// Eight 16-bit channels give a block alignment of 16 bytes and 768000 bytes per second; 22 is the
// size of the extension after the basic format. It describes the stream only: the samples
// themselves are passed as planar float.
WAVEFORMATEXTENSIBLE Stream() {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    f.Format.nChannels = 8;
    f.Format.nSamplesPerSec = kRate;
    f.Format.wBitsPerSample = 16;
    f.Format.nBlockAlign = 16;
    f.Format.nAvgBytesPerSec = kRate * 16;
    f.Format.cbSize = 22;
    f.Samples.wValidBitsPerSample = 16;
    f.SubFormat.Data1 = WAVE_FORMAT_PCM;
    return f;
}

void Report(benchmark::State& state, size_t blocks) {
    // Counts the audio really processed, 937 * 512 / 48000 = 9.995 s per iteration; the flag
    // multiplies it by the iterations and divides by the time.
    state.counters["x realtime"] = benchmark::Counter(
        double(blocks * kBlock) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

template <typename T>
double RunControl(T* control, SInput& input, const WAVEFORMATEXTENSIBLE& f) {
    // One pass over the whole input, timed by wall clock. The time includes copying each block in,
    // as the engine's own pass in BM_VirtualUnit does too, so the two can be compared.
    const auto start = std::chrono::steady_clock::now();
    for (size_t b = 0; b < input.Blocks(); ++b) {
        input.Load(b);
        control->Process(&f, input.ptrs.data(), kBlock);
        benchmark::DoNotOptimize(input.work[0][0]);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <typename T>
T* NewControl(CBenchUnit* unit, ULONG selector) {
    // The caller owns the reference taken here and gives it back with Release. The control is tied
    // to its unit before it is switched on.
    auto* control = new (NonPagedPool, HX_TAG("bHPc")) T(1);
    control->AddRef();
    control->Init(unit, selector, nullptr);
    control->SetValue(1);
    return control;
}

void BM_RoomUnit(benchmark::State& state) {
    SInput input;
    CBenchUnit unit;
    auto* room = NewControl<CUacHeadphoneRoomUnit>(&unit, 0x8B);
    const WAVEFORMATEXTENSIBLE f = Stream();
    room->OnStreamStart(&f);
    for (auto _ : state)
        RunControl(room, input, f);
    Report(state, input.Blocks());
    room->Release();
}
BENCHMARK(BM_RoomUnit)->Unit(benchmark::kMillisecond);

void BM_VirtualUnit(benchmark::State& state) {
    SInput input;
    CBenchUnit unit;
    auto* virt = NewControl<CUacVirtualHeadphoneUnit>(&unit, 0x8C);
    const WAVEFORMATEXTENSIBLE f = Stream();
    virt->OnStreamStart(&f);
    // Overwritten by each iteration, so the ratio below sets the last pass of the unit against a
    // single pass of the engine.
    double unitSeconds = 0;
    for (auto _ : state)
        unitSeconds = RunControl(virt, input, f);
    Report(state, input.Blocks());
    // The engine alone, as the unit runs it (in place, 8 in, 2 out), on the same blocks.
    CAsioSurroundHeadphone* wrapper = virt->GetWrapper();
    double engineSeconds = 0;
    if (wrapper && wrapper->GetEngine()) {
        const auto start = std::chrono::steady_clock::now();
        for (size_t b = 0; b < input.Blocks(); ++b) {
            input.Load(b);
            wrapper->GetEngine()->Process(input.ptrs.data(), 2, input.ptrs.data(), 8, INT(kBlock));
            benchmark::DoNotOptimize(input.work[0][0]);
        }
        engineSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Reports 0 when there is no wrapper or engine to measure, which also avoids a division by
    // zero.
    state.counters["ratio to engine"] = engineSeconds > 0 ? unitSeconds / engineSeconds : 0;
    // Comes last because the wrapper and its engine were obtained through this control.
    virt->Release();
}
BENCHMARK(BM_VirtualUnit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
