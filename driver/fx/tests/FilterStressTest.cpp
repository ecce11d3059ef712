// The whole filter under load: one thread renders as the pipe's callback does (DISPATCH_LEVEL,
// a stream playing) while the configuration path changes every setting in a fixed random order
// and opens, closes and rebuilds the stream manager. The device must only ever receive finite
// samples, and the verifier's checks (pool, IRQL, waits at DISPATCH_LEVEL) must hold.
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <wdk/ke.h>

#include "driver/fx/interfaces/EffectInterfaces.h"
#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/interfaces/I3dl2Records.h"
#include "driver/fx/graph/Voice.h"
#include "driver/fx/context/WdmDriverContext.h"
#include "driver/fx/engines/positional/Ds3dRecords.h"
#include "driver/fx/graph/EaxPropertySet.h"
#include "driver/fx/engines/reverb/EaxRecords.h"
#include "driver/fx/tests/PlayingFilterHost.h"
#include "driver/fx/tests/TestFilterHost.h"

namespace filter_stress_test {

// An endless tone for a voice: 16-bit frames of `channels` channels.
class CToneSource : public IStreamDataSource {
public:
    explicit CToneSource(ULONG channels) : m_nChannels(channels) {}
    virtual ~CToneSource() = default;

    // Hands out no interface, but clears the out pointer first, so a caller that ignores the
    // result holds null and not a stale pointer.
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constant because the sources are locals of Run: their scope ends their life,
    // not a count. Run must therefore release the streams that read from them before it returns.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT AttachControl(IUnknown*) override { return S_OK; }

    // Writes interleaved frames, so destination must have room for frames * m_nChannels samples.
    // m_nAt advances with f and is kept between calls, which makes the tone run on without a jump
    // from one request to the next.
    void ReadFrames(PVOID destination, ULONG frames) override {
        SHORT* out = static_cast<SHORT*>(destination);
        for (ULONG f = 0; f < frames; ++f, ++m_nAt) {
            // A loud, slowly gliding tone keeps every stage busy.
            const SHORT v = SHORT(20000.0 * std::sin(0.05 * double(m_nAt % 100000) +
                                                     1e-6 * double(m_nAt % 100000) * m_nAt));
            // Odd channels get the inverted sample, so a stereo pair is in antiphase: v = 20000 is
            // written as 20000, -20000. The peak of 20000 leaves room for the negation within a
            // SHORT.
            for (ULONG c = 0; c < m_nChannels; ++c) {
                out[f * m_nChannels + c] = c & 1 ? SHORT(-v) : v;
            }
        }
    }

private:
    ULONG m_nChannels;
    // Frames produced so far. Both terms of the phase carry a factor m_nAt % 100000, so the phase
    // is back at 0 at frame 100000, while the unreduced factor makes the glide differ from one lap
    // to the next.
    ULONG m_nAt = 0;
};

WAVEFORMATEX Pcm16(ULONG channels, ULONG rate) {
    WAVEFORMATEX f = {};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = WORD(channels);
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = WORD(channels * 2);
    // Needs nBlockAlign from the line above: two channels at 48000 Hz give 4 bytes a frame and
    // 192000 bytes a second.
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

template <class I>
I* Query(IUnknown* object, REFIID iid) {
    void* p = nullptr;
    EXPECT_EQ(object->QueryInterface(iid, &p), S_OK);
    return static_cast<I*>(p);
}

// The changes index this array and kRates with pick(9), so both must keep nine entries or the
// literals must change with them; a shorter array would be read past its end.
constexpr ULONG kSpeakerCodes[] = {1, 2, 3, 4, 5, 6, 7, 19, 20};
// 44100 and 48000 are listed twice, so each is drawn in two cases of nine and the other rates in
// one.
constexpr ULONG kRates[] = {44100, 48000, 44100, 48000, 96000, 192000, 88200, 176400, 8000};

// Owns the host and one filter reference for a single test. SetUp ties the two together in both
// directions, Run does the work, and TearDown takes them apart in the reverse order of their
// making.
class FilterStressTest : public testing::Test {
protected:
    void SetUp() override {
        host = new CPlayingFilterHost(&tally);
        ASSERT_EQ(CreateWdmDriverContext(&filter, host, nullptr), S_OK);
        // The same object as filter, seen through its concrete class, which Run needs for
        // IsStreamManagerOpen. It holds no reference of its own and must not be used after filter
        // is released.
        context = static_cast<CWdmDriverContext*>(filter);
        // The filter is created with the host, so the host can learn of the filter only
        // afterwards.
        host->SetFilter(context);
        ASSERT_EQ(filter->Initialize(65, 65, 0, 0, -1, 1, 0, 192000, 192000, 30), S_OK);
        ASSERT_EQ(filter->SetMixChannels(8), S_OK);
    }
    void TearDown() override {
        // gtest calls TearDown even when an assertion in SetUp failed, so filter may still be
        // null. It is released before the host is deleted because it was created with a pointer to
        // that host.
        if (filter) {
            filter->Release();
        }
        delete host;
    }

    void Run(bool threaded, bool withReverb);

    // Counters handed to the host in SetUp. As a member of the fixture it outlives the host, which
    // TearDown deletes.
    DeviceTally tally;
    CPlayingFilterHost* host = nullptr;
    IEffectFilter* filter = nullptr;
    CWdmDriverContext* context = nullptr;
};

// The run, with the render passes on their own thread or, to tell a race from a plain fault,
// one pass after each change on the configuration thread; with or without the changes that
// make and drive the global reverb.
void FilterStressTest::Run(bool threaded, bool withReverb) {
    // The number of changes in one run. The step's index is also added to kSeed to seed that
    // step's values.
    constexpr int kOperations = 400;

    IStreamGraph* graph = Query<IStreamGraph>(filter, IID_IStreamGraph);
    IGlobalReverb* reverb = Query<IGlobalReverb>(filter, IID_IGlobalReverb);
    IFilterOption* option = Query<IFilterOption>(filter, IID_IFilterOption);
    ISpeakerPlacement* placement = Query<ISpeakerPlacement>(filter, IID_ISpeakerPlacement);
    IEqualizer* eq = Query<IEqualizer>(filter, IID_IEqualizer);
    IKaraoke* karaoke = Query<IKaraoke>(filter, IID_IKaraoke);
    IProLogicIIx* pl2 = Query<IProLogicIIx>(filter, IID_IProLogicIIx);
    IDolbyHeadphone* dh = Query<IDolbyHeadphone>(filter, IID_IDolbyHeadphone);
    IDolbyHeadphoneV2* dh2 = Query<IDolbyHeadphoneV2>(filter, IID_IDolbyHeadphoneV2);
    IDolbySpeakerVirtualizer* dsv =
        Query<IDolbySpeakerVirtualizer>(filter, IID_IDolbySpeakerVirtualizer);
    INeoPc* neo = Query<INeoPc>(filter, IID_INeoPc);
    IVirtualSpeaker* vspk = Query<IVirtualSpeaker>(filter, IID_IVirtualSpeaker);
    ISmartVolume* smart = Query<ISmartVolume>(filter, IID_ISmartVolume);
    IGxEffect* gx = Query<IGxEffect>(filter, IID_IGxEffect);
    IEnhancementEffects* enh = Query<IEnhancementEffects>(filter, IID_IEnhancementEffects);
    IVirtualSurroundHp* vshp = Query<IVirtualSurroundHp>(filter, IID_IVirtualSurroundHp);
    IVirtualSurroundSpk* vsspk = Query<IVirtualSurroundSpk>(filter, IID_IVirtualSurroundSpk);
    IFilterOutputOptions* outopt = Query<IFilterOutputOptions>(filter, IID_IFilterOutputOptions);
    ISfxEffect* sfx = Query<ISfxEffect>(filter, IID_ISfxEffect);
    // The array holds each pointer as IUnknown*, so one loop can check them all and another at the
    // end of Run can give back the references Query took. An interface added above belongs in here
    // too.
    IUnknown* all[] = {graph, reverb, option, placement, eq,  karaoke, pl2,   dh,     dh2, dsv,
                       neo,   vspk,   smart,  gx,        enh, vshp,    vsspk, outopt, sfx};
    for (IUnknown* i : all) {
        ASSERT_NE(i, nullptr);
    }

    ASSERT_EQ(filter->SetOutputSampleFormat(5), S_OK);
    ASSERT_EQ(filter->OpenStreamManager(48000, 1, 0), S_OK);

    // The stream that plays throughout, and a 3D voice whose property sets the run drives.
    CToneSource stereoTone(2), monoTone(1);
    // The 3D voice's 22050 Hz is none of the rates in kRates, so its rate differs from the
    // device's whatever the run selects.
    const WAVEFORMATEX stereo = Pcm16(2, 48000), mono = Pcm16(1, 22050);
    IUnknown* music = nullptr;
    IUnknown* voice3d = nullptr;
    ASSERT_EQ(filter->CreateStream(&music, &stereoTone, &stereo, 0, 0, nullptr), S_OK);
    // The fourth argument is what sets this voice apart from the music stream: 1 asks for a 3D
    // voice, 0 for a plain one.
    ASSERT_EQ(filter->CreateStream(&voice3d, &monoTone, &mono, 1, 0, nullptr), S_OK);
    // These casts take no reference, so only music and voice3d are released at the end, and the
    // control pointers are valid just as long as those are.
    IVoiceControl* musicControl = static_cast<IVoiceControl*>(music);
    IVoiceControl* control3d = static_cast<IVoiceControl*>(voice3d);
    ASSERT_EQ(musicControl->Play(), S_OK);
    ASSERT_EQ(control3d->Play(), S_OK);
    IDsDriverPropertySet* props = Query<IDsDriverPropertySet>(voice3d, IID_IDsDriverPropertySet);
    ASSERT_NE(props, nullptr);
    // Voices that come and go with the run (stream-list edits).
    CToneSource extraTone(2);
    // Holds one reference to each extra voice. They all read from the one extraTone, so each
    // voice's request moves the tone on for the others.
    std::vector<IUnknown*> extras;

    constexpr ULONG kSeed = 20261215;
    // Two generators with separate jobs: order chooses which change comes next and rng supplies
    // its values. Reseeding rng at each step, or drawing more values in one change, therefore
    // leaves the sequence of changes as it was.
    std::mt19937 order(kSeed), rng(kSeed);
    // Yields 0 to n - 1. n must not be 0, as the modulo would divide by zero.
    auto pick = [&](ULONG n) { return ULONG(rng() % n); };
    // Moves in 10000 equal steps with both ends included: for real(-3, 3) a draw of 0 gives -3,
    // 5000 gives 0 and 10000 gives 3.
    auto real = [&](float lo, float hi) {
        return lo + (hi - lo) * float(rng() % 10001) / 10000.0f;
    };
    // The result of Set is ignored, so a property set may refuse a value without failing the run.
    // The data need only live for the call, which setLong and setFloat rely on when they pass the
    // address of a parameter.
    auto setProp = [&](const GUID& set, ULONG id, const void* data, ULONG bytes, ULONG instance) {
        DSPROPERTY p = {set, id, 0, instance};
        props->Set(&p, nullptr, 0, const_cast<void*>(data), bytes);
    };
    // bytes must not exceed the 128 of the local buffer; the one caller asks for 56. The data read
    // is dropped, as only the reading itself is exercised.
    auto getProp = [&](const GUID& set, ULONG id, ULONG bytes) {
        BYTE buffer[128] = {};
        ULONG returned = 0;
        DSPROPERTY p = {set, id, 0, 1};
        props->Get(&p, nullptr, 0, buffer, bytes, &returned);
    };
    auto setLong = [&](const GUID& set, ULONG id, LONG v, ULONG instance = 1) {
        setProp(set, id, &v, 4, instance);
    };
    auto setFloat = [&](const GUID& set, ULONG id, float v, ULONG instance = 1) {
        setProp(set, id, &v, 4, instance);
    };

    using Op = std::function<void()>;
    // Each entry is one change, chosen by its position. Adding, removing or moving an entry alters
    // which changes the fixed seed selects, and so the whole run. The lambdas capture Run's locals
    // by reference and are called only from its loop.
    const std::vector<Op> ops = {
        // Graph changes: speaker configuration, rate, format, open, close and rebuild.
        [&] { filter->SetOutputFormat(kSpeakerCodes[pick(9)]); },
        [&] { filter->SetOutputFormatAndRate(kSpeakerCodes[pick(9)], kRates[pick(9)]); },
        [&] { filter->SetOutputSampleFormat(pick(3) ? 5 : pick(5)); },
        [&] { filter->CloseStreamManager(); },
        [&] { filter->OpenStreamManager(kRates[pick(9)], kSpeakerCodes[pick(9)], 0); },
        [&] { filter->OpenStreamManagerAgain(48000, kSpeakerCodes[pick(9)], 0); },
        [&] { filter->SetHighRateSwitch(pick(2)); },
        [&] { filter->EnableDither(pick(2)); },
        [&] {
            // The mix width is changed only while the stream manager is closed, so otherwise this
            // change does nothing. The check can't go stale before the call, because the
            // configuration thread that runs it is also the one that opens and closes.
            if (!context->IsStreamManagerOpen()) {
                filter->SetMixChannels(pick(4) ? 8 : 6);
            }
        },
        // The filter's own words.
        [&] {
            LONG levels[8];
            for (LONG& l : levels) {
                // Gives -18 to just under +6 in units of 1/65536. The draw is cast to LONG first
                // so that the subtraction is signed; as ULONG it would wrap for draws below 18 <<
                // 16.
                l = LONG(pick(24 << 16)) - (18 << 16);
            }
            filter->SetChannelLevels(levels);
        },
        [&] {
            // Shuffling the identity keeps the map a permutation, so no channel is doubled or
            // lost.
            ULONG map[8] = {0, 1, 2, 3, 4, 5, 6, 7};
            std::shuffle(map, map + 8, rng);
            filter->SetChannelMap(map);
        },
        [&] { filter->SetVSpeakerLevel(LONG(pick(101))); },
        [&] { filter->SetEnvironment(pick(2)); },
        [&] {
            // Braced initialisers are evaluated from left to right, so the three draws reach their
            // elements in a fixed order.
            const LONG triple[3] = {LONG(pick(2)), LONG(pick(15)), LONG(pick(8))};
            filter->SetEnvironmentTriple(triple);
        },
        [&] { filter->SetChainOption(pick(3)); },
        [&] { filter->EnableLevelMeter(pick(2)); },
        [&] {
            LONG peaks[10];
            filter->GetPeakLevels(peaks);
            // The count passed below is 2, 4, 6 or 8, so eight entries are enough for each draw.
            SHORT levels[8];
            filter->GetChannelLevels(levels, 2 + 2 * pick(4));
        },
        [&] { filter->SetLfeMute(pick(2)); },
        [&] { filter->SetVSpeakerBypass(pick(2)); },
        [&] { filter->SetProLogicGainOption(pick(2)); },
        [&] { filter->SetUpmixOption(pick(2)); },
        [&] {
            // The values 0, 1 and 9 each come up in about a third of the draws: one in three is 0,
            // and the rest are split evenly.
            filter->EnableUpmix(pick(3) == 0 ? 0 : pick(2) ? 1 : 9);
        },
        [&] { filter->Set3dSourceFactor(real(0.0f, 4.0f)); },
        [&] { filter->SetLevelCeilingDb(LONG(pick(30 << 16)) - (20 << 16)); },
        // The effect interfaces.
        [&] {
            // These words get full 32-bit draws with no range applied, so the setters meet
            // arbitrary combinations of bits.
            graph->SetGraphWord0(rng());
            graph->SetGraphWord1(rng());
            graph->SetGraphWord2(rng());
            option->SetFilterOption(rng());
            outopt->SetOutputOption1(rng());
            outopt->SetOutputOption2(rng());
        },
        [&] { reverb->SetGlobalReverbPair(LONG(rng()), LONG(rng())); },
        [&] { placement->SetPlacementMode(pick(2)); },
        [&] { placement->SetSpeakerPosition(pick(9), real(-3, 3), real(-3, 3), real(-3, 3)); },
        [&] { placement->SetReferenceDistance(real(0.1f, 3.0f)); },
        [&] {
            LONG gain;
            placement->GetSpeakerGain(pick(8), &gain);
        },
        [&] { eq->EnableEq(pick(2)); },
        [&] { eq->SetBandGain(pick(10), LONG(pick(24 << 16)) - (12 << 16)); },
        [&] { eq->SetChannelBandGain(pick(8), pick(10), LONG(pick(24 << 16)) - (12 << 16)); },
        [&] { karaoke->EnableKaraoke(pick(2)); },
        [&] { karaoke->EnableKeyShift(pick(2)); },
        [&] { karaoke->SetKeyShiftLevel(LONG(pick(25)) - 12); },
        [&] { karaoke->EnableVocalFading(pick(2)); },
        [&] { karaoke->SetVocalFadingLevel(LONG(pick(101))); },
        [&] {
            // The getter writes over the same array, so its five words must stay writable and long
            // enough for both calls.
            ULONG words[5] = {pick(2), 2 + pick(2), pick(8), pick(8), pick(2)};
            pl2->SetProLogicParams(words);
            pl2->GetProLogicParams(words);
        },
        [&] { dh->EnableDolbyHeadphone(pick(2)); },
        [&] { dh->SetDolbyHeadphoneRoom(pick(5)); },
        [&] { dh2->EnableDolbyHeadphoneV2(pick(2)); },
        [&] { dsv->EnableDolbySpeaker(pick(2)); },
        [&] { dsv->SetDolbySpeakerRoom(pick(6)); },
        [&] {
            const NeoParams p = {LONG(pick(2)), LONG(1 + pick(3)), real(0, 1), LONG(pick(15))};
            neo->SetNeoParams(&p);
            neo->SetNeoExtra(LONG(pick(3)));
        },
        [&] { vspk->SetVSpeakerMode(pick(3), pick(4)); },
        [&] { vspk->SetVSpeakerLevel(LONG(pick(101))); },
        [&] { vspk->SetVSpeakerGain(real(-12, 12)); },
        [&] { vspk->SetVSpeakerHead(pick(8), LONG(pick(3))); },
        [&] { vspk->SetVSpeakerDistance(LONG(pick(10))); },
        [&] { vspk->SetVSpeakerPosition(pick(8), real(-180, 180), real(-90, 90)); },
        [&] { vspk->SetVSpeakerDelays(LONG(pick(21)), LONG(pick(21)), LONG(pick(21))); },
        [&] { smart->SetSmartVolume(rng()); },
        [&] { smart->SetSmartVolumeWordB(pick(4)); },
        [&] { gx->Set3dSourceFactor(real(0, 2)); },
        [&] {
            gx->Set3dSourceWord1(LONG(pick(2)));
            gx->Set3dSourceWord2(LONG(pick(2)));
            gx->Set3dSourceWord3(LONG(pick(4000)));
            gx->Set3dSourceWord4(LONG(pick(180)));
            gx->Set3dSourceWord5(LONG(pick(360)));
        },
        [&] { enh->EnableVoiceClarity(pick(2)); },
        [&] {
            enh->SetVoiceClarityA(LONG(pick(11)));
            enh->SetVoiceClarityB(LONG(pick(11)));
        },
        [&] { enh->EnableVirtualBass(pick(2)); },
        [&] {
            enh->SetVirtualBassMode(LONG(pick(3)));
            enh->SetVirtualBassA(LONG(pick(11)));
            enh->SetVirtualBassB(LONG(pick(11)));
        },
        [&] { enh->EnableAudioBrilliant(pick(2)); },
        [&] { enh->SetAudioBrilliant(LONG(pick(11))); },
        [&] { enh->EnableAdaptiveVolume(pick(2)); },
        [&] {
            enh->SetAdaptiveVolumeA(LONG(pick(201)));
            enh->SetAdaptiveVolumeB(LONG(pick(11)));
        },
        [&] { vshp->EnableVirtualSurroundHp(pick(2)); },
        [&] {
            vshp->SetHpWordA(LONG(pick(4)));
            vshp->SetHpFloatA(real(0, 1));
            vshp->SetHpWordB(LONG(pick(4)));
            vshp->SetHpFloatB(real(0, 1));
        },
        [&] { vsspk->EnableVirtualSurroundSpk(pick(2)); },
        [&] {
            vsspk->SetSpkFloatC(real(0, 10));
            vsspk->SetSpkWordA(LONG(pick(4)));
            vsspk->SetSpkFloatA(real(0, 1));
            vsspk->SetSpkWordB(LONG(pick(4)));
            vsspk->SetSpkFloatB(real(0, 1));
        },
        [&] { sfx->EnableSfx(pick(3) ? 1 : 0); },
        [&] { sfx->SetSFXMode(pick(2)); },
        [&] {
            sfx->SetSFXSpkRoom(pick(4));
            sfx->SetSFXHpRoom(pick(3));
        },
        [&] {
            sfx->SetSfxOptionA(pick(2));
            sfx->SetSfxOptionB(pick(2));
            sfx->SetSfxOptionC(pick(5));
            sfx->SetSfxOptionD(pick(4));
            sfx->SetSfxLevel(real(0, 6.02f));
        },
        // The 3D voice's property sets: listeners, its 3D buffer, EAX 1.0 and 2.0 (which switch
        // the global reverb mode), the speaker configuration and the voice manager.
        [&] { setLong(DSPROPSETID_Voice3DListener, 8, LONG(pick(2)), 1 + pick(3)); },
        [&] {
            // The 12 bytes passed below are these three floats. The instance is 1 to 3, so the
            // change isn't tied to a single listener.
            const float pos[3] = {real(-5, 5), real(-5, 5), real(-5, 5)};
            setProp(DSPROPSETID_Voice3DListener, 1, pos, 12, 1 + pick(3));
        },
        [&] { setFloat(DSPROPSETID_Voice3DListener, 5, real(0, 10), 1 + pick(3)); },
        [&] {
            const float pos[3] = {real(-10, 10), real(-10, 10), real(-10, 10)};
            setProp(DSPROPSETID_Voice3DBuffer, 1, pos, 12, 1 + pick(3));
        },
        [&] { setLong(DSPROPSETID_Voice3DBuffer, 8, LONG(pick(3))); },
        [&] { setFloat(DSPROPSETID_Voice3DBuffer, 6, real(0.1f, 5)); },
        [&] { setLong(DSPROPSETID_DirectSoundSpeakerConfig, 0, LONG(kSpeakerCodes[pick(9)])); },
        [&] { setLong(DSPROPSETID_VoiceManager, 0, LONG(pick(4))); },
        // Voices that come and go, and the playing ones stopped and started.
        [&] {
            IUnknown* v = nullptr;
            const WAVEFORMATEX f = Pcm16(2, pick(2) ? 44100 : 48000);
            // At most four extras exist at once. With four present the condition stops at the
            // size, so no stream is created and no further value drawn. A refused creation simply
            // adds nothing.
            if (extras.size() < 4 &&
                SUCCEEDED(filter->CreateStream(&v, &extraTone, &f, pick(2), 0, nullptr)) && v) {
                static_cast<IVoiceControl*>(v)->Play();
                extras.push_back(v);
            }
        },
        [&] {
            if (!extras.empty()) {
                // The check for an empty list also keeps pick from being called with 0. The voice
                // is released without a Stop, so it goes while it is still set to play.
                const size_t i = pick(ULONG(extras.size()));
                extras[i]->Release();
                extras.erase(extras.begin() + i);
            }
        },
        [&] {
            // Play follows Stop at once, so the voice is running again when the change ends and
            // later passes still have it to render.
            control3d->Stop();
            control3d->Play();
            control3d->SetVolume(pick(65536), pick(65536));
            // Sets 40000 to 55999 Hz, a span around the 48000 Hz the music stream was created
            // with.
            musicControl->SetFrequency(40000 + pick(16000));
        },
    };
    // The global reverb: its 2D record, and the EAX sets that switch its mode.
    const std::vector<Op> reverbOps = {
        [&] {
            // Starts from the default record so that only the two fields set below vary and the
            // others keep valid values. lRoom falls between -2999 and 0; the cast before the minus
            // makes it a signed negation.
            I3dl2ListenerRecord r = kI3dl2DefaultListener;
            r.lRoom = -LONG(pick(3000));
            r.flDecayTime = real(0.1f, 8.0f);
            reverb->SetGlobalReverb(&r, pick(4));
        },
        [&] { setLong(DSPROPSETID_EAX20_ListenerProperties, 11, LONG(pick(26))); },
        [&] { setLong(DSPROPSETID_EAX20_ListenerProperties, 2, -LONG(pick(5000))); },
        [&] { setFloat(DSPROPSETID_EAX20_ListenerProperties, 5, real(0.1f, 20)); },
        [&] { getProp(DSPROPSETID_EAX20_ListenerProperties, 1, 56); },
        [&] { setLong(DSPROPSETID_EAX20_BufferProperties, 2, -LONG(pick(3000))); },
        [&] { setLong(DSPROPSETID_EAX20_BufferProperties, 4, -LONG(pick(3000))); },
        [&] { setLong(DSPROPSETID_EAX_ReverbProperties, 1, LONG(pick(26))); },
        [&] { setFloat(DSPROPSETID_EAXBUFFER_ReverbProperties, 0, real(0, 1)); },
    };

    // One pass per request of the pipe, at DISPATCH_LEVEL.
    std::atomic<bool> stop{false};
    // Counts finished passes. It is how the configuration thread learns that rendering has moved
    // on.
    std::atomic<ULONG> passes{0};
    auto renderOnce = [&] {
        KIRQL old;
        // The level in force before is saved here and must be the one handed to KeLowerIrql, so
        // that the thread leaves the pass as it entered it.
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        filter->Render();
        KeLowerIrql(old);
        // Counted after the level is lowered, so a pass that shows in the count is complete.
        passes.fetch_add(1, std::memory_order_release);
    };
    // Stays empty in the run without a thread, which is why the join below asks joinable first.
    // The thread uses Run's locals by reference and has to be joined before they go out of scope.
    std::thread renderer;
    if (threaded) {
        renderer = std::thread([&] {
            while (!stop.load(std::memory_order_acquire)) {
                renderOnce();
            }
        });
    }
    // Each change meets at least one render pass, however the threads are scheduled.
    auto awaitPasses = [&](ULONG count) {
        // Waits until count more passes have finished than at this moment: with 10 seen and a
        // count of 8, it returns at 18. With a render thread, the first of them may already have
        // been under way when the change was made.
        const ULONG seen = passes.load(std::memory_order_acquire);
        while (passes.load(std::memory_order_acquire) < seen + count) {
            if (threaded) {
                std::this_thread::yield();
            } else {
                // Without a render thread nobody else raises the count, so the wait must render
                // itself or it would never end.
                renderOnce();
            }
        }
    };

    for (int i = 0; i < kOperations; ++i) {
        // Draws over both lists even when the reverb changes are left out. The ordinary changes
        // thus keep their steps and values in all three tests, and a reverb draw without
        // withReverb becomes a step with no change.
        const ULONG which = ULONG(order() % (ops.size() + reverbOps.size()));
        // Each change draws its values from its own seed, so that one can be left out alone.
        rng.seed(kSeed + ULONG(i));
        if (which < ops.size()) {
            ops[which]();
        } else if (withReverb) {
            // Indices from ops.size() up belong to the second list, so subtracting that size maps
            // them to 0 to 8.
            reverbOps[which - ops.size()]();
        }
        awaitPasses(1);
    }
    // Back to a float device with the graph built, so that the last passes are checked too.
    filter->SetOutputSampleFormat(5);
    // An EXPECT and not an ASSERT, since a return from here would destroy a std::thread that is
    // still joinable, and that ends the process.
    EXPECT_EQ(filter->OpenStreamManager(48000, 1, 0), S_OK);
    awaitPasses(8);
    // Must come before the join, as the render loop ends only when it sees this flag.
    stop.store(true, std::memory_order_release);
    if (renderer.joinable()) {
        renderer.join();
    }

    // The first two checks show that samples arrived and that some were floats; without them a
    // count of zero non-finite samples would prove nothing. The renderer has been joined, so it
    // can no longer add to the totals.
    EXPECT_GT(tally.frames.load(), 0u);
    EXPECT_GT(tally.floatSamples.load(), 0u);
    EXPECT_EQ(tally.nonFinite.load(), 0u);

    // The streams go before the interfaces and the stream manager, and while the tone sources they
    // read from are still in scope.
    for (IUnknown* v : extras) {
        v->Release();
    }
    props->Release();
    music->Release();
    voice3d->Release();
    // Balances the Query calls at the top. The fixture's own reference keeps the filter alive for
    // the two calls below and is released in TearDown.
    for (IUnknown* i : all) {
        i->Release();
    }
    filter->CloseStreamManager();
    host->DropSink();
}

// Runs everything on one thread, so a failure here can be repeated step by step and isn't a matter
// of timing.
TEST_F(FilterStressTest, EverySettingChangesBetweenRenderPasses) {
    Run(false, false);
}

// Makes the same sequence of changes as the test above, so a failure seen only here points to the
// overlap of the two threads.
TEST_F(FilterStressTest, EverySettingChangesWhileTheFilterRenders) {
    Run(true, false);
}

// The only test that applies reverbOps; the steps that are idle in the other two take effect here.
TEST_F(FilterStressTest, TheGlobalReverbChangesWhileTheFilterRenders) {
    Run(true, true);
}

}  // namespace filter_stress_test
