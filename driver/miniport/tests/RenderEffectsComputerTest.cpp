// Effect settings heard at the headset: a headset whose feature record builds the equaliser and
// the surround-headphone nodes plays through the render path while the settings go in through
// the user-mode kernel-streaming layer.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include <hxportcls.h>
#include <ks.h>
#include <ksmedia.h>

#include "driver/miniport/EffectSettingNode.h"
#include "driver/miniport/tests/support/MiniportComputer.h"
#include "driver/miniport/tests/support/RenderPlayer.h"

namespace render_effects_computer_test {

using RenderEffects = miniport_rig::MiniportComputer;
using miniport_rig::CRig;
constexpr LONG kDb = 0x10000;  // 16.16 dB

WAVEFORMATEX Pcm(WORD channels, ULONG rate) {
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = WORD(channels * 2);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

std::vector<int16_t> Channel(const miniport_rig::SPlayResult& r, ULONG channel) {
    std::vector<int16_t> out;
    const ULONG frame = r.Device.nBlockAlign;
    for (size_t i = 0; frame && i + frame <= r.DeviceBytes.size(); i += frame) {
        int16_t v;
        std::memcpy(&v, r.DeviceBytes.data() + i + 2 * channel, 2);
        out.push_back(v);
    }
    return out;
}

double Rms(const std::vector<int16_t>& s, size_t from, size_t to) {
    double sum = 0;
    to = to < s.size() ? to : s.size();
    for (size_t i = from; i < to; ++i)
        sum += double(s[i]) * s[i];
    return to > from ? std::sqrt(sum / double(to - from)) : 0;
}

// The first sample with sound on.
size_t Onset(const std::vector<int16_t>& s) {
    size_t i = 0;
    while (i < s.size() && std::abs(s[i]) < 64)
        ++i;
    return i;
}

// One click, then silence.
class CClick final : public HxAudioSource {
public:
    void Read(BYTE* data, ULONG bytes) override {
        std::memset(data, 0, bytes);
        if (!m_bDone && bytes >= 4 * 8) {
            auto* s = reinterpret_cast<int16_t*>(data);
            for (int i = 0; i < 8; ++i)
                s[2 * i] = s[2 * i + 1] = 24000;
            m_bDone = true;
        }
    }

private:
    bool m_bDone = false;
};

// The first render filter's effect settings through the KS layer.
class CEffectLink {
public:
    explicit CEffectLink(CRig& rig) : m_Rig(rig) {
        for (const win_computer::SWaveFilter& f : win_computer::WaveFilters())
            for (const GUID& g : f.Categories)
                if (!m_Handle && IsEqualGUID(g, KSCATEGORY_RENDER))
                    m_Rig.Open(f.Link, &m_Handle);
    }
    ~CEffectLink() {
        if (m_Handle)
            m_Rig.Close(m_Handle);
    }
    bool Open() const { return m_Handle != nullptr; }
    NTSTATUS Set(ULONG id, std::vector<LONG> words) {
        return Request(id, KSPROPERTY_TYPE_SET, words.data(), ULONG(words.size() * 4));
    }
    std::vector<LONG> Get(ULONG id, std::vector<LONG> words) {
        const NTSTATUS status =
            Request(id, KSPROPERTY_TYPE_GET, words.data(), ULONG(words.size() * 4));
        return NT_SUCCESS(status) ? words : std::vector<LONG>{};
    }

private:
    NTSTATUS Request(ULONG id, ULONG verb, void* value, ULONG size) {
        CHxKsControl ks(m_Rig.Process(), m_Handle);
        KSPROPERTY p = {};
        p.Set = KSPROPSETID_EffectSettings;
        p.Id = id;
        p.Flags = verb;
        ULONG returned = 0;
        // A setting may re-open the render output, whose stop waits for the bus.
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        miniport_rig::WhileClockRuns(
            [&] { status = ks.KsProperty(&p, sizeof p, value, size, &returned); });
        return status;
    }
    CRig& m_Rig;
    HANDLE m_Handle = nullptr;
};

miniport_rig::SPlayResult PlayTone(CRig& rig, double hz, ULONG ms) {
    HxSineSource tone(hz, 0.25, 48000, 2);
    return miniport_rig::PlayThroughPinZero(rig, Pcm(2, 48000), {&tone}, ms);
}

// Raising the equaliser band that holds the tone raises the tone at the headset by what the
// equaliser's response gives there (band 5 peaks near 905 Hz: +6 dB set, above +3 dB heard).
TEST_F(RenderEffects, TheEqualiserRaisesItsBandAtTheHeadset) {
    ASSERT_NE(rig.Plug("quirk-q5"), 0u);
    const auto flat = PlayTone(rig, 905, 400);
    ASSERT_EQ(flat.Status, STATUS_SUCCESS);
    {
        CEffectLink link(rig);
        ASSERT_TRUE(link.Open());
        ASSERT_EQ(link.Set(kNodeEqualizer, {10, 1}), STATUS_SUCCESS);
        ASSERT_EQ(link.Set(kNodeEqualizer, {5, 6 * kDb}), STATUS_SUCCESS);
    }
    const auto raised = PlayTone(rig, 905, 400);
    ASSERT_EQ(raised.Status, STATUS_SUCCESS);
    const auto a = Channel(flat, 0), b = Channel(raised, 0);
    const size_t from = Onset(a) + flat.Device.nSamplesPerSec / 10;
    const double gain = 20 * std::log10(Rms(b, from, b.size() - 64) / Rms(a, from, a.size() - 64));
    EXPECT_GT(gain, 3.0);
    EXPECT_LT(gain, 6.5);
}

// The surround-headphone effect makes the two ears differ for a sound that was the same on both.
TEST_F(RenderEffects, TheSfxEffectChangesLeftAndRight) {
    ASSERT_NE(rig.Plug("quirk-q5"), 0u);
    const auto plain = PlayTone(rig, 440, 300);
    const auto l0 = Channel(plain, 0), r0 = Channel(plain, 1);
    ASSERT_EQ(l0, r0);
    {
        CEffectLink link(rig);
        ASSERT_EQ(link.Set(kNodeSfx, {1, 1, 1, 1}), STATUS_SUCCESS);
        EXPECT_EQ(link.Get(kNodeSfx, {0, 0, 0, 0}), (std::vector<LONG>{1, 1, 1, 1}));
    }
    const auto sfx = PlayTone(rig, 440, 300);
    const auto l1 = Channel(sfx, 0), r1 = Channel(sfx, 1);
    ASSERT_EQ(l1.size(), r1.size());
    EXPECT_NE(l1, r1);
    EXPECT_NE(l1, l0);
}

// The global reverb gives a click a decaying tail.
TEST_F(RenderEffects, TheGlobalReverbGivesAClickATail) {
    ASSERT_NE(rig.Plug("quirk-q5"), 0u);
    auto play = [&] {
        CClick click;
        return miniport_rig::PlayThroughPinZero(rig, Pcm(2, 48000), {&click}, 600);
    };
    const auto dry = play();
    {
        CEffectLink link(rig);
        ASSERT_EQ(link.Set(4, {0x105, 2}), STATUS_SUCCESS);
    }
    const auto wet = play();
    const auto d = Channel(dry, 0), w = Channel(wet, 0);
    const size_t onset = Onset(w);
    ASSERT_LT(onset, w.size());
    const ULONG rate = wet.Device.nSamplesPerSec;
    const double early = Rms(w, onset + rate / 20, onset + rate / 5);
    const double late = Rms(w, onset + rate / 5, onset + rate * 2 / 5);
    EXPECT_GT(early, 4 * Rms(d, onset + rate / 20, onset + rate / 5) + 1);
    EXPECT_GT(early, late);  // it decays
}

// The catalogue's headsets have no serial number: the settings stay with the port. Plugged
// back into the port it left, the headset finds what was set; on another port it is a new
// device with the defaults, and back on its first port it finds its settings again.
TEST_F(RenderEffects, SettingsComeBackWhenTheHeadsetIsPluggedBackIntoItsPort) {
    const struct {
        ULONG id;
        std::vector<LONG> set, request, value, defaults;
    } settings[] = {
        {kNodeSfx, {1, 1, 1, 1}, {0, 0, 0, 0}, {1, 1, 1, 1}, {0, 0, 1, 1}},
        {kNodeEqualizer, {10, 1}, {LONG(0x8000000A), 0}, {10, 1}, {10, 0}},
        {kNodeEqualizer, {5, 6 * kDb}, {LONG(0x80000005), 0}, {5, 6 * kDb}, {5, 0}},
        {4, {0x105, 2}, {0, 0}, {0x105, 2}, {28, 0}},  // the old protocol's answer by default
    };
    auto readBack = [&](bool set) {
        std::vector<std::vector<LONG>> values;
        CEffectLink link(rig);
        EXPECT_TRUE(link.Open());
        for (const auto& s : settings) {
            if (set) {
                EXPECT_EQ(link.Set(s.id, s.set), STATUS_SUCCESS) << s.id;
            }
            // An armed request (bit 31) names the item the next GET answers.
            if (s.request[0] < 0) {
                EXPECT_EQ(link.Set(s.id, s.request), STATUS_SUCCESS) << s.id;
            }
            values.push_back(link.Get(s.id, std::vector<LONG>(s.request.size(), 0)));
        }
        return values;
    };
    auto expect = [&](const std::vector<std::vector<LONG>>& got, bool stored) {
        ASSERT_EQ(got.size(), std::size(settings));
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], stored ? settings[i].value : settings[i].defaults)
                << "setting " << i << (stored ? " stored" : " default");
    };
    ULONG port = rig.Plug("quirk-q5");
    ASSERT_NE(port, 0u);
    expect(readBack(true), true);
    rig.Unplug(port);
    const ULONG first = port;
    port = rig.Plug("quirk-q5");
    ASSERT_EQ(port, first);
    expect(readBack(false), true);
    rig.Unplug(port);
    port = rig.Plug("quirk-q5", first + 1);
    ASSERT_EQ(port, first + 1);
    expect(readBack(false), false);
    rig.Unplug(port);
    ASSERT_EQ(rig.Plug("quirk-q5", first), first);
    expect(readBack(false), true);
    rig.Unplug(first);
}

}  // namespace render_effects_computer_test
