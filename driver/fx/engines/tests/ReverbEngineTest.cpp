// The reverb engine: tap placement from the fixed clock's seed, the impulse response's decay
// against the set decay time, the tail countdown to silence, and allocation failure.
#include <cmath>
#include <vector>

#include "driver/fx/engines/reverb/FftReverb.h"
#include "driver/fx/engines/tests/ReverbTestSupport.h"

namespace reverb_engine_test {

// At this rate a 128-sample block lasts about 2.9 ms, which is also the time step of every decay
// measurement below.
constexpr ULONG kRate = 44100;
constexpr ULONG kBlock = 128;

// Fields not assigned here stay zero. Levels are in hundredths of a decibel, so the reflections at
// -1000 sit 10 dB down, while room and reverb default to 0, full level.
ReverbRecord Room(float decay, LONG room = 0, LONG reverb = 0) {
    ReverbRecord r = {};
    r.lRoom = room;
    r.flDecayTime = decay;
    r.flDecayHFRatio = 0.83f;
    r.flDecayHFLimit = 20.0f;
    r.lReflections = -1000;
    r.flReflectionsDelay = 0.007f;
    r.lReverb = reverb;
    r.flReverbDelay = 0.011f;
    r.flEnvironmentSize = 7.5f;
    r.flEnvironmentDiffusion = 1.0f;
    r.flHFReference = 5000.0f;
    return r;
}

// Runs an impulse into both inputs and returns the summed energy of the four outputs per block,
// over `blocks` blocks.
std::vector<double> ImpulseEnergy(CFftReverb& engine, ULONG blocks, ULONG* activeBlocks) {
    const ULONG block = engine.BlockLength();
    std::vector<float> in(block, 0.0f);
    std::vector<float> out[4];
    for (auto& o : out) {
        o.assign(block, 0.0f);
    }
    float* const outs[4] = {out[0].data(), out[1].data(), out[2].data(), out[3].data()};
    std::vector<double> energy;
    *activeBlocks = 0;
    for (ULONG b = 0; b < blocks; ++b) {
        // The impulse is one sample, written in the first block and overwritten with zero in the
        // later ones, so the buffer needs no refill.
        in[0] = b == 0 ? 32768.0f : 0.0f;
        const BOOL running = engine.ProcessBlock(in.data(), in.data(), b == 0, outs);
        double e = 0;
        for (auto& o : out) {
            for (float v : o) {
                e += double(v) * v;
            }
        }
        energy.push_back(e);
        // Counts the blocks that report a running tail. Callers use the count as the index of the
        // first silent block, which holds only if the running blocks come first without a gap.
        if (running) {
            ++*activeBlocks;
        }
    }
    return energy;
}

// RT60 from the Schroeder integral between -5 and -35 dB.
double MeasuredDecayTime(const std::vector<double>& energy) {
    std::vector<double> edc(energy.size());
    double sum = 0;
    // Summing backwards makes edc[i] the energy from block i to the end, a curve that never rises,
    // so each threshold is crossed once. The decrement in the condition lets the unsigned index
    // reach 0 without wrapping in the body.
    for (size_t i = energy.size(); i-- > 0;) {
        sum += energy[i];
        edc[i] = sum;
    }
    // Needs at least one block. With all-zero energy the ratio is NaN, no threshold matches, and
    // the result is 0.
    const double total = edc[0];
    double t5 = -1, t35 = -1;
    for (size_t i = 0; i < edc.size(); ++i) {
        const double db = 10.0 * std::log10(edc[i] / total);
        if (t5 < 0 && db <= -5.0) {
            t5 = double(i) * kBlock / kRate;
        }
        if (t35 < 0 && db <= -35.0) {
            t35 = double(i) * kBlock / kRate;
        }
    }
    // The 30 dB drop is stretched to 60 dB: crossings at 0.125 s and 0.875 s give 1.5 s. Starting
    // at -5 dB leaves the onset out of the slope.
    return (t35 - t5) * 60.0 / 30.0;
}

class ReverbEngineTest : public ReverbFilterTest {};

TEST_F(ReverbEngineTest, TapsComeFromTheSystemTimeSeed) {
    CFftReverb a, b;
    ASSERT_EQ(a.Init(kRate, kBlock), 0);
    ReverbRecord r = Room(1.49f);
    ULONG flags = kRecordResetFlags;
    a.SetParameters(&r, &flags);
    ASSERT_EQ(b.Init(kRate, kBlock), 0);
    // The flags must be filled again because SetParameters clears the bits it consumes; the check
    // on 0x2 and the others below shows what remains.
    flags = kRecordResetFlags;
    b.SetParameters(&r, &flags);
    for (ULONG i = 0; i < 4; ++i) {
        EXPECT_EQ(a.LeftTap(i).nPosition, b.LeftTap(i).nPosition);
        EXPECT_EQ(a.LateTapOf(i).nPosition, b.LateTapOf(i).nPosition);
        EXPECT_EQ(a.LineReadPosition(i), b.LineReadPosition(i));
        EXPECT_EQ(a.LeftTap(i).nPosition % 16, 0u);
        // Spread x 4 at 44.1 kHz within the 5 % jitter, plus the reflections delay.
        const double delay = double(a.RingLength() - a.LeftTap(i).nPosition);
        // The delay part is 44100 * 0.007 = 308.7 samples. The extra 16 in the tolerance covers
        // rounding the position to a multiple of 16.
        const double nominal = 4.0 * CReverbEngine::kTapSpread[2 * i] + kRate * 0.007;
        EXPECT_NEAR(delay, nominal, nominal * 0.05 + 16);
        EXPECT_EQ(a.LineReadPosition(i) % 8, 0u);
    }
    // A row with one -0.5 and three 0.5 has squares summing to 1, so mixing four lines this way
    // neither adds nor removes energy; decay is left to the feedback gains.
    EXPECT_FLOAT_EQ(a.HouseholderOwn(), -0.5f);
    EXPECT_FLOAT_EQ(a.HouseholderOther(), 0.5f);
    EXPECT_EQ(flags, 0x2u | 0x20u | 0x1000u | 0x2000u | 0x10000u);
    // The tail lasts 1.25 decay times: 1.49 * 1.25 * 44100 / 128 = 641.7, rounded to 642.
    EXPECT_EQ(a.TailBlocks(), ULONG(std::lround(1.49 * 1.25 * kRate / kBlock)));
    EXPECT_EQ(a.TailBlocks(), 642u);
}

TEST_F(ReverbEngineTest, ImpulseDecaysAtTheSetDecayTime) {
    for (float decay : {0.8f, 1.49f, 3.0f}) {
        SCOPED_TRACE(decay);
        CFftReverb engine;
        ASSERT_EQ(engine.Init(kRate, kBlock), 0);
        ReverbRecord r = Room(decay, 0, 0);
        ULONG flags = kRecordResetFlags;
        engine.SetParameters(&r, &flags);
        ULONG active = 0;
        // The 20 extra blocks lie past the countdown, so the silence after it can be checked.
        const ULONG blocks = engine.TailBlocks() + 20;
        std::vector<double> energy = ImpulseEnergy(engine, blocks, &active);
        // Within 10 % of the decay time.
        EXPECT_NEAR(MeasuredDecayTime(energy), decay, decay * 0.10);
        // The tail runs its countdown from the block after the impulse, then stays silent.
        EXPECT_EQ(active, engine.TailBlocks());
        for (ULONG b = active; b < blocks; ++b) {
            EXPECT_EQ(energy[b], 0.0) << b;
        }
        // At 1.25 decay times the level has fallen about 75 dB, not to zero, so the last running
        // block must still carry energy; an earlier zero would mean the tail was cut short.
        EXPECT_GT(energy[active - 1], 0.0);
    }
}

TEST_F(ReverbEngineTest, SilentRoomAndResumedInput) {
    CFftReverb engine;
    ASSERT_EQ(engine.Init(48000, 139), 0);
    // 345 whole blocks of 139 samples are 47955 samples, just under one second at 48 kHz.
    EXPECT_EQ(engine.RingLength(), 139u * 345u);
    // A room level of -10000 must mute completely: taken as a plain gain of 10^-5 it would still
    // leave 0.33 of the 32768 impulse, and the check asks for exact zeros.
    ReverbRecord r = Room(1.0f, -10000);
    ULONG flags = kRecordResetFlags;
    engine.SetParameters(&r, &flags);
    ULONG active = 0;
    std::vector<double> energy = ImpulseEnergy(engine, 50, &active);
    for (double e : energy) {
        EXPECT_EQ(e, 0.0);
    }
    // After the tail ran out, input that resumes hears nothing of the old input.
    r = Room(0.1f);
    // 0.3 s is 14400 samples, about 104 blocks, which puts the early taps far behind the write
    // position. The 120 blocks run at the end span more than that.
    r.flReflectionsDelay = 0.3f;
    flags = kRecordResetFlags;
    engine.SetParameters(&r, &flags);
    std::vector<float> loud(139, 10000.0f);
    std::vector<float> o[4];
    for (auto& v : o) {
        v.assign(139, 0.0f);
    }
    float* const outs[4] = {o[0].data(), o[1].data(), o[2].data(), o[3].data()};
    for (int b = 0; b < 10; ++b) {
        engine.ProcessBlock(loud.data(), loud.data(), TRUE, outs);
    }
    // Drains the tail. With the input flag FALSE the null inputs are accepted, and the loop ends
    // at the first block that reports silence.
    while (engine.ProcessBlock(nullptr, nullptr, FALSE, outs)) {
    }
    // A single quiet block: the early taps 0.3 s back would reach the loud blocks.
    std::vector<float> tiny(139, 0.0f);
    tiny[0] = 1.0f;
    double peak = 0;
    for (int b = 0; b < 120; ++b) {
        engine.ProcessBlock(tiny.data(), tiny.data(), b == 0, outs);
        for (auto& v : o) {
            for (float x : v) {
                peak = std::max(peak, double(std::fabs(x)));
            }
        }
    }
    // The old input was 10000 and the new one is 1, so a peak under 10 leaves no room for a leak
    // of the loud blocks.
    EXPECT_LT(peak, 10.0);
}

TEST_F(ReverbEngineTest, AllocationFailureLeavesNothing) {
    for (ULONG skip = 0; skip < 10; ++skip) {
        SCOPED_TRACE(skip);
        CFftReverb engine;
        // Each pass lets one more allocation through before the failure, so Init is stopped at
        // successive points. When Init succeeds, the pass has nothing further to check.
        HxPoolFailTag(kFxPoolTag, skip, 1);
        const LONG result = engine.Init(kRate, kBlock);
        HxPoolFailNone();
        if (skip < 10 && result != 0) {
            EXPECT_EQ(result, kReverbEngineNoMemory);
            std::vector<float> in(kBlock, 1.0f), o(kBlock);
            float* const outs[4] = {o.data(), o.data(), o.data(), o.data()};
            // After a failed Init the engine must report no running tail even though input is
            // flagged present.
            EXPECT_FALSE(engine.ProcessBlock(in.data(), in.data(), TRUE, outs));
        }
    }
    CFftReverb engine;
    EXPECT_NE(engine.Init(kRate, 0), 0);
}

}  // namespace reverb_engine_test
