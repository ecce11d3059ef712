// The engine factories under pool exhaustion: every allocation point of every engine is made
// to fail in turn, and each time the factory answers 1 with no engine and leaves no pool behind.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <wdk/hxkernel.h>

#include "driver/core/kernel/IppMemory.h"
#include "driver/fx/support/AlignedAlloc.h"
#include "driver/fx/engines/enhance/EngineFactories.h"
#include "driver/fx/engines/tests/EngineTestSupport.h"

namespace {

using namespace enginetest;

// Creates an engine and runs a stretch of music through it; false when the factory gave no
// engine. The factory's answer must be 1 either way.
using Attempt = std::function<bool(Channels*)>;

template <class Interface>
bool Exercise(INT (*factory)(INT, INT, Interface**), INT rate, INT channels, Channels* out) {
    Interface* engine = reinterpret_cast<Interface*>(uintptr_t(1));
    EXPECT_EQ(factory(rate, channels, &engine), 1);
    if (engine == nullptr) {
        return false;
    }
    *out = MusicLike(4096, rate, channels);
    RunInPlace(engine, *out, 512);
    engine->Destroy();
    return true;
}

struct FactoryCase {
    const char* name;
    Attempt attempt;
    std::vector<ULONG> tags;
};

std::vector<FactoryCase> Cases() {
    return {
        {"Voroz Evovaru",
         [](Channels* o) { return Exercise(CreateVoiceClarity, 48000, 2, o); },
         {kFxPoolTag}},
        {"Voroz Evovaru 96 kHz",
         [](Channels* o) { return Exercise(CreateVoiceClarity, 96000, 6, o); },
         {kFxPoolTag}},
        {"Vived Idazudero",
         [](Channels* o) { return Exercise(CreateAudioBrilliant, 44100, 6, o); },
         {kFxPoolTag}},
        {"Adaptive Volume",
         [](Channels* o) { return Exercise(CreateAdaptiveVolume, 48000, 8, o); },
         {kFxPoolTag, kIppPoolTag}},
        {"Virtual Bass",
         [](Channels* o) { return Exercise(CreateVirtualBass, 48000, 2, o); },
         {kFxPoolTag}},
        {"Virtual Bass 192 kHz",
         [](Channels* o) { return Exercise(CreateVirtualBass, 192000, 8, o); },
         {kFxPoolTag}},
    };
}

TEST(EngineFactoryTest, EveryFailedAllocationGivesNoEngineAndLeavesNoPool) {
    AtDispatch irql;  // the render chain creates its engines on its first block
    for (const FactoryCase& c : Cases()) {
        Channels reference;
        ASSERT_TRUE(c.attempt(&reference)) << c.name;
        for (ULONG tag : c.tags) {
            std::string trace = c.name;  // appended in steps, as g++ 12 at -O2 wants
            trace += " under \"";
            trace += HxTagText(tag);
            trace += '"';
            SCOPED_TRACE(trace);
            // The k-th allocation under the tag fails; once no allocation is left to fail, the
            // factory builds the engine.
            for (ULONG k = 0;; ++k) {
                ASSERT_LT(k, 2000u) << "no end to the allocations";
                const size_t fxBefore = HxPoolBlocksByTag(kFxPoolTag);
                const size_t ippBefore = HxPoolBlocksByTag(kIppPoolTag);
                HxPoolFailNone();
                HxPoolFailTag(tag, k, 1);
                Channels out;
                const bool built = c.attempt(&out);
                const bool failed = HxPoolFailuresInjected() != 0;
                HxPoolFailNone();
                EXPECT_EQ(HxPoolBlocksByTag(kFxPoolTag), fxBefore) << k;
                EXPECT_EQ(HxPoolBlocksByTag(kIppPoolTag), ippBefore) << k;
                // An engine is handed out only whole: one that repaired a failed part on the
                // way (a later setting rebuilds it) works exactly like one that never failed.
                if (built) {
                    EXPECT_EQ(out, reference) << "allocation " << k;
                }
                if (!failed) {
                    EXPECT_TRUE(built);
                    break;
                }
            }
        }
    }
}

TEST(EngineFactoryTest, ANullOutPointerIsAnsweredWithOne) {
    EXPECT_EQ(CreateVoiceClarity(48000, 2, nullptr), 1);
    EXPECT_EQ(CreateAudioBrilliant(48000, 2, nullptr), 1);
    EXPECT_EQ(CreateAdaptiveVolume(48000, 2, nullptr), 1);
    EXPECT_EQ(CreateVirtualBass(48000, 2, nullptr), 1);
}

TEST(EngineFactoryTest, ReinitialisationRebuildsTheEnginesForANewFormat) {
    AtDispatch irql;
    IVoiceClarity* vc = nullptr;
    IAudioBrilliant* ab = nullptr;
    IAdaptiveVolume* av = nullptr;
    IVirtualBass* vb = nullptr;
    CreateVoiceClarity(48000, 2, &vc);
    CreateAudioBrilliant(48000, 2, &ab);
    CreateAdaptiveVolume(48000, 2, &av);
    CreateVirtualBass(48000, 2, &vb);
    ASSERT_TRUE(vc != nullptr && ab != nullptr && av != nullptr && vb != nullptr);
    for (INT rate : {44100, 96000, 48000}) {
        for (INT channels : {2, 6}) {
            EXPECT_EQ(vc->Init(rate, channels, channels, 256), 1);
            EXPECT_EQ(ab->Init(rate, channels, channels, 256), 1);
            EXPECT_EQ(av->Init(rate, channels, channels, 256), 1);
            EXPECT_EQ(vb->Init(rate, channels, channels, 256), 1);
            Channels ch = MusicLike(2000, rate, channels);
            RunInPlace(vc, ch, 500);
            RunInPlace(ab, ch, 500);
            RunInPlace(av, ch, 500);
            RunInPlace(vb, ch, 500);
            for (const auto& c : ch) {
                for (float v : c) {
                    ASSERT_TRUE(std::isfinite(v));
                }
            }
        }
    }
    vc->Destroy();
    ab->Destroy();
    av->Destroy();
    vb->Destroy();
}

}  // namespace
