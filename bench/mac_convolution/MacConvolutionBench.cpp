// FIR of a 96000-sample response on 2 channels (188 partitions at B 512) through the engine,
// against a uniformly partitioned overlap-save convolution of the same partition size over FFTW;
// Dynamic3DFIR with 7 inputs into 2 outputs on the head base at B 512 and 128, with steady
// directions and with one change per block; the formatting of the base for 44.1 kHz. Every case
// reports "per s of audio": seconds of work per second of 48 kHz audio.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "mac/engine/blocks/Dynamic3DFIRBlock.h"
#include "mac/common/SysMem.h"
#include "mac/engine/graph/HalvionQRT.h"
#include "mac/engine/graph/QRTStage.h"
#include "mac/engine/graph/SectionUnit.h"
#include "mac/engine/graph/UnitFilter.h"
#include "mac/engine/primitives/SignalPrimitives.h"
#include "mac/engine/spatial/FreqWin3DBase.h"
#include "mac/engine/spatial/IR3DBase.h"

using namespace HalvionQRT2;

namespace {

// Sample rate that PerSecond uses to turn frames into seconds of audio; the 48000 items in the
// descriptors are written out separately and have to agree with it.
constexpr double kRate = 48000.0;

// Builds the flat list of descriptor items that DescriptorReg reads in sequence. Each call appends
// one item and returns the list, so a chain of calls spells the items in the order they are read;
// moving or dropping one shifts the meaning of what follows.
struct Items {
    std::vector<DeclDataTypeU> v;
    Items& U32(uint32_t x) {
        DeclDataTypeU d{};
        // The full 64 bits are cleared before the narrower member is written, so the upper half of
        // the item holds no stray bits.
        d.u64 = 0;
        d.u32 = x;
        v.push_back(d);
        return *this;
    }
    Items& U64(uint64_t x) {
        DeclDataTypeU d{};
        d.u64 = x;
        v.push_back(d);
        return *this;
    }
    // Stores only the address. Whatever it points to has to stay alive for as long as the
    // descriptor's reader may follow it.
    Items& Ptr(const void* p) {
        DeclDataTypeU d{};
        d.u64 = 0;
        d.ptr = p;
        v.push_back(d);
        return *this;
    }
};

// Gaussian noise from a fixed seed, so that repeated runs work on the same samples and their times
// can be compared.
std::vector<float> Noise(size_t n, unsigned seed, float scale = 0.1f) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.0f, scale);
    std::vector<float> x(n);
    for (float& v : x)
        v = d(rng);
    return x;
}

// Noise under an exponential decay with a time constant of n/6 samples. For n = 96000 that is
// 16000 samples, a third of a second at 48 kHz, and the tail ends near e^-6, about 0.0025 of the
// start, before the scaling by 0.05.
std::vector<float> Response(size_t n) {
    std::vector<float> h = Noise(n, 3, 1.0f);
    for (size_t i = 0; i < n; ++i)
        h[i] *= std::exp(-double(i) / (n / 6.0)) * 0.05f;
    return h;
}

void PerSecond(benchmark::State& state, size_t frames) {
    // The invariant rate is frames / kRate times the iterations over the elapsed time, and kInvert
    // turns it upside down into work seconds per audio second. A 512-frame block lasts 10.67 ms,
    // so an iteration of 0.1067 ms is reported as 0.01.
    state.counters["per s of audio"] =
        benchmark::Counter(double(frames) / kRate, benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

// Releases the engine on every way out of a benchmark, including the early returns after a refused
// graph. The pointer stays null until QRTCreate fills it, and then nothing is released.
struct EngineHolder {
    CHalvionQRT* p = nullptr;
    ~EngineHolder() {
        if (p != nullptr)
            QRTRelease(p);
    }
};

// forward FFT → FIR (one unit per channel) → reverse FFT, 2 channels.
void BM_EngineFIR(benchmark::State& state) {
    // Done before any descriptor is registered or engine created, as in the other benchmarks here
    // that use the engine's code.
    SignalPrimitives::Initialize();
    const size_t B = 512;
    // The library may call a benchmark function several times while it searches for an iteration
    // count. Being static, the response is built once, and both it and the ImpulseResponse made
    // from its data outlive every engine that gets their addresses.
    static const std::vector<float> h = Response(96000);
    static const ImpulseResponse ir(h.size(), h.data(), false);
    Items d;
    d.U32(kQRTDesc_HalvionQRT).Ptr("bench");
    d.U32(kQRTDesc_Stage).Ptr("fwd").U64(0).U32(kQRTDesc_Section).Ptr("fwd").U32(6).U64(0);
    d.U32(kQRTDesc_Unit).Ptr("u").Ptr(nullptr).U64(0).U64(0).U32(0x1008).U32(0x1004).U32(0x1002);
    d.U32(kQRTDesc_Stage).Ptr("conv").U64(0).U32(kQRTDesc_Section).Ptr("fir").U32(eSBP_FIR).U64(0);
    static const char* names[2] = {"u0", "u1"};
    // One unit per channel: for c = 0 both masks are 1, for c = 1 both are 2, so each unit takes
    // one channel and writes the same one. Both point at the same response.
    for (int c = 0; c < 2; ++c) {
        d.U32(kQRTDesc_Unit).Ptr(names[c]).Ptr(nullptr).U64(1u << c).U64(1u << c);
        d.U32(kQRTDesc_Filter).Ptr("f").U64(1u << c).U64(1u << c);
        d.U32(kQRTDesc_DataSet).Ptr("d").U64(0).U64(48000).U32(0).Ptr(&ir).U64(sizeof ir);
        d.U32(0x1020).U32(0x1010).U32(0x1008);
    }
    d.U32(0x1004).U32(0x1002);
    d.U32(kQRTDesc_Stage).Ptr("inv").U64(0).U32(kQRTDesc_Section).Ptr("inv").U32(7).U64(0);
    d.U32(kQRTDesc_Unit).Ptr("u").Ptr(nullptr).U64(0).U64(0).U32(0x1008).U32(0x1004).U32(0x1002);
    d.U32(0x1001);
    unsigned long id = 0;
    EngineHolder e;
    // The calls run left to right and the first non-zero result ends the chain, so no later step
    // runs on a descriptor or engine that was refused. Channel masks of 3 are two channels, and
    // the stage mask 7 has one bit for each of the three stages fwd, conv and inv.
    if (DescriptorReg(d.v.data(), (unsigned long)d.v.size(), &id) || QRTCreate(&e.p) ||
        e.p->SetDescriptor(id, nullptr) || e.p->SetBlockSize(B) || e.p->SetChannels(3, 3) ||
        e.p->SetEnabledStages(7, false)) {
        state.SkipWithError("the FIR graph is refused");
        return;
    }
    // The path is built from the stage, section and unit names given in the descriptor above, so
    // renaming one there has to be repeated here. A null result is reported as 0 partitions.
    auto* unit = static_cast<CSectionUnit*>(e.p->GetSectionUnit("conv/fir/u0"));
    state.counters["partitions"] = double(unit != nullptr ? unit->GetNumSignalBlocks() : 0);
    // One buffer holds both channels, hence 2 * B floats for the B frames that Process is given.
    const std::vector<float> in = Noise(2 * B, 5);
    std::vector<float> out(2 * B);
    for (auto _ : state) {
        e.p->Process(in.data(), B, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    PerSecond(state, B);
}
BENCHMARK(BM_EngineFIR)->Unit(benchmark::kMicrosecond);

// The same convolution over FFTW: a frequency-domain delay line of P input spectra, P filter
// spectra, one forward and one inverse transform of 2B per channel and block.
void BM_FFTWOverlapSave(benchmark::State& state) {
    // A real transform of N = 1024 samples has N/2 + 1 = 513 distinct bins, and only those are
    // stored and multiplied.
    const size_t B = 512, N = 2 * B, bins = B + 1;
    const std::vector<float> h = Response(96000);
    // Rounds up, so that a partly filled last partition counts: 96000 / 512 = 187.5 gives P = 188.
    const size_t P = (h.size() + B - 1) / B;
    float* time = fftwf_alloc_real(N);
    fftwf_complex* spec = fftwf_alloc_complex(bins);
    // FFTW_MEASURE overwrites the arrays while it tries out plans, so both plans are made before
    // anything worth keeping is written to time or spec.
    fftwf_plan fwd = fftwf_plan_dft_r2c_1d(int(N), time, spec, FFTW_MEASURE);
    fftwf_plan inv = fftwf_plan_dft_c2r_1d(int(N), spec, time, FFTW_MEASURE);
    std::vector<std::complex<float>> H(P * bins);
    for (size_t p = 0; p < P; ++p) {
        // Each partition is B coefficients followed by B zeros. The zeros give the circular
        // product room, so that the second half of the result equals the linear convolution. The
        // last partition starts at 187 * 512 = 95744 and has 256 coefficients left; the bound on
        // h.size() leaves the rest at zero.
        std::memset(time, 0, N * sizeof(float));
        for (size_t i = 0; i < B && p * B + i < h.size(); ++i)
            time[i] = h[p * B + i] / float(N);
        fftwf_execute(fwd);
        std::memcpy(static_cast<void*>(&H[p * bins]), spec, bins * sizeof(fftwf_complex));
    }
    // State of one channel's delay line. The spectrum of the block p blocks back lies at ring slot
    // (newest + p) % P, and zeroed history stands for silence before the first block.
    struct Channel {
        std::vector<float> previous;
        std::vector<std::complex<float>> X;  // P spectra, a ring
        size_t newest = 0;
    } ch[2];
    for (Channel& c : ch) {
        c.previous.assign(B, 0.0f);
        c.X.assign(P * bins, 0.0f);
    }
    const std::vector<float> in = Noise(B, 5);
    std::vector<float> out(B);
    std::vector<std::complex<float>> acc(bins);
    for (auto _ : state) {
        for (Channel& c : ch) {
            // The transform covers the previous block and then the current one. The old block has
            // to be copied out before previous is overwritten with the new input for the next
            // round.
            std::memcpy(time, c.previous.data(), B * sizeof(float));
            std::memcpy(time + B, in.data(), B * sizeof(float));
            std::memcpy(c.previous.data(), in.data(), B * sizeof(float));
            fftwf_execute(fwd);
            // Steps back one slot, adding P first so that the unsigned value cannot go below zero:
            // with P = 188 it runs 0, 187, 186. The slot it lands on held the oldest spectrum,
            // which is no longer needed.
            c.newest = (c.newest + P - 1) % P;
            std::memcpy(static_cast<void*>(&c.X[c.newest * bins]), spec,
                        bins * sizeof(fftwf_complex));
            std::fill(acc.begin(), acc.end(), 0.0f);
            // Pairs the input spectrum from p blocks ago with filter partition p. With newest =
            // 187, p = 0 reads slot 187 and p = 1 wraps to slot 0, the block before it.
            for (size_t p = 0; p < P; ++p) {
                const std::complex<float>* x = &c.X[((c.newest + p) % P) * bins];
                const std::complex<float>* f = &H[p * bins];
                for (size_t k = 0; k < bins; ++k)
                    acc[k] += x[k] * f[k];
            }
            // spec can be reused because the input spectrum is already in the ring. The inverse
            // transform destroys its input, so the sum is copied in afresh for every channel and
            // block.
            std::memcpy(spec, acc.data(), bins * sizeof(fftwf_complex));
            fftwf_execute(inv);
            // Only the last B samples are kept; the first half contains the wrap-around of the
            // circular convolution and is dropped.
            std::memcpy(out.data(), time + B, B * sizeof(float));
            benchmark::DoNotOptimize(out.data());
        }
    }
    PerSecond(state, B);
    fftwf_destroy_plan(fwd);
    fftwf_destroy_plan(inv);
    fftwf_free(time);
    fftwf_free(spec);
}
BENCHMARK(BM_FFTWOverlapSave)->Unit(benchmark::kMicrosecond);

// Reads the whole file as bytes. If it cannot be opened the vector comes back empty, and the
// callers go by the result of CreateFromBinBuffer.
std::vector<uint8_t> HeadBase() {
    std::ifstream f(HX_HEAD_BASE_72, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// 7.1 without LFE (7 inputs) into headphone stereo; args: block size, direction changes.
void BM_Dynamic3DFIR(benchmark::State& state) {
    SignalPrimitives::Initialize();
    const size_t B = size_t(state.range(0));
    const bool moving = state.range(1) != 0;
    // Bits 0, 1, 2, 4, 5, 9 and 10 are set, seven channels with bit 3 left out. The count has to
    // match the 7 used for the noise buffer and the angles below.
    const uint64_t inMask = 0x637;
    Items d;
    d.U32(kQRTDesc_HalvionQRT).Ptr("bench");
    d.U32(kQRTDesc_Stage).Ptr("fwd").U64(0).U32(kQRTDesc_Section).Ptr("fwd").U32(6).U64(0);
    d.U32(kQRTDesc_Unit).Ptr("u").Ptr(nullptr).U64(0).U64(0).U32(0x1008).U32(0x1004).U32(0x1002);
    d.U32(kQRTDesc_Stage)
        .Ptr("3d")
        .U64(0)
        .U32(kQRTDesc_Section)
        .Ptr("3d")
        .U32(eSBP_Dynamic3DFIR)
        .U64(0);
    d.U32(kQRTDesc_Unit).Ptr("u").Ptr(nullptr).U64(inMask).U64(3);
    d.U32(kQRTDesc_Filter).Ptr("f").U64(inMask).U64(3);
    d.U32(kQRTDesc_DataSet)
        .Ptr("d")
        .U64(0)
        .U64(48000)
        .U32(2)
        .Ptr(AIR3DBase::GetDefaultBase())
        .U64(8);
    d.U32(0x1020).U32(0x1010).U32(0x1008).U32(0x1004).U32(0x1002).U32(0x1001);
    unsigned long id = 0;
    EngineHolder e;
    // The same chain as for the FIR graph, but this graph has two stages and no inverse one, so
    // the stage mask is 3.
    if (DescriptorReg(d.v.data(), (unsigned long)d.v.size(), &id) || QRTCreate(&e.p) ||
        e.p->SetDescriptor(id, nullptr) || e.p->SetBlockSize(B) || e.p->SetChannels(inMask, 3) ||
        e.p->SetEnabledStages(3, false)) {
        state.SkipWithError("the 3D graph is refused");
        return;
    }
    auto* unit = static_cast<CSectionUnit*>(e.p->GetSectionUnit("3d/3d/u"));
    const std::vector<uint8_t> bytes = HeadBase();
    CIRSphericalBase* base = nullptr;
    // The unit is tested first, so no base is created when there is no unit to take it.
    if (unit == nullptr ||
        CIRSphericalBase::CreateFromBinBuffer(bytes.data(), bytes.size(), base)) {
        state.SkipWithError("no head base");
        return;
    }
    CFilterDataSet* set = unit->GetUnitFilter()->GetDataSet(0);
    size_t dataID = 0;
    // Copies the base into the data set's own buffer and yields the id that the property change
    // below refers to. Because the set works from this copy, the original can be released straight
    // afterwards.
    GatheredCopy::Duplicate(*base, set->GetMemBuffer(), eBufferOp_New, &dataID);
    CIRSphericalBase::Release(base);
    FilterDataChange change{dataID, 2};
    if (set->TryProperty(kProp_FilterData, &change, kSense_Origin)) {
        state.SkipWithError("the head base is refused");
        return;
    }
    set->Property_CleanUp();
    // Read after the head base has replaced the default one, so the count belongs to the data that
    // is timed.
    state.counters["partitions"] = double(unit->GetNumSignalBlocks());
    SBP::Dynamic3DFIR::UserSettings dirs;
    // Degrees for the front pair, centre, back pair and side pair, turned into radians below: 30
    // becomes about 0.5236.
    const float angles[7] = {30, -30, 0, 150, -150, 90, -90};
    for (int i = 0; i < 7; ++i)
        dirs.aStreamCoordinates[i] = SphericalCoord{1.0f, angles[i] * 3.14159265f / 180, 0.0f};
    unit->WriteSettingsBytes(&dirs, sizeof dirs);
    const std::vector<float> in = Noise(7 * B, 9);
    std::vector<float> out(2 * B);
    float turn = 0.0f;
    for (auto _ : state) {
        // Only the first input turns, by 0.01 rad per block. Past 3.0 it restarts at -3.0, which
        // keeps the azimuth within plus or minus pi and is a jump of about 0.28 rad the short way
        // round. The settings are written inside the timed loop, so their cost is part of the
        // moving figure.
        if (moving) {
            turn += 0.01f;
            if (turn > 3.0f)
                turn = -3.0f;
            dirs.aStreamCoordinates[0].fAzimuth = turn;
            unit->WriteSettingsBytes(&dirs, sizeof dirs);
        }
        e.p->Process(in.data(), (unsigned long)B, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    PerSecond(state, B);
}
BENCHMARK(BM_Dynamic3DFIR)
    ->ArgNames({"block", "moving"})
    ->Args({512, 0})
    ->Args({512, 1})
    ->Args({128, 0})
    ->Args({128, 1})
    ->Unit(benchmark::kMicrosecond);

// The one-time cost of formatting the head base (48 kHz) for 44.1 kHz at B 512.
void BM_FormatBaseFor44k(benchmark::State& state) {
    SignalPrimitives::Initialize();
    const std::vector<uint8_t> bytes = HeadBase();
    CIRSphericalBase* base = nullptr;
    if (CIRSphericalBase::CreateFromBinBuffer(bytes.data(), bytes.size(), base)) {
        state.SkipWithError("no head base");
        return;
    }
    FormatterPreliminarySpecs specs{base, sizeof(CIRSphericalBase), 48000, 512, 9, 44100};
    // An iteration covers the whole job: creating the formatter, asking it for its two buffer
    // sizes, allocating both, formatting and freeing. The source base is shared by all iterations
    // and released only after the last.
    for (auto _ : state) {
        FreqWin3DBase::AFreqWin3DBase* win = nullptr;
        base->CreateFreqWinBase(specs, win);
        void* out = SysMem::AlignedAlloc(win->GetFormattedBytes(), 32);
        void* work = SysMem::AlignedAlloc(win->GetWorkBufferBytes(), 32);
        win->Format({out, win->GetFormattedBytes(), {work, win->GetWorkBufferBytes()}});
        benchmark::DoNotOptimize(out);
        SysMem::AlignedFree(out);
        SysMem::AlignedFree(work);
        delete win;
    }
    CIRSphericalBase::Release(base);
}
BENCHMARK(BM_FormatBaseFor44k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
