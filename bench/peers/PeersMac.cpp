// The Mac engine's long FIR and its equaliser against ffmpeg's filters, run (never linked) as a
// child process on the same 48000 Hz stereo noise, per second of audio; ffmpeg's side is its
// CPU time less that of the same run through anull (start-up, reading the files, the null
// output), one filter thread, float samples throughout.
// - The FIR: a 96000-sample response on 2 channels through the engine at block 512 (forward
//   FFT, FIR, inverse FFT), against afir with the same response on each channel (no gain
//   normalisation), once with its partitions fixed at 512 (the engine's latency and
//   partitioning) and once with afir's own default partitioning (8192).
// - The equaliser: its filter path (eight peaking biquad sections per channel through the
//   signal primitives, as the block runs them) on 512-frame stereo blocks, against a chain of
//   eight `equalizer` filters at the same bands, gains and Q in single precision.
#include <ipp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/peers/Peers.h"
#include "mac/engine/graph/HalvionQRT.h"
#include "mac/engine/graph/QRTStage.h"
#include "mac/engine/graph/SectionUnit.h"
#include "mac/engine/graph/UnitFilter.h"
#include "mac/engine/primitives/SignalPrimitives.h"
#include "mac/engine/spatial/ImpulseResponse.h"

using namespace HalvionQRT2;

namespace peers_mac {

constexpr size_t kB = 512;
constexpr size_t kTaps = 96000;

std::vector<float> Noise(size_t n, unsigned seed, float scale = 0.1f) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.0f, scale);
    std::vector<float> x(n);
    for (float& v : x)
        v = d(rng);
    return x;
}

std::vector<float> Response(size_t n) {
    std::vector<float> h = Noise(n, 3, 1.0f);
    for (size_t i = 0; i < n; ++i)
        h[i] *= float(std::exp(-double(i) / (double(n) / 6.0)) * 0.05);
    return h;
}

struct Items {
    std::vector<DeclDataTypeU> v;
    Items& U32(uint32_t x) {
        DeclDataTypeU d{};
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
    Items& Ptr(const void* p) {
        DeclDataTypeU d{};
        d.u64 = 0;
        d.ptr = p;
        v.push_back(d);
        return *this;
    }
};

struct Fir {
    explicit Fir(const std::vector<float>& noise)
        : h(Response(kTaps)), ir(h.size(), h.data(), false), in(noise), out(2 * kB) {
        SignalPrimitives::Initialize();
        Items d;
        d.U32(kQRTDesc_HalvionQRT).Ptr("peers");
        d.U32(kQRTDesc_Stage).Ptr("fwd").U64(0).U32(kQRTDesc_Section).Ptr("fwd").U32(6).U64(0);
        d.U32(kQRTDesc_Unit)
            .Ptr("u")
            .Ptr(nullptr)
            .U64(0)
            .U64(0)
            .U32(0x1008)
            .U32(0x1004)
            .U32(0x1002);
        d.U32(kQRTDesc_Stage)
            .Ptr("conv")
            .U64(0)
            .U32(kQRTDesc_Section)
            .Ptr("fir")
            .U32(eSBP_FIR)
            .U64(0);
        static const char* names[2] = {"u0", "u1"};
        for (int c = 0; c < 2; ++c) {
            d.U32(kQRTDesc_Unit).Ptr(names[c]).Ptr(nullptr).U64(1u << c).U64(1u << c);
            d.U32(kQRTDesc_Filter).Ptr("f").U64(1u << c).U64(1u << c);
            d.U32(kQRTDesc_DataSet).Ptr("d").U64(0).U64(48000).U32(0).Ptr(&ir).U64(sizeof ir);
            d.U32(0x1020).U32(0x1010).U32(0x1008);
        }
        d.U32(0x1004).U32(0x1002);
        d.U32(kQRTDesc_Stage).Ptr("inv").U64(0).U32(kQRTDesc_Section).Ptr("inv").U32(7).U64(0);
        d.U32(kQRTDesc_Unit)
            .Ptr("u")
            .Ptr(nullptr)
            .U64(0)
            .U64(0)
            .U32(0x1008)
            .U32(0x1004)
            .U32(0x1002);
        d.U32(0x1001);
        desc = d.v;
        unsigned long id = 0;
        ok = DescriptorReg(desc.data(), (unsigned long)desc.size(), &id) == 0 &&
             QRTCreate(&engine) == 0 && engine->SetDescriptor(id, nullptr) == 0 &&
             engine->SetBlockSize(kB) == 0 && engine->SetChannels(3, 3) == 0 &&
             engine->SetEnabledStages(7, false) == 0;
    }
    ~Fir() {
        if (engine != nullptr)
            QRTRelease(engine);
    }
    // One 512-frame stereo block, the next of the noise each call.
    void Project() {
        engine->Process(in.data() + at, kB, out.data());
        at += 2 * kB;
        if (at + 2 * kB > in.size())
            at = 0;  // the noise is not a whole number of blocks
        peers::Keep(out.data());
    }

    std::vector<float> h;
    ImpulseResponse ir;
    std::vector<DeclDataTypeU> desc;
    CHalvionQRT* engine = nullptr;
    bool ok = false;
    std::vector<float> in, out;
    size_t at = 0;
};

// Peaking sections at octave spacing from 62.5 Hz, alternately +6 and -6 dB, Q 1.41, 48 kHz.
std::vector<float> EqTaps(int bands) {
    std::vector<float> t;
    for (int i = 0; i < bands; ++i) {
        const double f = 62.5 * std::pow(2.0, i), w = 2 * M_PI * f / 48000.0;
        const double a = std::pow(10.0, (i % 2 ? -6.0 : 6.0) / 40.0);
        const double alpha = std::sin(w) / (2 * 1.41);
        const double taps[6] = {1 + alpha * a, -2 * std::cos(w), 1 - alpha * a,
                                1 + alpha / a, -2 * std::cos(w), 1 - alpha / a};
        for (double v : taps)
            t.push_back(float(v));
    }
    return t;
}

struct Eq {
    static constexpr int kBands = 8;
    explicit Eq(const std::vector<float>& noise) : in(noise), out(2 * kB) {
        const std::vector<float> taps = EqTaps(kBands);
        for (IppsIIRState_32f*& s : mac)
            ippsIIRInitAlloc_BiQuad_32f(&s, taps.data(), kBands, nullptr);
    }
    ~Eq() {
        for (IppsIIRState_32f* s : mac)
            ippsIIRFree_32f(s);
    }
    // One 512-frame stereo block (each channel's 512 samples), the next of the noise each call.
    void Project() {
        for (int c = 0; c < 2; ++c)
            ippsIIR_32f(in.data() + at + c * kB, out.data() + c * kB, int(kB), mac[c]);
        at += 2 * kB;
        if (at + 2 * kB > in.size())
            at = 0;  // the noise is not a whole number of blocks
        peers::Keep(out.data());
    }
    std::vector<float> in, out;
    size_t at = 0;
    IppsIIRState_32f* mac[2] = {nullptr, nullptr};
};

// The equaliser's bands as ffmpeg's filters, in the order of EqTaps.
std::string EqChain(int bands) {
    std::string chain;
    char one[96];
    for (int i = 0; i < bands; ++i) {
        std::snprintf(one, sizeof one, "%sequalizer=f=%g:t=q:w=1.41:g=%d:r=f32", i ? "," : "",
                      62.5 * std::pow(2.0, i), i % 2 ? -6 : 6);
        chain += one;
    }
    return chain;
}

// ffmpeg's arguments up to its filter: one filter thread, the inputs.
std::vector<std::string> FfmpegHead(const std::string& ffmpeg,
                                    const std::vector<std::string>& inputs) {
    std::vector<std::string> a = {ffmpeg, "-hide_banner", "-nostdin", "-filter_threads", "1",
                                  "-filter_complex_threads", "1"};
    for (const std::string& i : inputs) {
        a.push_back("-i");
        a.push_back(i);
    }
    return a;
}

// Floats written as they are to the null output: no conversion after the filter.
void FfmpegTail(std::vector<std::string>& a) {
    a.insert(a.end(), {"-c:a", "pcm_f32le", "-f", "null", "-"});
}

}  // namespace peers_mac

namespace peers {

void AddMacRows(const Options& o, std::vector<Row>& rows) {
    using namespace peers_mac;
    const std::string ffmpeg = ProgramOnPath("ffmpeg");
    const std::string dir = TemporaryFolder();
    const std::string missing = "ffmpeg is not installed (scripts/install-deps installs it)";

    // The FIR: 30 s of stereo noise (1 s in the smoke run); the project's side takes its
    // blocks in turn (planar per block: the layout does not change the work).
    const size_t firSeconds = o.smoke ? 1 : 30;
    const std::vector<float> firNoise = Noise(firSeconds * 48000 * 2, 5);
    auto f = std::make_shared<Fir>(firNoise);
    const char* const partitions[2][2] = {{"mac_fir_96000_taps_b512_vs_ffmpeg_afir_p512",
                                           ":minp=512:maxp=512"},
                                          {"mac_fir_96000_taps_b512_vs_ffmpeg_afir_default", ""}};
    std::vector<std::string> firHead;
    if (!ffmpeg.empty()) {
        WriteFloatWav(dir + "/fir-in.wav", 2, firNoise);
        std::vector<float> ir;
        for (float v : f->h) {
            ir.push_back(v);
            ir.push_back(v);
        }
        WriteFloatWav(dir + "/fir-ir.wav", 2, ir);
        firHead = FfmpegHead(ffmpeg, {dir + "/fir-in.wav", dir + "/fir-ir.wav"});
    }
    for (const auto& p : partitions) {
        Row r;
        r.name = p[0];
        if (ffmpeg.empty()) {
            r.skipped = missing;
        } else if (f->ok) {
            std::vector<std::string> filtered = firHead, baseline = firHead;
            filtered.insert(filtered.end(),
                            {"-filter_complex",
                             std::string("[0:a][1:a]afir=gtype=none") + p[1] + "[out]", "-map",
                             "[out]"});
            baseline.insert(baseline.end(),
                            {"-filter_complex", "[1:a]anullsink;[0:a]anull[out]", "-map", "[out]"});
            FfmpegTail(filtered);
            FfmpegTail(baseline);
            r.project = [f] { f->Project(); };
            r.peer = [filtered] { RunProgram(filtered); };
            r.peerBaseline = [baseline] { RunProgram(baseline); };
            r.peerChildren = true;
            r.projectScale = double(kB) / 48000.0;
            r.peerScale = double(firSeconds);
        }
        rows.push_back(r);
    }

    // The equaliser: 30 s (1 s in the smoke run), its filters being light beside ffmpeg's
    // start-up.
    const size_t eqSeconds = o.smoke ? 1 : 30;
    const std::vector<float> eqNoise = Noise(eqSeconds * 48000 * 2, 9, 0.3f);
    auto e = std::make_shared<Eq>(eqNoise);
    Row b;
    b.name = "mac_eq8_vs_ffmpeg_equalizer8";
    if (ffmpeg.empty()) {
        b.skipped = missing;
    } else {
        WriteFloatWav(dir + "/eq-in.wav", 2, eqNoise);
        std::vector<std::string> filtered = FfmpegHead(ffmpeg, {dir + "/eq-in.wav"});
        std::vector<std::string> baseline = filtered;
        filtered.insert(filtered.end(), {"-af", EqChain(Eq::kBands)});
        baseline.insert(baseline.end(), {"-af", "anull"});
        FfmpegTail(filtered);
        FfmpegTail(baseline);
        b.project = [e] { e->Project(); };
        b.peer = [filtered] { RunProgram(filtered); };
        b.peerBaseline = [baseline] { RunProgram(baseline); };
        b.peerChildren = true;
        b.projectScale = double(kB) / 48000.0;
        b.peerScale = double(eqSeconds);
    }
    rows.push_back(b);
}

}  // namespace peers
