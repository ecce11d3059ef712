/*
 * Calls the effect filter's setters and getters and checks what arrives in the context (rates,
 * channels, control flags) or in the parameter block (levels, switches, environment). Levels are
 * in dB with 16 fractional bits, so 65536 is 1 dB, and gains are in Q10, so 1024 is unity. The
 * parameter block also keeps dirty marks, which the tests read out before a call so that the marks
 * seen afterwards are that call's own. Refused arguments are expected to leave the earlier values
 * in force.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "driver/fx/support/DbToLinearQ10.h"
#include "driver/fx/tests/FilterTestSupport.h"

namespace {

using EffectFilterTest = FilterTest;

TEST(DbToLinearQ10Test, ConvertsAcrossTheRangeAndClampsAtBothEnds) {
    // Whole decibels follow 10^(dB/20) x 1024, so 6 dB gives 2043. Between them the gain runs
    // along a straight line: 6.5 dB gives 2167, halfway from 2043 to the 2292 of 7 dB, where the
    // exact curve has 2164. Below -100 dB the result is 0, and from 23 dB up it stays at 14464.
    const struct {
        LONG level;
        USHORT expected;
    } kRows[] = {
        {LONG(0x80000000), 0},
        {-100 * 65536 - 1, 0},
        {-100 * 65536, 0},
        {-99 * 65536, 0},  // T[-99] = 3 over 256 in Q10
        {-20 * 65536, 102},
        {-6 * 65536, 513},
        {-65536, 912},
        {-1, 1023},
        {0, 1024},
        {1, 1024},
        {6 * 65536, 2043},
        {6 * 65536 + 32768, 2167},
        {20 * 65536, 10240},
        {23 * 65536 - 1, 14458},
        {23 * 65536, 14464},
        {0x7FFFFFFF, 14464},
    };
    for (const auto& row : kRows) {
        EXPECT_EQ(DbToLinearQ10(row.level), row.expected) << row.level;
    }
    // Never falls as the level rises.
    USHORT last = 0;
    // The step shares no factor with 65536, so the sweep meets many different fractions instead of
    // the same few. It starts below the lower clamp and ends above the upper one.
    for (LONG level = -101 * 65536; level <= 24 * 65536; level += 997) {
        const USHORT q = DbToLinearQ10(level);
        ASSERT_GE(q, last) << level;
        last = q;
    }
}

// The shift by 5 turns Q10 into Q15, so 0 dB becomes 1024 x 32 = 32768. The ceiling of 14464 x 32
// = 462848 needs more than 16 bits, which is why the field is a LONG.
TEST_F(EffectFilterTest, SetLevelCeilingDbStoresTheQ10GainTimes32) {
    const struct {
        LONG level;
        LONG expected;
    } kRows[] = {
        {-0x640000, 0},         {0x170000, 14464 << 5},   {0, 32768},
        {-6 * 65536, 513 << 5}, {0x7FFFFFFF, 14464 << 5},
    };
    for (const auto& row : kRows) {
        EXPECT_EQ(filter->SetLevelCeilingDb(row.level), S_OK);
        EXPECT_EQ(block->m_nLevelCeiling, row.expected) << row.level;
    }
}

TEST_F(EffectFilterTest, SetOutputFormatAndRateAcceptsOnlyDeviceRates) {
    // A refused rate changes nothing.
    for (ULONG rate : {0u, 11025u, 22050u, 32000u, 44099u, 64000u, 384000u}) {
        // 44099 shows that a near miss is not rounded to a known rate.
        EXPECT_EQ(filter->SetOutputFormatAndRate(2, rate), E_INVALIDARG) << rate;
        EXPECT_EQ(context->OutputRate(), 44100u) << rate;
        EXPECT_EQ(context->InternalRate(), 44100u) << rate;
        EXPECT_FALSE(context->RateChanged()) << rate;
    }
    // An accepted rate becomes the output rate with a derived internal rate; the format
    // change itself belongs to the stream manager and its answer is passed on.
    const struct {
        // The rows build on each other, because the last column says whether the rate differs from
        // the row before. The output rate decides this: 192000 to 48000 counts as a change
        // although the internal rate stays at 48000. Reordering the rows would break the
        // expectations.
        ULONG rate;
        ULONG internal;
        bool changed;
    } kRows[] = {
        {44100, 44100, false}, {96000, 48000, true},  {96000, 48000, false}, {8000, 48000, true},
        {88200, 44100, true},  {176400, 44100, true}, {192000, 48000, true}, {48000, 48000, true},
    };
    for (const auto& row : kRows) {
        filter->SetOutputFormatAndRate(2, row.rate);
        EXPECT_EQ(context->OutputRate(), row.rate);
        EXPECT_EQ(context->InternalRate(), row.internal) << row.rate;
        EXPECT_EQ(context->RateChanged(), row.changed) << row.rate;
    }
}

// Zero asks for a derived internal rate, as when 96000 gives 48000 and 88200 gives 44100. A
// non-zero value is taken as given, even above the output rate, but it is checked too: 88200 is
// refused.
TEST_F(EffectFilterTest, SetRatesTakesOrDerivesTheInternalRate) {
    EXPECT_EQ(context->SetRates(96000, 0), S_OK);
    EXPECT_EQ(context->InternalRate(), 48000u);
    EXPECT_EQ(context->SetRates(88200, 0), S_OK);
    EXPECT_EQ(context->InternalRate(), 44100u);
    EXPECT_EQ(context->SetRates(44100, 96000), S_OK);
    EXPECT_EQ(context->InternalRate(), 96000u);
    EXPECT_EQ(context->SetRates(22050, 0), E_INVALIDARG);
    EXPECT_EQ(context->SetRates(48000, 88200), E_INVALIDARG);
    // Both rates are those of the last accepted call, so a refused pair is not stored in part.
    EXPECT_EQ(context->OutputRate(), 44100u);
    EXPECT_EQ(context->InternalRate(), 96000u);
}

TEST_F(EffectFilterTest, OpenStreamManagerRefusesBadArgumentsAndSaysSo) {
    const struct {
        // Each row has one bad argument: a speaker word in most, the output rate in one and the
        // internal rate in another.
        ULONG rate, word, internal;
    } kBad[] = {{96000, 8, 0}, {96000, 0, 0},     {96000, 18, 0},        {96000, 21, 0},
                {22050, 2, 0}, {44100, 2, 22050}, {44100, 0x00010008, 0}};
    for (const auto& row : kBad) {
        HxDebugClear();
        EXPECT_EQ(filter->OpenStreamManager(row.rate, row.word, row.internal), E_INVALIDARG);
        EXPECT_EQ(filter->OpenStreamManagerAgain(row.rate, row.word, row.internal), E_INVALIDARG);
        EXPECT_FALSE(context->IsStreamManagerOpen());
        // The rate is logged before the arguments are judged, so a refused call leaves its line
        // too. Two calls were made since the log was cleared, hence the text twice.
        EXPECT_EQ(HxDebugOutput(), ":0$\tOpenStreamManager, output freq. is " +
                                       std::to_string(row.rate) +
                                       " Hz\r\n:0$\tOpenStreamManager, output freq. is " +
                                       std::to_string(row.rate) + " Hz\r\n");
    }
    HxDebugClear();
    // Closing succeeds although no manager was ever opened.
    EXPECT_EQ(filter->CloseStreamManager(), S_OK);
    EXPECT_EQ(HxDebugOutput(), ":0$\tCloseStreamManager\r\n");
}

TEST_F(EffectFilterTest, InitializeAsTheMiniportCallsIt) {
    // Environment off first: Initialize turns it on again and marks the triple.
    ASSERT_EQ(filter->SetEnvironment(0), S_OK);
    LONG env[3];
    // Reads out the triple that SetEnvironment(0) has just marked, before Initialize marks it
    // anew.
    block->GetEnvironment(env, ~0u);
    // The arguments are told apart by position: the fifth is the device word, the sixth the
    // environment switch, the seventh voice stealing, then the maximum rate, the device rate and
    // the latency in ms.
    ASSERT_EQ(filter->Initialize(65, 65, 0, 0, -1, 1, 0, 192000, 192000, 30), S_OK);
    EXPECT_EQ(context->MaxVoices(), 65u);
    EXPECT_EQ(context->Max3dVoices(), 65u);
    EXPECT_EQ(context->DeviceWord(), -1);
    EXPECT_EQ(context->MaxRate(), 192000u);
    EXPECT_EQ(context->ControlFlags(), kControlEnvironment);
    EXPECT_EQ(block->m_nRateClass, 6);
    EXPECT_EQ(block->m_nLatencyMs, 30);
    EXPECT_TRUE(block->IsEnvironmentDirty(0x1));
    block->GetEnvironment(env, ~0u);
    EXPECT_EQ(env[0], 1);

    // Flags are set, never cleared; the rate class follows the device rate.
    const struct {
        // Only 96000 and 192000 have a class of their own. The other rates get 4, including
        // 176400, so the class does not simply grow with the rate.
        ULONG deviceRate;
        LONG rateClass;
    } kRates[] = {{96000, 5}, {48000, 4}, {44100, 4}, {176400, 4}, {192000, 6}};
    for (const auto& row : kRates) {
        filter->Initialize(8, 4, 1, 1, 0, 0, 1, 48000, row.deviceRate, 10);
        EXPECT_EQ(block->m_nRateClass, row.rateClass) << row.deviceRate;
    }
    EXPECT_EQ(context->ControlFlags(),
              kControlFlagA | kControlFlagB | kControlVoiceSteal);  // environment cleared by 0
    EXPECT_EQ(block->m_nLatencyMs, 10);
}

TEST_F(EffectFilterTest, EnvironmentSwitchReplacesOnlyWordZero) {
    // Three different values, so that a switch that touched the second or third word would show.
    const LONG triple[3] = {1, 12, 5};
    ASSERT_EQ(filter->SetEnvironmentTriple(triple), S_OK);
    LONG env[3];
    block->GetEnvironment(env, ~0u);
    ASSERT_EQ(filter->SetEnvironment(0), S_OK);
    EXPECT_EQ(context->ControlFlags() & kControlEnvironment, 0u);
    EXPECT_TRUE(block->IsEnvironmentDirty(0x1));
    block->GetEnvironment(env, ~0u);
    EXPECT_EQ(env[0], 0);
    EXPECT_EQ(env[1], 12);
    EXPECT_EQ(env[2], 5);
    ASSERT_EQ(filter->SetEnvironment(1), S_OK);
    EXPECT_EQ(context->ControlFlags() & kControlEnvironment, kControlEnvironment);
    EXPECT_EQ(filter->SetEnvironmentTriple(nullptr), E_INVALIDARG);
}

TEST_F(EffectFilterTest, MixChannelsAndChannelMap) {
    EXPECT_EQ(filter->SetMixChannels(8), S_OK);
    EXPECT_EQ(filter->SetMixChannels(0), E_INVALIDARG);
    EXPECT_EQ(filter->SetMixChannels(9), E_INVALIDARG);
    // The two refused counts, just outside 1 to 8, left the 8 in force.
    EXPECT_EQ(context->MixChannels(), 8u);

    const ULONG swapped[8] = {1, 0, 2, 3, 4, 5, 6, 7};
    ASSERT_EQ(filter->SetChannelMap(swapped), S_OK);
    EXPECT_EQ(std::memcmp(context->ChannelMap(), swapped, sizeof(swapped)), 0);

    // Only as many words as the mix has channels are taken.
    ASSERT_EQ(filter->SetMixChannels(2), S_OK);
    // The array has just two entries, so reading eight words here would run past its end. The
    // other six channels keep their places from the map before.
    const ULONG two[2] = {0, 1};
    ASSERT_EQ(filter->SetChannelMap(two), S_OK);
    const ULONG expected[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(std::memcmp(context->ChannelMap(), expected, sizeof(expected)), 0);

    // An entry that names no chain channel is refused whole.
    const ULONG bad[2] = {1, 8};
    EXPECT_EQ(filter->SetChannelMap(bad), E_INVALIDARG);
    EXPECT_EQ(std::memcmp(context->ChannelMap(), expected, sizeof(expected)), 0);
    EXPECT_EQ(filter->SetChannelMap(nullptr), E_INVALIDARG);

    EXPECT_EQ(filter->SetChainOption(7), S_OK);
    EXPECT_EQ(context->ChainOption(), 7u);
}

// A row joins a setter with the field it must reach. The lambdas capture nothing, so they convert
// to plain function pointers, and the field is a pointer to member that is applied to the block.
TEST_F(EffectFilterTest, StoredWordsReachTheParameterBlock) {
    struct Row {
        const char* name;
        HRESULT (*set)(IEffectFilter*, ULONG);
        LONG CEffectParamBlock::*field;
    };
    const Row kRows[] = {
        {"LFE mute", [](IEffectFilter* f, ULONG v) { return f->SetLfeMute(v); },
         &CEffectParamBlock::m_bLfeMute},
        {"virtual speaker bypass",
         [](IEffectFilter* f, ULONG v) { return f->SetVSpeakerBypass(v); },
         &CEffectParamBlock::m_bVSpeakerBypass},
        {"Pro Logic gain option",
         [](IEffectFilter* f, ULONG v) { return f->SetProLogicGainOption(v); },
         &CEffectParamBlock::m_nProLogicGainOption},
        {"upmix option", [](IEffectFilter* f, ULONG v) { return f->SetUpmixOption(v); },
         &CEffectParamBlock::m_nUpmixOption},
        {"upmix flags", [](IEffectFilter* f, ULONG v) { return f->EnableUpmix(v); },
         &CEffectParamBlock::m_nUpmixFlags},
        {"high-rate switch", [](IEffectFilter* f, ULONG v) { return f->SetHighRateSwitch(v); },
         &CEffectParamBlock::m_bHighRateSwitch},
        {"band meter", [](IEffectFilter* f, ULONG v) { return f->EnableLevelMeter(v); },
         &CEffectParamBlock::m_bBandMeterEnable},
        {"dither", [](IEffectFilter* f, ULONG v) { return f->EnableDither(v); },
         &CEffectParamBlock::m_bDitherEnable},
        {"output sample format",
         [](IEffectFilter* f, ULONG v) { return f->SetOutputSampleFormat(v); },
         &CEffectParamBlock::m_nOutputSampleFormat},
    };
    for (const Row& row : kRows) {
        // The 5 shows that even switches store the word as given instead of reducing it to 1.
        // Ending with 0 leaves the fields cleared for the checks after the loop.
        for (ULONG value : {1u, 5u, 0u}) {
            EXPECT_EQ(row.set(filter, value), S_OK) << row.name;
            EXPECT_EQ(block->*row.field, LONG(value)) << row.name;
        }
    }
    // 5 was accepted in the loop, so this is the first value past the limit.
    EXPECT_EQ(filter->SetOutputSampleFormat(6), E_INVALIDARG);
    EXPECT_EQ(block->m_nOutputSampleFormat, 0);

    ASSERT_EQ(filter->Set3dSourceFactor(0.25f), S_OK);
    EXPECT_FLOAT_EQ(block->m_f3dSourceFactor, 0.25f);

    LONG level = 0;
    // Taking the level clears its dirty bit, so the bit seen after SetVSpeakerLevel comes from
    // that call.
    block->TakeVSpeakerLevel(&level);
    EXPECT_EQ(block->m_nVSpeakerDirty & kVSpeakerLevelDirty, 0u);
    ASSERT_EQ(filter->SetVSpeakerLevel(42), S_OK);
    EXPECT_EQ(block->m_nVSpeakerDirty & kVSpeakerLevelDirty, kVSpeakerLevelDirty);
    block->TakeVSpeakerLevel(&level);
    EXPECT_EQ(level, 42);

    EXPECT_EQ(filter->EffectFilterUnused12(), S_OK);
    EXPECT_EQ(filter->EffectFilterUnused15(), S_OK);
}

TEST_F(EffectFilterTest, ChannelLevelsWithoutARenderChain) {
    const LONG levels[8] = {-65536, -2 * 65536, 0, 0, 0, 0, 0, 3 * 65536};
    LONG* record = nullptr;
    // Takes whatever is pending under every mask bit first, so the 1 returned below belongs to the
    // new levels.
    block->TakeChannelLevels(&record, ~0u);
    ASSERT_EQ(filter->SetChannelLevels(levels), S_OK);
    ASSERT_EQ(block->TakeChannelLevels(&record, 0x1), 1);
    EXPECT_EQ(std::memcmp(record, levels, sizeof(levels)), 0);
    EXPECT_EQ(filter->SetChannelLevels(nullptr), E_INVALIDARG);

    SHORT out[8];
    // The filling shows how far the call writes: the six requested words become 0 and the seventh
    // keeps 0x5A5A.
    std::memset(out, 0x5A, sizeof(out));
    EXPECT_EQ(filter->GetChannelLevels(out, 6), S_OK);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(out[i], 0) << i;
    }
    EXPECT_EQ(out[6], SHORT(0x5A5A));
    EXPECT_EQ(filter->GetChannelLevels(nullptr, 2), E_INVALIDARG);
}

TEST_F(EffectFilterTest, PeakLevelsNeedTheMeterAndFallToTheFloorWithoutAChain) {
    LONG peaks[10];
    LONG stored[10];
    for (int i = 0; i < 10; ++i) {
        stored[i] = i * 65536;
    }
    // None of the stored peaks equals the floor, so finding the floor in all ten later shows that
    // the stored values were not passed on.
    block->StorePeakLevels(stored);
    // The meter is still off, which makes the call fail. After EnableLevelMeter the same call
    // succeeds.
    EXPECT_EQ(filter->GetPeakLevels(peaks), E_FAIL);
    ASSERT_EQ(filter->EnableLevelMeter(1), S_OK);
    ASSERT_EQ(filter->GetPeakLevels(peaks), S_OK);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(peaks[i], kLevelFloorDb) << i;
    }
}

TEST_F(EffectFilterTest, VersionRecordIsCopiedWhole) {
    // The four extra bytes stand guard: the first one must still be 0xEE after the copy.
    BYTE record[kVersionRecordSize + 4];
    std::memset(record, 0xEE, sizeof(record));
    ASSERT_EQ(filter->GetVersionRecord(record), S_OK);
    EXPECT_EQ(std::memcmp(record, block->VersionRecord(), kVersionRecordSize), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(record), "1083.4.0.0");
    EXPECT_EQ(record[kVersionRecordSize], 0xEE);
    EXPECT_EQ(filter->GetVersionRecord(nullptr), E_INVALIDARG);
}

}  // namespace
