// Key shift at every shift from -12 to +12 semitones against SoundTouch with its defaults, both
// on one second of a music-like stereo signal at 44.1 kHz in the chain's 128-frame blocks, ours
// set up as the chain sets it up (block 140, wide lag range) and working in place on planar
// samples at full scale 32768; SoundTouch's adapter interleaves and scales, as it would have to
// in the chain.
#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <wdm.h>

#include "bench/peers/Peers.h"
#include "driver/fx/virtualizers/stages/KeyShift.h"

namespace peers_keyshift {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr size_t kBlock = 128;
constexpr size_t kFrames = size_t(kRate) / kBlock * kBlock;
constexpr float kFullScale = 32768.0f;

// Notes with harmonics under a slow envelope, and a little noise.
std::vector<std::vector<float>> Music() {
    std::vector<std::vector<float>> x(kChannels, std::vector<float>(kFrames));
    unsigned seed = 7;
    const double notes[] = {220.0, 277.18, 329.63, 440.0, 392.0, 293.66};
    for (size_t i = 0; i < kFrames; ++i) {
        const double t = double(i) / kRate;
        const double f = notes[size_t(t * 6) % 6];
        const double env = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t);
        double v = 0;
        for (int h = 1; h <= 6; ++h)
            v += std::sin(2 * M_PI * f * h * t) / h;
        seed = seed * 1664525u + 1013904223u;
        const double noise = double(seed >> 8) / double(1 << 24) - 0.5;
        for (int c = 0; c < kChannels; ++c)
            x[size_t(c)][i] = float(kFullScale * (0.25 * env * v + 0.02 * noise) * (1 - 0.2 * c));
    }
    return x;
}

struct Pair {
    explicit Pair(int semitones)
        : ks(new CKeyShift(nullptr)), work(kChannels, std::vector<float>(kBlock)) {
        ok = ks != nullptr && ks->Setup(kChannels, 140, 1) == 1;
        if (ok)
            ks->SetKeyShiftLevel(semitones);
        st.setSampleRate(kRate);
        st.setChannels(kChannels);
        st.setPitchSemiTones(double(semitones));
        inter.resize(kBlock * kChannels);
        back.resize(16384 * kChannels);
    }
    ~Pair() {
        if (ks) {
            ks->FreeBuffer();
            delete ks;
        }
    }
    void Project(const std::vector<std::vector<float>>& x) {
        float* ch[kChannels] = {work[0].data(), work[1].data()};
        for (size_t at = 0; at < kFrames; at += kBlock) {
            for (int c = 0; c < kChannels; ++c)
                std::copy_n(x[size_t(c)].begin() + long(at), kBlock, work[size_t(c)].begin());
            ks->Process(ch, ULONG(kBlock));
            peers::Keep(ch[0]);
        }
    }
    void Peer(const std::vector<std::vector<float>>& x) {
        for (size_t at = 0; at < kFrames; at += kBlock) {
            for (size_t i = 0; i < kBlock; ++i)
                for (int c = 0; c < kChannels; ++c)
                    inter[i * kChannels + size_t(c)] = x[size_t(c)][at + i] * (1.0f / kFullScale);
            st.putSamples(inter.data(), unsigned(kBlock));
            const size_t n = st.receiveSamples(back.data(), unsigned(back.size() / kChannels));
            for (size_t i = 0; i < n; ++i)
                for (int c = 0; c < kChannels; ++c)
                    work[size_t(c)][i % kBlock] = back[i * kChannels + size_t(c)] * kFullScale;
            peers::Keep(work[0].data());
        }
    }
    CKeyShift* ks;
    bool ok = false;
    soundtouch::SoundTouch st;
    std::vector<std::vector<float>> work;
    std::vector<float> inter, back;
};

}  // namespace peers_keyshift

namespace peers {

void AddKeyShiftRows(const Options&, std::vector<Row>& rows) {
    using namespace peers_keyshift;
    auto x = std::make_shared<const std::vector<std::vector<float>>>(Music());
    for (int s = -12; s <= 12; ++s) {
        if (s == 0)
            continue;
        auto p = std::make_shared<Pair>(s);
        Row r;
        r.name = "keyshift_" + std::string(s > 0 ? "+" : "") + std::to_string(s) + "_vs_soundtouch";
        r.target = 0.6;
        if (p->ok) {
            r.project = [p, x] { p->Project(*x); };
            r.peer = [p, x] { p->Peer(*x); };
        }
        rows.push_back(r);
    }
}

}  // namespace peers
