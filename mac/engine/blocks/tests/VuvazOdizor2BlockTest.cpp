// The sound-intensity monitor: direction and sector, the static range, gating, refusals, the
// adaptive range's start and silent inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "mac/engine/blocks/VuvazOdizor2Block.h"
#include "mac/engine/blocks/tests/BlocksTestSupport.h"

using namespace HalvionQRT2;
using namespace HalvionQRT2::Test;

namespace vuvaz_odizor2_block_test {

using namespace HalvionQRT2::SBP::VuvazOdizor2;
using HalvionQRT2::SBP::VuvazOdizor2::StaticSettings;
using HalvionQRT2::SBP::VuvazOdizor2::UserSettings;

// Drives the monitor block with synthetic spectra and checks the radar bars and cursor it hands to
// its notification callback. A test builds UserSettings, Monitor2::Make creates, configures and
// starts the unit, and Run fills the inputs and processes one block. During a block that is due
// for display the callback appends a Display to Displays::calls, so the vector's size counts
// notifications and its back is the latest one. Expected levels are recomputed from the smoothing
// and normalisation formulas or taken from a second unit that is set up differently.
constexpr size_t kB = 512;

struct Display {
    std::vector<RadarBar> bars;
    Cursor cursor;
};

struct Displays {
    std::vector<Display> calls;
    // Bars and cursor are copied by value, so a test can read them after the callback has
    // returned. The host pointer is cast back without a check: it must be the Displays that Make
    // stored. At least one cursor must be present, as element 0 is read.
    static void Callback(void* host, const NotificationData* data) {
        Display d;
        d.bars.assign(data->pRadar->pBars, data->pRadar->pBars + data->pRadar->nBars);
        d.cursor = data->pCursor->pCursors[0];
        static_cast<Displays*>(host)->calls.push_back(d);
    }
};

struct Monitor2 {
    CTestUnit unit;
    Displays displays;
    StaticSettings st{{sizeof(StaticSettings)}, &Displays::Callback, 72, 1};

    // Returns the code of the first step that fails, so a refusal test need not know whether
    // Create, SetUserSettings or Start refuses. The unit keeps the address of displays, so a
    // Monitor2 must not be moved or copied after this call.
    EResult Make(ChanMask inputs, const UserSettings& u) {
        TestUnitSetup s = UnitSetup(eSBP_VuvazOdizor2, 0, 0, kB);
        s.inMask = inputs;
        s.nInWidth = 2;
        s.pStaticSettings = &st;
        s.nStaticBytes = sizeof(st);
        if (EResult r = unit.Create(s); r != eResult_NoError)
            return r;
        if (EResult r = unit.SetUserSettings(&u, sizeof(u)); r != eResult_NoError)
            return r;
        // Has to come after Create and before Start and Run, so that the first notification
        // already finds its Displays.
        const_cast<SBPUnitSpecs&>(unit.Specs()).pHostData = &displays;
        return unit.Start();
    }
    // Flat spectra of power g² per bin on every input.
    void Run(float g) {
        for (size_t k = 0; k < unit.Specs().nInChans; ++k) {
            float* p = unit.Input(k);
            std::memset(p, 0, 2 * kB * sizeof(float));
            // The block's 1024 floats hold 513 bins: slots 0 and 1 are the real-valued lowest and
            // highest bins, and the bins between are pairs of real and imaginary part. Setting
            // p[1] as well is what makes the count kB + 1 in the expected sums.
            p[0] = p[1] = g;
            for (size_t j = 1; j < kB; ++j)
                p[2 * j] = g;
        }
        unit.Run();
    }
};

TEST(VuvazOdizor2, SideLeftInSectorSixWithTheStaticRange) {
    UserSettings u;
    u.radarModeSettings.eScaling = kLevelScaling_dB;
    Monitor2 m;
    ASSERT_EQ(m.Make(ChanMask(uint64_t(1) << 9), u), eResult_NoError);  // side left, π/2
    m.Run(1.0f);
    ASSERT_EQ(m.displays.calls.size(), 1u);
    const Display& d = m.displays.calls[0];
    ASSERT_EQ(d.bars.size(), 24u);
    EXPECT_NEAR(d.cursor.fAngle, 1.5707964f, 1e-4f);
    // One block of acoustic smoothing from zero: every bin's vector has the length
    // coefficient × normalisation; the sector's sum times the bar count, in dB on [54, 114].
    const double coef = 1.0 - std::exp(-3.0 / (0.05 * 48000.0 / kB));
    const double norm = 2.0 * std::pow(10.0, 11.4) / (2.0 * kB * kB);
    // Works out to about 97.5 dB, which maps to a bar level of (97.5 - 54) / 60, about 0.72. That
    // is inside the range, so clipping cannot hide a wrong value.
    const double dB = 10.0 * std::log10((kB + 1) * coef * norm * 24.0);
    for (size_t q = 0; q < 24; ++q) {
        // Each of the 24 bars spans 15 degrees, and 90 / 15 gives bar 6.
        if (q == 6) {
            EXPECT_NEAR(d.bars[q].fLevel, (dB - 54.0) / 60.0, 1e-4);
        } else {
            EXPECT_EQ(d.bars[q].fLevel, 0.0f) << q;
        }
    }
}

// Two units get the same rising signal, but one displays at intervals and the other after each
// block. Their sixth blocks can agree only if the gated unit also averaged the blocks it did not
// display.
TEST(VuvazOdizor2, AcousticAveragesAdvanceBetweenDisplays) {
    UserSettings u;
    u.radarModeSettings.eScaling = kLevelScaling_dB;
    // A microsecond is far shorter than a block of about 10.7 ms, so visual smoothing keeps
    // nothing of earlier displays. Otherwise the two units would differ merely because they
    // displayed a different number of times.
    u.globalSettings.fVisualSmoothTime = 1e-6f;
    UserSettings every = u;
    // One frame is less than a block, so each block is due for display.
    every.globalSettings.targetNotifInterval.Set(DSP::eDuration_Frames,
                                                 DSP::CFlexType::Unsigned(1));
    Monitor2 gated, each;
    ASSERT_EQ(gated.Make(ChanMask(0b1), u), eResult_NoError);
    ASSERT_EQ(each.Make(ChanMask(0b1), every), eResult_NoError);
    for (size_t b = 0; b < 6; ++b) {
        // The gain changes from block to block because a constant signal would hide part of the
        // difference that skipped blocks make to the average.
        gated.Run(0.01f * float(b + 1));
        each.Run(0.01f * float(b + 1));
    }
    ASSERT_EQ(gated.displays.calls.size(), 2u);  // blocks 0 and 5
    ASSERT_EQ(each.displays.calls.size(), 6u);
    const Display& a = gated.displays.calls[1];
    const Display& b = each.displays.calls[5];
    for (size_t q = 0; q < 24; ++q)
        EXPECT_NEAR(a.bars[q].fLevel, b.bars[q].fLevel, 1e-5f) << q;
    EXPECT_GT(a.bars[2].fLevel, gated.displays.calls[0].bars[2].fLevel);
}

TEST(VuvazOdizor2, Refusals) {
    CLogCatcher log;
    struct Case {
        void (*change)(UserSettings&);
        EResult code;
        const char* text;
    };
    // Each entry spoils otherwise default settings, so the refusal can be traced to that change.
    // NaN needs cases of its own: it compares false with any bound, so a range check written the
    // wrong way round would let it through.
    const Case cases[] = {
        {[](UserSettings& u) {
             u.globalSettings.enhancer.uLoFreq = 2000;
             u.globalSettings.enhancer.uHiFreq = 1000;
         },
         eResult_InvalidParameter, "Invalid frequency bounds (1000 is lower than 2000)"},
        {[](UserSettings& u) { u.cursorModeSettings.nCursors = 2; }, eResult_NotSupported, ""},
        {[](UserSettings& u) { u.radarModeSettings.nBars = 3; }, eResult_OutOfBounds,
         "Invalid setting member nBars"},
        {[](UserSettings& u) { u.radarModeSettings.eScaling = ELevelScaling(3); },
         eResult_OutOfBounds, "Invalid setting member eScale"},
        {[](UserSettings& u) { u.cursorModeSettings.eScaling = ELevelScaling(3); },
         eResult_OutOfBounds, "Invalid setting member eScale"},
        {[](UserSettings& u) { u.globalSettings.dynamicRange.fDynamicRangedB = NAN; },
         eResult_OutOfBounds, "Invalid setting member fDynamicRangedB"},
        {[](UserSettings& u) { u.globalSettings.dynamicRange.fStaticMaxdB = INFINITY; },
         eResult_OutOfBounds, "Invalid setting member fStaticMaxdB"},
        {[](UserSettings& u) { u.globalSettings.dynamicRange.fAdaptiveMaxdBRange = NAN; },
         eResult_OutOfBounds, "Invalid setting member fAdaptiveMaxdBRange"},
        {[](UserSettings& u) { u.globalSettings.fAcousticSmoothTime = 0; }, eResult_OutOfBounds,
         "Invalid setting member fAcousticSmoothTime"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Without clearing, a line logged by an earlier case could satisfy the search; two cases
        // even share the same text.
        log.lines.clear();
        UserSettings u;
        c.change(u);
        Monitor2 m;
        EXPECT_EQ(m.Make(ChanMask(0b1), u), c.code);
        // An empty text means that only the code is checked.
        EXPECT_TRUE(*c.text == 0 || log.Saw(c.text));
    }
    // 72, the value the other tests use, is accepted, so 73 is the first count above the limit.
    for (uint64_t maxBars : {uint64_t(3), uint64_t(73)}) {
        log.lines.clear();
        Monitor2 m;
        m.st.nMaxBars = maxBars;
        EXPECT_EQ(m.Make(ChanMask(0b1), UserSettings{}), eResult_OutOfBounds);
        EXPECT_TRUE(log.Saw("Invalid setting member nMaxBars"));
    }
}

TEST(VuvazOdizor2, AdaptiveRangeStartsAtItsCeiling) {
    // A quiet signal: its display level (about 97 dB) lies below the ceiling (114 dB). Starting
    // there, the first adaptive bounds are those of the static default.
    UserSettings fixed;
    UserSettings adaptive;
    adaptive.globalSettings.dynamicRange.eDynRangeMode = DynamicRangeSettings::kDynRange_Adaptive;
    fixed.radarModeSettings.eScaling = adaptive.radarModeSettings.eScaling = kLevelScaling_dB;
    Monitor2 a, s;
    ASSERT_EQ(a.Make(ChanMask(0b1), adaptive), eResult_NoError);
    ASSERT_EQ(s.Make(ChanMask(0b1), fixed), eResult_NoError);
    a.Run(0.01f);
    s.Run(0.01f);
    ASSERT_EQ(a.displays.calls.size(), 1u);
    // Rules out that the comparison below passes merely because both bars were clipped to 0.
    EXPECT_GT(s.displays.calls[0].bars[2].fLevel, 0.0f);
    EXPECT_NEAR(a.displays.calls[0].bars[2].fLevel, s.displays.calls[0].bars[2].fLevel, 1e-6f);
}

TEST(VuvazOdizor2, NullInputsAreSilence) {
    UserSettings u;
    // Both smoothing times are cut to a microsecond so that the energy of the first block is gone
    // when the last display is read.
    u.globalSettings.fAcousticSmoothTime = 1e-6f;
    u.globalSettings.fVisualSmoothTime = 1e-6f;
    Monitor2 m;
    ASSERT_EQ(m.Make(ChanMask(0b11), u), eResult_NoError);
    m.Run(1.0f);
    EXPECT_GT(m.displays.calls.back().bars[0].fLevel, 0.0f);
    // Run goes on writing full-scale spectra after this, so the zeros expected below can come only
    // from the mask, not from the data.
    m.unit.InNullMask().set(0);
    m.unit.InNullMask().set(1);
    // Ten blocks are 5120 frames, enough for a display after the marking; otherwise back() would
    // still be the loud one.
    for (size_t b = 0; b < 10; ++b)
        m.Run(1.0f);
    for (const RadarBar& bar : m.displays.calls.back().bars)
        EXPECT_EQ(bar.fLevel, 0.0f);
    EXPECT_EQ(m.displays.calls.back().cursor.fLevel, 0.0f);
}

}  // namespace vuvaz_odizor2_block_test
