// The Mac engine's long FIR and its equaliser. The FIR: a 96000-sample response on 2 channels
// through the engine at block 512 (forward FFT, FIR, inverse FFT), against a uniformly
// partitioned overlap-save convolution of the same partition size over FFTW, the partitioning
// ffmpeg's afir uses at that latency. The equaliser: its filter path (eight biquad sections per
// channel through the signal primitives, as the block runs them) on 512-frame stereo blocks,
// against the Windows chain's ten-band equaliser on its 128-frame stereo blocks, each per band,
// channel and frame.
#include <fftw3.h>
#include <ipp.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "bench/peers/Peers.h"
#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/virtualizers/stages/GraphicEqualizer.h"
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
    Fir() : h(Response(kTaps)), ir(h.size(), h.data(), false), in(Noise(2 * kB, 5)), out(2 * kB) {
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

        // The FFTW side: P filter spectra, per channel a ring of P input spectra.
        P = (h.size() + kB - 1) / kB;
        time = fftwf_alloc_real(N);
        spec = fftwf_alloc_complex(bins);
        fwd = fftwf_plan_dft_r2c_1d(int(N), time, spec, FFTW_MEASURE);
        inv = fftwf_plan_dft_c2r_1d(int(N), spec, time, FFTW_MEASURE);
        H.resize(P * bins);
        for (size_t p = 0; p < P; ++p) {
            std::memset(time, 0, N * sizeof(float));
            for (size_t i = 0; i < kB && p * kB + i < h.size(); ++i)
                time[i] = h[p * kB + i] / float(N);
            fftwf_execute(fwd);
            std::memcpy(static_cast<void*>(&H[p * bins]), spec, bins * sizeof(fftwf_complex));
        }
        for (Channel& c : ch) {
            c.previous.assign(kB, 0.0f);
            c.X.assign(P * bins, 0.0f);
        }
        acc.resize(bins);
    }
    ~Fir() {
        if (engine != nullptr)
            QRTRelease(engine);
        fftwf_destroy_plan(fwd);
        fftwf_destroy_plan(inv);
        fftwf_free(time);
        fftwf_free(spec);
    }
    void Project() {
        engine->Process(in.data(), kB, out.data());
        peers::Keep(out.data());
    }
    void Peer() {
        for (Channel& c : ch) {
            std::memcpy(time, c.previous.data(), kB * sizeof(float));
            std::memcpy(time + kB, in.data(), kB * sizeof(float));
            std::memcpy(c.previous.data(), in.data(), kB * sizeof(float));
            fftwf_execute(fwd);
            c.newest = (c.newest + P - 1) % P;
            std::memcpy(static_cast<void*>(&c.X[c.newest * bins]), spec,
                        bins * sizeof(fftwf_complex));
            std::fill(acc.begin(), acc.end(), 0.0f);
            for (size_t p = 0; p < P; ++p) {
                const std::complex<float>* x = &c.X[((c.newest + p) % P) * bins];
                const std::complex<float>* f = &H[p * bins];
                for (size_t k = 0; k < bins; ++k)
                    acc[k] += x[k] * f[k];
            }
            std::memcpy(spec, acc.data(), bins * sizeof(fftwf_complex));
            fftwf_execute(inv);
            std::memcpy(out.data(), time + kB, kB * sizeof(float));
            peers::Keep(out.data());
        }
    }

    std::vector<float> h;
    ImpulseResponse ir;
    std::vector<DeclDataTypeU> desc;
    CHalvionQRT* engine = nullptr;
    bool ok = false;
    std::vector<float> in, out;
    static constexpr size_t N = 2 * kB, bins = kB + 1;
    size_t P = 0;
    float* time = nullptr;
    fftwf_complex* spec = nullptr;
    fftwf_plan fwd = nullptr, inv = nullptr;
    std::vector<std::complex<float>> H, acc;
    struct Channel {
        std::vector<float> previous;
        std::vector<std::complex<float>> X;
        size_t newest = 0;
    } ch[2];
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
    static constexpr int kMacBands = 8;
    static constexpr int kWinBlock = 128;
    Eq() : in(Noise(2 * kB, 9, 0.3f)), out(2 * kB) {
        const std::vector<float> taps = EqTaps(kMacBands);
        for (IppsIIRState_32f*& s : mac)
            ippsIIRInitAlloc_BiQuad_32f(&s, taps.data(), kMacBands, nullptr);
        params.reset(new CEffectParamBlock(nullptr));
        params->m_bEqEnable = 1;
        for (int k = 0; k < 10; ++k)
            params->m_aEqNormGain[0][k] = (k % 2 ? -6 : 6) * 65536;
        for (int c = 0; c < 8; ++c) {
            work[c].assign(kWinBlock, 0.0f);
            ptr[c] = work[c].data();
        }
        win.reset(new CGraphicEqualizer);
        win->Init(ptr, 2, params.get(), 48000, 1);
        win->Reset();
    }
    ~Eq() {
        for (IppsIIRState_32f* s : mac)
            ippsIIRFree_32f(s);
    }
    void Project() {
        for (int c = 0; c < 2; ++c)
            ippsIIR_32f(in.data() + c * kB, out.data() + c * kB, int(kB), mac[c]);
        peers::Keep(out.data());
    }
    void Peer() {
        for (int c = 0; c < 2; ++c)
            std::memcpy(ptr[c], in.data() + c * kB, kWinBlock * sizeof(float));
        win->Process(kWinBlock);
        peers::Keep(ptr[0]);
    }
    struct Deleter {
        void operator()(CGraphicEqualizer* p) const { delete p; }
        void operator()(CEffectParamBlock* p) const { delete p; }
    };
    std::vector<float> in, out;
    IppsIIRState_32f* mac[2] = {nullptr, nullptr};
    std::unique_ptr<CEffectParamBlock, Deleter> params;
    std::unique_ptr<CGraphicEqualizer, Deleter> win;
    std::vector<float> work[8];
    float* ptr[8];
};

}  // namespace peers_mac

namespace peers {

void AddMacRows(const Options&, std::vector<Row>& rows) {
    using namespace peers_mac;
    auto f = std::make_shared<Fir>();
    Row a;
    a.name = "mac_fir_96000_taps_b512_vs_fftw_partitioned";
    if (f->ok) {
        a.project = [f] { f->Project(); };
        a.peer = [f] { f->Peer(); };
    }
    rows.push_back(a);
    auto e = std::make_shared<Eq>();
    Row b;
    b.name = "mac_eq8_vs_windows_eq10_per_band_channel";
    b.project = [e] { e->Project(); };
    b.peer = [e] { e->Peer(); };
    b.projectScale = double(Eq::kMacBands) * 2 * double(kB);
    b.peerScale = 10.0 * 2 * Eq::kWinBlock;
    rows.push_back(b);
}

}  // namespace peers
