// The direction monitor: its masks, sectors, empty bars, interval gating and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "mac/engine/blocks/VuvazOdizorBlock.h"
#include "mac/engine/blocks/tests/BlocksTestSupport.h"

using namespace HalvionQRT2;
using namespace HalvionQRT2::Test;

namespace vuvaz_odizor_block_test {

using namespace HalvionQRT2::SBP::VuvazOdizor;
using HalvionQRT2::SBP::VuvazOdizor::StaticSettings;
using HalvionQRT2::SBP::VuvazOdizor::UserSettings;

// Feeds flat spectra to the direction monitor and checks the bars it reports for each mapper.
// Monitor::Make creates, configures and starts the unit, Run processes one block, and
// Reports::Callback copies the result into Reports::calls when an analysis falls due. Tests read
// calls by notification, mapper and bar, or watch its size to learn which block triggered an
// analysis. Invalid user and static settings are matched against both the returned code and the
// logged text, and the last test checks the single-block copy of settings with their mapper array.
constexpr size_t kB = 512;

struct Reports {
    std::vector<std::vector<std::vector<BarData>>> calls;  // call, mapper, bar
    // The bars arrive as one pointer per mapper, each to nBars entries. They are copied row by row
    // so that reports from different blocks can be compared later.
    static void Callback(void* host, BarData* const* bars, uint64_t mappers, uint64_t nBars) {
        std::vector<std::vector<BarData>> copy;
        for (uint64_t k = 0; k < mappers; ++k)
            copy.emplace_back(bars[k], bars[k] + nBars);
        static_cast<Reports*>(host)->calls.push_back(copy);
    }
};

struct Monitor {
    CTestUnit unit;
    Reports reports;
    // The mapper limit comes before the bar limit here: 4 mappers and 72 bars. The refusal cases
    // with 5 mappers and 73 bars are each one past these values.
    StaticSettings st{{sizeof(StaticSettings)}, &Reports::Callback, 4, 72};

    // A null u skips SetUserSettings and leaves the unit on its own defaults. The unit keeps the
    // address of reports, so the Monitor must stay where it is afterwards.
    EResult Make(ChanMask inputs, const UserSettings* u = nullptr) {
        TestUnitSetup s = UnitSetup(eSBP_VuvazOdizor, 0, 0, kB);
        s.inMask = inputs;
        s.nInWidth = 2;
        s.pStaticSettings = &st;
        s.nStaticBytes = sizeof(st);
        if (EResult r = unit.Create(s); r != eResult_NoError)
            return r;
        if (u != nullptr)
            if (EResult r = unit.SetUserSettings(u, sizeof(*u)); r != eResult_NoError)
                return r;
        const_cast<SBPUnitSpecs&>(unit.Specs()).pHostData = &reports;
        return unit.Start();
    }
    // Every input a flat spectrum of unit power per bin, times its gain.
    void Run(const std::vector<float>& gains) {
        for (size_t k = 0; k < unit.Specs().nInChans; ++k) {
            float* p = unit.Input(k);
            std::memset(p, 0, 2 * kB * sizeof(float));
            // Inputs without a listed gain get 1, so Run({}) plays unit power on all of them.
            const float g = k < gains.size() ? gains[k] : 1.0f;
            p[0] = p[1] = g;
            for (size_t j = 1; j < kB; ++j)
                p[2 * j] = g;
        }
        unit.Run();
    }
};

// Checks which sector a speaker's direction lands in and that its energy is the length of the
// summed direction vector. With 24 bars a sector is 15 degrees wide: 30 degrees gives 2 and 90
// degrees gives 6.
TEST(VuvazOdizor, MaskAndSectors) {
    struct Case {
        ChanMask inputs;
        size_t sector;
        // For front left and right together the sideways parts cancel and the forward parts
        // remain, cos 30° = sqrt(0.75), about 0.866 per input.
        double r;  // length of the mean direction vector
    };
    // Front left (π/6): sector 2 of 24; front left and right together: sector 0; side left (π/2):
    // sector 6.
    for (const Case c : {Case{ChanMask(0b1), 2, 1.0}, Case{ChanMask(0b11), 0, std::sqrt(0.75)},
                         Case{ChanMask(uint64_t(1) << 9), 6, 1.0}}) {
        SCOPED_TRACE(c.sector);
        Monitor m;
        ASSERT_EQ(m.Make(c.inputs), eResult_NoError);
        m.Run({});
        ASSERT_EQ(m.reports.calls.size(), 1u);
        const std::vector<BarData>& bars = m.reports.calls[0][0];
        ASSERT_EQ(bars.size(), 24u);
        for (size_t q = 0; q < 24; ++q) {
            // Summing the mask over the 513 bins leaves 1 / 1024 per input. One input gives about
            // 0.000977, and the front pair gives 0.866 * 2 / 1024, about 0.00169.
            if (q == c.sector) {
                // Default mask 1 / ((B + 1) 2B) on unit powers over B + 1 bins, per input.
                EXPECT_NEAR(bars[q].fEnergy, c.r * double(c.inputs.count()) / (2.0 * kB), 1e-6);
                EXPECT_GT(bars[q].fLevel, 0.0f);
            } else {
                // Compared exactly: a sector that no direction falls into must receive nothing at
                // all, not just a small remainder.
                EXPECT_EQ(bars[q].fEnergy, 0.0f) << q;
                EXPECT_EQ(bars[q].fLevel, 0.0f) << q;
            }
        }
    }
}

// An empty bar's position starts at 0 and moves towards 0.5 by the share alpha at each analysis,
// while its level stays 0. The second half checks that marking the input as null silences a bar
// that was sounding.
TEST(VuvazOdizor, EmptyBarsDriftToTheMiddleAndNullInputsAreSilence) {
    Monitor m;
    ASSERT_EQ(m.Make(ChanMask(0b1)), eResult_NoError);
    for (int b = 0; b < 30; ++b)
        m.Run({});
    const size_t calls = m.reports.calls.size();
    ASSERT_GE(calls, 3u);
    // α for 1 s over analyses 2400 frames apart.
    const double alpha = 1.0 - std::exp(-3.0 / (48000.0 / 2400.0));
    for (size_t i = 0; i < calls; ++i) {
        // Bar 7 is far from the input's sector 2, so it stays empty in all reports.
        const BarData& empty = m.reports.calls[i][0][7];
        EXPECT_NEAR(empty.fPosition, 0.5 * (1.0 - std::pow(1.0 - alpha, double(i + 1))), 1e-5);
        EXPECT_EQ(empty.fLevel, 0.0f);
    }
    // A loud sector, then every input null-marked: the bars report silence.
    EXPECT_GT(m.reports.calls.back()[0][2].fLevel, 0.0f);
    // The blocks that follow play at gain 100, so a unit that ignored the mask would report a loud
    // bar instead of 0. Ten blocks cover 5120 frames, more than two intervals, so the last report
    // dates from after the marking.
    m.unit.InNullMask().set(0);
    for (int b = 0; b < 10; ++b)
        m.Run({100.0f});
    const BarData& after = m.reports.calls.back()[0][2];
    EXPECT_EQ(after.fEnergy, 0.0f);
    EXPECT_EQ(after.fLevel, 0.0f);
}

TEST(VuvazOdizor, OneAnalysisPerInterval) {
    Monitor m;
    ASSERT_EQ(m.Make(ChanMask(0b1)), eResult_NoError);
    std::vector<size_t> notifiedAt;
    for (size_t b = 0; b < 25; ++b) {
        // Comparing the count around Run works because the callback is called from within it.
        const size_t before = m.reports.calls.size();
        m.Run({});
        if (m.reports.calls.size() != before)
            notifiedAt.push_back(b);
    }
    // 2400-frame intervals: the first block whose frame count enters a new one.
    EXPECT_EQ(notifiedAt, (std::vector<size_t>{0, 5, 10, 15, 19, 24}));
}

// Each case changes fresh settings with one mapper. Where a case spoils two members, the expected
// text names the one that must be checked first, so reordering the checks breaks this test even if
// each check still works.
TEST(VuvazOdizor, RefusalsInTableOrder) {
    CLogCatcher log;
    struct Case {
        void (*change)(UserSettings&, MapperDomainConfig&);
        EResult code;
        const char* text;
    };
    const Case cases[] = {
        {[](UserSettings& u, MapperDomainConfig&) { u.nBars = 1; }, eResult_OutOfBounds,
         "Invalid setting member nBars"},
        {[](UserSettings& u, MapperDomainConfig&) { u.nBars = 73; }, eResult_OutOfBounds,
         "Invalid setting member nBars"},
        {[](UserSettings& u, MapperDomainConfig&) { u.mappers.nItems = 5; }, eResult_OutOfBounds,
         "Invalid setting member nMappers"},
        {[](UserSettings&, MapperDomainConfig& c) { c.uHotFreq = 24001; }, eResult_OutOfBounds,
         "Invalid setting member uHotFreq"},
        {[](UserSettings&, MapperDomainConfig& c) { c.nFilters = 9; }, eResult_OutOfBounds,
         "Invalid setting member nFilters"},
        // The filters come first, then the frequencies, then the levels.
        {[](UserSettings&, MapperDomainConfig& c) {
             // The cold frequency of 5 is refused on its own account in the next case. Getting the
             // filter's code and text here shows that the filters are checked before it.
             c.nFilters = 1;
             c.filters[0] = {1, -1, 0, 1, 0, 0};
             c.uColdFreq = 5;
         },
         eResult_InvalidParameter, "Invalid BiQuad coefficients"},
        {[](UserSettings&, MapperDomainConfig& c) {
             c.uColdFreq = 5;
             c.uHotFreq = 30000;
         },
         eResult_OutOfBounds, "Invalid setting member uColdFreq"},
        {[](UserSettings&, MapperDomainConfig& c) {
             // The minimum level is changed too, but the message must be about the pair of
             // frequencies, which is checked before any level.
             c.uColdFreq = 5000;
             c.fMindB = -200;
         },
         eResult_OutOfBounds, "uColdFreq and uHotFreq are incompatible"},
        {[](UserSettings&, MapperDomainConfig& c) { c.fMindB = NAN; }, eResult_OutOfBounds,
         "Invalid setting member fMindB"},
        {[](UserSettings&, MapperDomainConfig& c) { c.fRefdB = 10; }, eResult_OutOfBounds,
         "fRefdB and fMaxdB are incompatible"},
        {[](UserSettings&, MapperDomainConfig& c) { c.fRefVal = 1; }, eResult_OutOfBounds,
         "Invalid setting member fRefVal"},
        {[](UserSettings&, MapperDomainConfig& c) { c.discrLvl = 7; }, eResult_OutOfBounds,
         "Invalid setting member discrLvl"},
        {[](UserSettings&, MapperDomainConfig& c) { c.fMinVal = 1; }, eResult_OutOfBounds,
         "Invalid setting member fMinVal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        log.lines.clear();
        MapperDomainConfig config;
        UserSettings u;
        // Assigned before the change is applied, because one case raises nItems to 5 while only
        // this one config exists. The count must therefore be refused before the items are read.
        u.mappers = {1, &config};
        c.change(u, config);
        Monitor m;
        EXPECT_EQ(m.Make(ChanMask(0b1), &u), c.code);
        EXPECT_TRUE(log.Saw(c.text));
    }
    struct StaticCase {
        StaticSettings st;
        bool present;
        const char* text;
    };
    // The last entry asks for 2^63 - 1 mappers. Multiplied by the size of any element larger than
    // two bytes, that overflows 64 bits, so the count has to be refused before memory is sized
    // from it.
    const StaticCase statics[] = {
        {{}, false, "Static settings missing for VuvazOdizor block processor"},
        {{{sizeof(StaticSettings)}, &Reports::Callback, 1, 3},
         true,
         "Invalid setting member nMaxBars"},
        {{{sizeof(StaticSettings)}, nullptr, 1, 24}, true, "Invalid setting member notifCallback"},
        {{{sizeof(StaticSettings)}, &Reports::Callback, ~uint64_t(0) / 2, 24},
         true,
         "Invalid setting member nMaxMappers"},
    };
    for (const StaticCase& c : statics) {
        SCOPED_TRACE(c.text);
        log.lines.clear();
        CTestUnit unit;
        TestUnitSetup s = UnitSetup(eSBP_VuvazOdizor, 1, 0, kB);
        s.nInWidth = 2;
        s.pStaticSettings = c.present ? &c.st : nullptr;
        s.nStaticBytes = c.present ? sizeof(c.st) : 0;
        // Create accepts even missing or invalid static settings; the refusal comes from Start.
        // The exact code is left open there, so the logged text is what tells the cases apart.
        ASSERT_EQ(unit.Create(s), eResult_NoError);
        EXPECT_NE(unit.Start(), eResult_NoError);
        EXPECT_TRUE(log.Saw(c.text));
    }
}

// Duplicate puts the settings and their mapper array into one allocation and points the copy at
// its own array, so a single QRTFree releases both.
TEST(VuvazOdizor, GatheredCopyOfTheMappers) {
    MapperDomainConfig configs[2];
    configs[1].uHotFreq = 9000;
    UserSettings u;
    u.mappers = {2, configs};
    u.nBars = 12;
    // The sum is 1304 bytes: 296 for the settings, 32 to leave room for aligning the array, and
    // 488 per mapper. The numbers are written out, so a change to either structure's layout shows
    // up here.
    EXPECT_EQ(GatheredCopy::GetNumBytes(u), 296u + 32 + 2 * 488);
    UserSettings* copy = GatheredCopy::Duplicate(u);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->mappers.nItems, 2u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(copy->mappers.pItems) % 32, 0u);
    EXPECT_NE(copy->mappers.pItems, configs);
    // Only the second config was changed, so this also proves that the copy goes beyond the first
    // element.
    EXPECT_EQ(copy->mappers.pItems[1].uHotFreq, 9000u);
    EXPECT_EQ(copy->nBars, 12u);
    QRTFree(copy);
    u.mappers = {};
    // Without mappers there is no array to align, so the 32 bytes are dropped as well.
    EXPECT_EQ(GatheredCopy::GetNumBytes(u), 296u);
}

}  // namespace vuvaz_odizor_block_test
