#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "driver/voice/VoiceEngine.h"
#include "VoiceTestSupport.h"

using namespace voicetest;

namespace voice_engine_test {

using voicetest::EnginePtr;

EnginePtr MakeEngine(PFN_VOICE_MODULE_FACTORY factory = RecordingFactory,
                     PFN_VOICE_LEVEL_CALLBACK callback = nullptr, PVOID context = nullptr) {
    CVoiceEngine* e = nullptr;
    EXPECT_EQ(VoiceEngineCreate(&e, callback, context), STATUS_SUCCESS);
    if (e) {
        e->SetModuleFactory(factory);
    }
    return EnginePtr(e);
}

void SetSwitches(CVoiceEngine& e, int ec, int bf, int nr, int nc) {
    e.SetEchoCancel(ec);
    e.SetBeamForming(bf);
    e.SetNoiseReduction(nr);
    e.SetNoiseCancel(nc);
}

// Runs the switches' mode change (the next process call makes it).
void Apply(CVoiceEngine& e) {
    SHORT frame[2] = {0, 0};
    e.ProcessInPlace(frame, nullptr, 1);
}

class VoiceEngineTest : public testing::Test {
protected:
    void SetUp() override { g_Module = ModuleLog(); }
};

TEST_F(VoiceEngineTest, ModeFromTheFourSwitches) {
    // Noise cancellation wins over everything; echo cancellation with beam forming is mode 0.
    struct Case {
        int ec, bf, nr, nc, arrayType;
        int mode;
        EVoiceModuleKind kind;
    } cases[] = {
        {0, 0, 0, 0, 1, 4, EVoiceModuleKind::ArrayAec},
        {1, 1, 0, 0, 1, 0, EVoiceModuleKind::ArrayAec},
        {1, 1, 1, 0, 0, 0, EVoiceModuleKind::ArrayAec},
        {1, 0, 0, 0, 1, 1, EVoiceModuleKind::TimeDomainAec},
        {1, 0, 1, 0, 1, 1, EVoiceModuleKind::TimeDomainAec},
        {0, 1, 0, 0, 1, 2, EVoiceModuleKind::BroadsideBeamformer},
        {0, 1, 1, 0, 0, 2, EVoiceModuleKind::EndFireBeamformer},
        {0, 1, 0, 0, 7, 2, EVoiceModuleKind::EndFireBeamformer},
        {0, 0, 1, 0, 1, 3, EVoiceModuleKind::NoiseReducer},
        {0, 0, 0, 1, 1, 5, EVoiceModuleKind::NoiseCanceller},
        {1, 1, 1, 1, 1, 5, EVoiceModuleKind::NoiseCanceller},
        {1, 0, 0, 1, 1, 5, EVoiceModuleKind::NoiseCanceller},
        {0, 1, 0, 1, 0, 5, EVoiceModuleKind::NoiseCanceller},
    };
    for (const Case& c : cases) {
        g_Module = ModuleLog();
        EnginePtr e = MakeEngine();
        e->SetArrayType(c.arrayType);
        SetSwitches(*e, c.ec, c.bf, c.nr, c.nc);
        EXPECT_EQ(e->GetMode(), 4) << "the mode changes only at the next process call";
        Apply(*e);
        EXPECT_EQ(e->GetMode(), c.mode) << c.ec << c.bf << c.nr << c.nc;
        if (c.mode == 4) {
            EXPECT_EQ(g_Module.Created, 0);
            continue;
        }
        EXPECT_EQ(g_Module.Created, 1);
        EXPECT_EQ(g_Module.Last.Kind, c.kind);
        EXPECT_NE(e->GetModule(c.kind), nullptr);
        if (c.kind == EVoiceModuleKind::ArrayAec) {
            EXPECT_EQ(g_Module.Last.BroadsideArray, c.arrayType == 1 ? 1 : 0);
        }
    }
}

TEST_F(VoiceEngineTest, ModuleArgumentsPerMode) {
    struct Case {
        int ec, bf, nr, nc, arrayType;
        float filterMs;
        int halfRateGiven;
    } cases[] = {
        {1, 1, 0, 0, 0, 32.0f, 0},  // the array echo canceller always runs at 16000 Hz
        {1, 0, 0, 0, 1, 32.0f, 1}, {0, 1, 0, 0, 1, 6.0f, 1},
        {0, 1, 0, 0, 0, 8.0f, 1},  {0, 0, 1, 0, 1, 0.0f, 0},  // so does the noise reducer
        {0, 0, 0, 1, 1, 0.0f, 1},
    };
    for (const Case& c : cases) {
        g_Module = ModuleLog();
        EnginePtr e = MakeEngine();
        e->SetArrayType(c.arrayType);
        e->SetHalfRate(1);
        SetSwitches(*e, c.ec, c.bf, c.nr, c.nc);
        Apply(*e);
        const VoiceModuleParams& p = g_Module.Last;
        EXPECT_EQ(p.Rate, 16000);
        EXPECT_EQ(p.WindowMs, 32.0f);
        EXPECT_EQ(p.FrameMs, 16.0f);
        EXPECT_EQ(p.FilterMs, c.filterMs);
        EXPECT_EQ(p.HalfRate, c.halfRateGiven) << int(p.Kind);
        EXPECT_EQ(p.FullScale, 32768.0f);
    }
}

TEST_F(VoiceEngineTest, AllSwitchesOffLeavesTheBufferBitIdentical) {
    EnginePtr e = MakeEngine();
    auto frames = Noise(2 * 3000, 1);
    const auto original = frames;
    EXPECT_EQ(e->ProcessInPlace(frames.data(), nullptr, 3000), STATUS_SUCCESS);
    EXPECT_EQ(frames, original);
    EXPECT_EQ(e->GetModuleStatus(), STATUS_SUCCESS);
}

// A build with no module of any kind.
CVoiceModule* NothingBuilt(CVoiceToolbox&, const VoiceModuleParams&, NTSTATUS* status) {
    *status = STATUS_NOT_IMPLEMENTED;
    return nullptr;
}

TEST_F(VoiceEngineTest, ModesWithoutAModulePassTheMicrophoneThrough) {
    for (int nr : {0, 1}) {
        EnginePtr e = MakeEngine(NothingBuilt);
        SetSwitches(*e, nr ? 0 : 1, 0, nr, 0);
        auto frames = Noise(2 * 2000, 2);
        const auto original = frames;
        EXPECT_EQ(e->ProcessInPlace(frames.data(), nullptr, 2000), STATUS_SUCCESS);
        EXPECT_EQ(frames, original);
        EXPECT_EQ(e->GetMode(), nr ? 3 : 1);
        EXPECT_EQ(e->GetModuleStatus(), STATUS_NOT_IMPLEMENTED);
    }
}

TEST_F(VoiceEngineTest, ConvertedVoiceOnTheSecondChannel) {
    // With a module that passes the first microphone through, the first channel is the first
    // microphone band-limited by the conversion (70 samples late) and the second is the same
    // signal one 16 ms frame (768 samples) later still.
    EnginePtr e = MakeEngine();
    e->SetPreFilter(0);
    SetSwitches(*e, 0, 1, 0, 0);
    const auto mic1 = Tone(1000.0, 48000.0, 10000.0, 48000);
    const auto mic2 = Tone(300.0, 48000.0, 5000.0, 48000);
    auto frames = Stereo(mic1, mic2);
    EXPECT_EQ(e->ProcessInPlace(frames.data(), nullptr, 48000), STATUS_SUCCESS);
    EXPECT_EQ(e->GetModuleStatus(), STATUS_SUCCESS);
    double worst1 = 0.0;
    double worst2 = 0.0;
    for (size_t i = 2000; i < 48000; ++i) {
        worst1 = std::max(worst1, std::fabs(frames[2 * i] - double(mic1[i - 70])));
        worst2 = std::max(worst2, std::fabs(frames[2 * i + 1] - double(mic1[i - 70 - 768])));
    }
    EXPECT_LT(worst1, 25.0);  // 10000 x 2e-3, and the 16-bit rounding
    EXPECT_LT(worst2, 25.0);
    EXPECT_EQ(g_Module.Blocks, 62);  // one second
    EXPECT_EQ(g_Module.BlockLength, 256);
}

TEST_F(VoiceEngineTest, AnySplitOfTheStreamGivesTheSameFrames) {
    // Carried samples and the conversion phase make the stream independent of how it is cut,
    // including calls of one or two frames (no new 16000 Hz sample) and chunks of 1024.
    const auto input = Noise(2 * 9000, 3);
    EnginePtr whole = MakeEngine();
    SetSwitches(*whole, 0, 0, 0, 1);
    auto expected = input;
    whole->ProcessInPlace(expected.data(), nullptr, 9000);

    EnginePtr pieces = MakeEngine();
    SetSwitches(*pieces, 0, 0, 0, 1);
    auto got = input;
    std::mt19937 rng(11);
    size_t done = 0;
    const size_t sizes[] = {1, 2, 1, 2049, 3, 1024};
    for (size_t k = 0; done < 9000; ++k) {
        size_t n = k < 6 ? sizes[k] : 1 + rng() % 1500;
        n = std::min(n, 9000 - done);
        pieces->ProcessInPlace(got.data() + 2 * done, nullptr, ULONG(n));
        EXPECT_GE(pieces->GetPhase(), 0);
        EXPECT_LE(pieces->GetPhase(), 2);
        done += n;
    }
    EXPECT_EQ(got, expected);
}

TEST_F(VoiceEngineTest, SixteenKilohertzPathCountsBytesAndFrames) {
    EnginePtr e = MakeEngine();
    const auto mic = Noise(2 * 2049, 4);
    std::vector<SHORT> out(2 * 1000);
    // One or two frames after construction make no 16000 Hz sample yet.
    ULONG micBytes = 8;
    ULONG outBytes = ULONG(out.size() * 2);
    EXPECT_EQ(e->Process(mic.data(), nullptr, &micBytes, out.data(), &outBytes), STATUS_SUCCESS);
    EXPECT_EQ(micBytes, 8u);
    EXPECT_EQ(outBytes, 0u);

    // 2049 frames as chunks of 1024, 1024 and 1: 341 + 341 + 1 samples from phase 2 ... after
    // the two frames above, the phase is 0.
    EnginePtr f = MakeEngine();
    micBytes = 2049 * 4 + 3;  // a trailing partial frame is not consumed
    std::vector<SHORT> big(2 * 700);
    outBytes = ULONG(big.size() * 2);
    EXPECT_EQ(f->Process(mic.data(), nullptr, &micBytes, big.data(), &outBytes), STATUS_SUCCESS);
    EXPECT_EQ(micBytes, 2049u * 4);
    EXPECT_EQ(outBytes, 683u * 4);
    EXPECT_EQ(f->GetPhase(), 2);
    // Mode 4 on this path: the band-limited first microphone on both channels.
    for (size_t i = 0; i < 683; ++i) {
        ASSERT_EQ(big[2 * i], big[2 * i + 1]);
    }

    // A short output takes only the frames it has room for, and the rest follows.
    EnginePtr g = MakeEngine();
    std::vector<SHORT> pieces;
    size_t consumed = 0;
    while (consumed < 2049) {
        std::vector<SHORT> part(2 * 10);
        ULONG mb = ULONG((2049 - consumed) * 4);
        ULONG ob = ULONG(part.size() * 2);
        g->Process(mic.data() + 2 * consumed, nullptr, &mb, part.data(), &ob);
        EXPECT_LE(ob, 40u);
        ASSERT_GT(mb, 0u);
        consumed += mb / 4;
        pieces.insert(pieces.end(), part.begin(), part.begin() + ob / 2);
    }
    EXPECT_EQ(pieces, std::vector<SHORT>(big.begin(), big.begin() + 2 * 683));

    // Bad arguments are refused without touching anything.
    ULONG zero = 0;
    EXPECT_EQ(e->Process(mic.data(), nullptr, nullptr, out.data(), &zero),
              STATUS_INVALID_PARAMETER);
    micBytes = 40;
    outBytes = 40;
    EXPECT_EQ(e->Process(nullptr, nullptr, &micBytes, out.data(), &outBytes),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(micBytes, 40u);
}

TEST_F(VoiceEngineTest, ProcessedSamplesAreClampedToSixteenBits) {
    g_Module.Gain = 8.0f;
    EnginePtr e = MakeEngine();
    e->SetPreFilter(0);
    SetSwitches(*e, 0, 0, 1, 0);
    const auto tone = Tone(500.0, 48000.0, 20000.0, 9600);
    auto frames = Stereo(tone, tone);
    e->ProcessInPlace(frames.data(), nullptr, 9600);
    int high = 0;
    int low = 0;
    for (size_t i = 4000; i < 9600; ++i) {
        high += frames[2 * i + 1] == 32767;
        low += frames[2 * i + 1] == -32768;
    }
    EXPECT_GT(high, 100);
    EXPECT_GT(low, 100);
}

TEST_F(VoiceEngineTest, StoredSpacingAndEchoCancellerTypeSurviveModuleCreation) {
    EnginePtr e = MakeEngine();
    e->SetArrayType(0);
    e->SetMicSpacing(30.0f);
    e->SetAecMode(2);
    SetSwitches(*e, 1, 1, 0, 0);  // array echo canceller with an end-fire beamformer
    Apply(*e);
    EXPECT_EQ(g_Module.Last.MicSpacingMm, 30.0f);
    EXPECT_EQ(g_Module.Last.AecType, 2);
    EXPECT_EQ(g_Module.AecType, 2);  // re-applied to the new module
    EXPECT_EQ(e->GetMicSpacing(), 30.0f);
    EXPECT_EQ(e->GetAecMode(), 2);

    SetSwitches(*e, 0, 1, 0, 0);  // a later end-fire beamformer keeps the spacing too
    Apply(*e);
    EXPECT_EQ(g_Module.Last.Kind, EVoiceModuleKind::EndFireBeamformer);
    EXPECT_EQ(g_Module.Last.MicSpacingMm, 30.0f);
    SetSwitches(*e, 1, 0, 0, 0);
    Apply(*e);
    EXPECT_EQ(g_Module.Last.AecType, 2);
    EXPECT_EQ(g_Module.AecType, 2);
}

TEST_F(VoiceEngineTest, SettingsReachTheModulesThatHaveThem) {
    // Which setters fail with which module, and what a new module is given.
    EnginePtr none = MakeEngine();
    EXPECT_EQ(none->SetSensitivity(1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(none->SetArrayCriteria(1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(none->SetMicCalibration(0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(none->SetPreFilter(0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(none->SetPostFilter(0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(none->SetDelaySearch(1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(none->SetAutoGain(1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(none->SetAecMode(1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(none->GetEchoDelay(), 0.0f);

    // The stored values reach the next module: calibration and criterion as stored, the fixed
    // post-filter, delay-search and gain values, the criterion of the configured array type.
    none->SetArrayType(1);
    none->SetArrayCriteria(2);
    none->SetMicCalibration(0);
    SetSwitches(*none, 1, 1, 0, 0);
    Apply(*none);
    EXPECT_EQ(g_Module.Calibration, 0);
    EXPECT_EQ(g_Module.Criteria, 2);
    EXPECT_EQ(g_Module.PostFilter, 1);
    EXPECT_EQ(g_Module.DelaySearch, 0);
    EXPECT_EQ(g_Module.AutoGain, -1);  // only the time-domain canceller has one
    // With only the array echo canceller: no automatic gain, the rest goes through.
    EXPECT_EQ(none->SetAutoGain(1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(none->SetDelaySearch(1), STATUS_SUCCESS);
    EXPECT_EQ(g_Module.DelaySearch, 1);
    EXPECT_EQ(none->SetSensitivity(1), STATUS_SUCCESS);
    EXPECT_EQ(g_Module.Sensitivity, 1);
    g_Module.EchoDelay = 42.5f;
    EXPECT_EQ(none->GetEchoDelay(), 42.5f);

    g_Module = ModuleLog();
    EnginePtr tdaec = MakeEngine();
    SetSwitches(*tdaec, 1, 0, 0, 0);
    Apply(*tdaec);
    EXPECT_EQ(g_Module.AutoGain, 0);
    EXPECT_EQ(tdaec->SetAutoGain(1), STATUS_SUCCESS);
    EXPECT_EQ(g_Module.AutoGain, 1);
    EXPECT_EQ(tdaec->SetSensitivity(1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(tdaec->SetPostFilter(0), STATUS_SUCCESS);

    g_Module = ModuleLog();
    EnginePtr nc = MakeEngine();
    SetSwitches(*nc, 0, 0, 0, 1);
    Apply(*nc);
    EXPECT_EQ(g_Module.LevelTracking, 0);
    EXPECT_EQ(g_Module.Preset, 1);
    EXPECT_EQ(nc->SetPostFilter(0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(nc->SetPreFilter(0), STATUS_SUCCESS);
    EXPECT_EQ(nc->GetModule(EVoiceModuleKind::NoiseCanceller)->GetPreFilter(), 0);
}

TEST_F(VoiceEngineTest, OneModuleAtATime) {
    EnginePtr e = MakeEngine();
    const size_t before = HxPoolBlocksByTag(kVoiceTagEngine);
    SetSwitches(*e, 1, 0, 0, 0);
    Apply(*e);
    const size_t withOne = HxPoolBlocksByTag(kVoiceTagEngine);
    EXPECT_EQ(withOne, before + 1);
    for (auto sw : {std::array<int, 4>{0, 1, 0, 0}, std::array<int, 4>{0, 0, 1, 0},
                    std::array<int, 4>{0, 0, 0, 1}, std::array<int, 4>{1, 1, 0, 0}}) {
        SetSwitches(*e, sw[0], sw[1], sw[2], sw[3]);
        Apply(*e);
        EXPECT_EQ(HxPoolBlocksByTag(kVoiceTagEngine), withOne);
        int present = 0;
        for (int k = 0; k < kVoiceModuleKinds; ++k) {
            present += e->GetModule(EVoiceModuleKind(k)) != nullptr;
        }
        EXPECT_EQ(present, 1);
    }
    SetSwitches(*e, 0, 0, 0, 0);
    Apply(*e);
    EXPECT_EQ(HxPoolBlocksByTag(kVoiceTagEngine), before);
}

TEST_F(VoiceEngineTest, ModuleThatCannotBeMadePassesThroughAndReportsIt) {
    struct Case {
        ULONG tag;
        ULONG skip;
    } cases[] = {
        {kVoiceTagEngine, 0},  // the module object
        {kVoiceTagFrame, 2},   // one of its frame buffers: made, then not ready, then freed
        {kVoiceTagIir, 1},     // one of its pre-filters
    };
    for (const Case& c : cases) {
        EnginePtr e = MakeEngine();
        SetSwitches(*e, 0, 1, 0, 0);
        HxPoolFailTag(c.tag, c.skip, 1);
        auto frames = Noise(2 * 1500, 5);
        const auto original = frames;
        EXPECT_EQ(e->ProcessInPlace(frames.data(), nullptr, 1500), STATUS_SUCCESS);
        HxPoolFailNone();
        EXPECT_EQ(frames, original) << HxTagText(c.tag);
        EXPECT_EQ(e->GetMode(), 2);
        EXPECT_EQ(e->GetModuleStatus(), STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_EQ(e->GetModule(EVoiceModuleKind::BroadsideBeamformer), nullptr);
        EXPECT_NE(HxDebugOutput().find("passing the microphone through"), std::string::npos);
        // The 16000 Hz path gives the band-limited first microphone.
        std::vector<SHORT> out(2 * 200);
        ULONG mb = 600 * 4;
        ULONG ob = ULONG(out.size() * 2);
        EXPECT_EQ(e->Process(original.data(), nullptr, &mb, out.data(), &ob), STATUS_SUCCESS);
        EXPECT_EQ(ob, 200u * 4);
    }
}

TEST_F(VoiceEngineTest, ModuleThatFailsWhileRunningIsDroppedAndTheRestPassesThrough) {
    g_Module.ScratchGrowth = 64;  // each block grows the shared scratch
    EnginePtr e = MakeEngine();
    SetSwitches(*e, 0, 0, 1, 0);
    auto first = Noise(2 * 1024, 6);
    e->ProcessInPlace(first.data(), nullptr, 1024);
    ASSERT_EQ(e->GetModuleStatus(), STATUS_SUCCESS);
    HxPoolFailTag(kVoiceTagIndex);
    auto frames = Noise(2 * 3000, 7);
    const auto original = frames;
    e->ProcessInPlace(frames.data(), nullptr, 3000);
    HxPoolFailNone();
    EXPECT_EQ(e->GetModuleStatus(), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(e->GetModule(EVoiceModuleKind::NoiseReducer), nullptr);
    // The chunk that failed and everything after it came through untouched.
    EXPECT_TRUE(std::equal(frames.end() - 2 * 1976, frames.end(), original.end() - 2 * 1976));
    auto later = Noise(2 * 500, 8);
    const auto laterOriginal = later;
    e->ProcessInPlace(later.data(), nullptr, 500);
    EXPECT_EQ(later, laterOriginal);
}

TEST_F(VoiceEngineTest, EveryAllocationFailureLeavesASafeEngine) {
    // Fail the Nth allocation of an engine's whole life, for every N up to past the last one.
    for (ULONG n = 1; n < 40; ++n) {
        g_Module = ModuleLog();
        HxPoolFailEveryNth(n);
        CVoiceEngine* raw = nullptr;
        const NTSTATUS created = VoiceEngineCreate(&raw, nullptr);
        if (!NT_SUCCESS(created)) {
            HxPoolFailNone();
            EXPECT_EQ(created, STATUS_NOT_SUPPORTED);
            EXPECT_EQ(raw, nullptr);
            continue;
        }
        EnginePtr e(raw);
        e->SetModuleFactory(RecordingFactory);
        g_Module.ScratchGrowth = 16;
        SetSwitches(*e, 0, 1, 0, 0);
        auto frames = Noise(2 * 2500, n);
        e->ProcessInPlace(frames.data(), nullptr, 2500);
        e->Toolbox().PrepareFft(512);
        HxPoolFailNone();
        EXPECT_TRUE(e->GetModuleStatus() == STATUS_SUCCESS ||
                    e->GetModuleStatus() == STATUS_INSUFFICIENT_RESOURCES);
    }
}

LONG RecordLevel(PVOID context, LONG level) {
    static_cast<std::vector<LONG>*>(context)->push_back(level);
    return 0;
}

TEST_F(VoiceEngineTest, LevelCallbackReportsChangesOfTheNoiseCancellersLevel) {
    std::vector<LONG> levels;
    EnginePtr e = MakeEngine(RecordingFactory, RecordLevel, &levels);
    SetSwitches(*e, 0, 0, 0, 1);
    auto frames = Noise(2 * 512, 9);
    e->ProcessInPlace(frames.data(), nullptr, 512);
    EXPECT_TRUE(levels.empty());  // 0 dB: no change from the start
    g_Module.LevelDb = 1.5f;
    e->ProcessInPlace(frames.data(), nullptr, 512);
    e->ProcessInPlace(frames.data(), nullptr, 512);
    g_Module.LevelDb = -2.25f;
    e->ProcessInPlace(frames.data(), nullptr, 512);
    EXPECT_EQ(levels, (std::vector<LONG>{98304, -147456}));
    // The 16000 Hz path does not report.
    g_Module.LevelDb = 3.0f;
    std::vector<SHORT> out(2 * 200);
    ULONG mb = 512 * 4;
    ULONG ob = ULONG(out.size() * 2);
    e->Process(frames.data(), nullptr, &mb, out.data(), &ob);
    EXPECT_EQ(levels.size(), 2u);
}

TEST_F(VoiceEngineTest, EnginesKeepTheirOwnToolboxAndLevel) {
    // A replacement engine is built while the old one still runs, and a second headset runs a
    // second engine: neither may share or free the other's scratch, FFT objects or level.
    std::vector<LONG> oldLevels;
    std::vector<LONG> newLevels;
    g_Module.LevelDb = 1.0f;
    EnginePtr old = MakeEngine(RecordingFactory, RecordLevel, &oldLevels);
    SetSwitches(*old, 0, 0, 0, 1);
    auto frames = Noise(2 * 512, 10);
    old->ProcessInPlace(frames.data(), nullptr, 512);
    ASSERT_TRUE(old->Toolbox().PrepareFft(512));
    ASSERT_NE(old->Toolbox().GetScratch(1000), nullptr);

    EnginePtr replacement = MakeEngine(RecordingFactory, RecordLevel, &newLevels);
    SetSwitches(*replacement, 0, 0, 0, 1);
    ASSERT_TRUE(replacement->Toolbox().PrepareFft(512));
    float* scratch = replacement->Toolbox().GetScratch(1000);
    const CFftBlock* fft = replacement->Toolbox().CachedFft(512);
    EXPECT_NE(fft, old->Toolbox().CachedFft(512));
    EXPECT_NE(scratch, old->Toolbox().GetScratch(1000));

    old.reset();
    EXPECT_EQ(replacement->Toolbox().CachedFft(512), fft);
    EXPECT_EQ(replacement->Toolbox().GetScratchCapacity(), 1000);
    std::vector<float> re(512, 1.0f);
    std::vector<float> im(512, 0.0f);
    EXPECT_TRUE(replacement->Toolbox().FftTransform(re.data(), im.data(), 512));
    EXPECT_FLOAT_EQ(re[0], 512.0f);
    replacement->ProcessInPlace(frames.data(), nullptr, 512);
    EXPECT_EQ(oldLevels, std::vector<LONG>{65536});
    EXPECT_EQ(newLevels, std::vector<LONG>{65536});  // its own first report, not the old one's
}

TEST_F(VoiceEngineTest, NullReferenceIsSilenceAndNullFramesAreRefused) {
    EnginePtr e = MakeEngine();
    SetSwitches(*e, 1, 0, 0, 0);
    EXPECT_EQ(e->ProcessInPlace(nullptr, nullptr, 10), STATUS_INVALID_PARAMETER);
    auto frames = Noise(2 * 1024, 12);
    auto silence = std::vector<SHORT>(2 * 1024, 0);
    auto withRef = frames;
    EXPECT_EQ(e->ProcessInPlace(frames.data(), nullptr, 1024), STATUS_SUCCESS);
    EnginePtr f = MakeEngine();
    SetSwitches(*f, 1, 0, 0, 0);
    EXPECT_EQ(f->ProcessInPlace(withRef.data(), silence.data(), 1024), STATUS_SUCCESS);
    EXPECT_EQ(frames, withRef);
}

TEST_F(VoiceEngineTest, RunsAtDispatchLevelLikeTheCapturePath) {
    // Mode changes, processing and a module that cannot be made all happen inside the capture
    // call, at DISPATCH_LEVEL: non-paged pool only, no waits.
    EnginePtr e = MakeEngine();
    auto frames = Noise(2 * 2000, 13);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    SetSwitches(*e, 1, 1, 0, 0);
    e->ProcessInPlace(frames.data(), frames.data(), 2000);
    SetSwitches(*e, 0, 0, 0, 1);
    HxPoolFailTag(kVoiceTagEngine, 0, 1);
    e->ProcessInPlace(frames.data(), nullptr, 2000);
    HxPoolFailNone();
    SetSwitches(*e, 0, 0, 1, 0);
    e->ProcessInPlace(frames.data(), nullptr, 2000);
    KeLowerIrql(old);
    EXPECT_EQ(e->GetMode(), 3);
    EXPECT_EQ(e->GetModuleStatus(), STATUS_SUCCESS);
}

TEST_F(VoiceEngineTest, CreateFailsCleanly) {
    HxPoolFailTag(kVoiceTagEngine);
    CVoiceEngine* e = reinterpret_cast<CVoiceEngine*>(1);
    EXPECT_EQ(VoiceEngineCreate(&e, nullptr), STATUS_NOT_SUPPORTED);
    EXPECT_EQ(e, nullptr);
    HxPoolFailNone();
    EXPECT_EQ(VoiceEngineCreate(nullptr, nullptr), STATUS_INVALID_PARAMETER);
}

}  // namespace voice_engine_test
