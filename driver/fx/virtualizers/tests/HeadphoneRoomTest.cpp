// The headphone room network and the device stream's eight-to-two room virtualiser: the preset
// records, their filters at every rate, the network at full scale 1.0, the clamp, preset and
// layout switching, and states that do not fit their preset.
#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "driver/fx/virtualizers/headphone/HeadphoneRoom8to2.h"
#include "driver/fx/virtualizers/headphone/HeadphoneRoomNetwork.h"

namespace headphone_room_test {

// Checks the preset records by evaluating their coefficients as transfer functions, with no audio
// run, then drives the room itself through short blocks of eight separate channels. SetRate only
// files a request for a preset and a layout; the next Process call, or a Reset, makes it current.
// The delay memory and write position live in HeadphoneRoomState, so successive Process calls on
// one state continue one stream. Process writes channels 0 and 1 alone, and many tests pass the
// same pointers for input and output, which turns those two inputs into results. The slots listed
// here are the ones that hold a record.
const int kRecordSlots[5] = {0, 1, 2, 16, 17};

// Response of a delay of k samples: a unit-length number turned back by 2 pi freq k / rate. At
// freq = rate / 4 and k = 1 it is -i, a quarter turn.
std::complex<double> Z(double freq, double rate, int k) {
    return std::polar(1.0, -2.0 * M_PI * freq * k / rate);
}

// Gain of the section y = 2 (h0 x + h1 x1 + h2 x2 + h3 y1 + h4 y2).
double HighPassDb(const float* h, double freq, double rate) {
    const std::complex<double> num =
        2.0 * (double(h[0]) + double(h[1]) * Z(freq, rate, 1) + double(h[2]) * Z(freq, rate, 2));
    // The feedback terms move to the left of the difference equation, which flips their signs, and
    // they carry the factor 2 as well: a stored h3 of 0.981018 acts as 1.962036.
    const std::complex<double> den =
        1.0 - 2.0 * double(h[3]) * Z(freq, rate, 1) - 2.0 * double(h[4]) * Z(freq, rate, 2);
    return 20.0 * std::log10(std::abs(num / den));
}

// Returns the complex response, so callers take std::abs of it. At 0 Hz it is the plain sum of the
// three coefficients.
std::complex<double> Fir3(const float* c, double freq, double rate) {
    return double(c[0]) + double(c[1]) * Z(freq, rate, 1) + double(c[2]) * Z(freq, rate, 2);
}

// The pointers refer to the vectors in data, one per channel. A copy gets its own samples, but its
// ptrs still point into the source, so read a copy through data only.
struct Block {
    std::vector<std::vector<float>> data;
    std::vector<float*> ptrs;
    explicit Block(int frames) : data(8, std::vector<float>(frames, 0.0f)), ptrs(8) {
        for (int c = 0; c < 8; ++c) {
            ptrs[c] = data[c].data();
        }
    }
};

std::unique_ptr<HeadphoneRoomState> NewState(int rate, int channels) {
    auto state = std::make_unique<HeadphoneRoomState>();
    CHeadphoneRoom8to2::Clear(state.get());
    // The layout code is the channel count less one: 8 channels give 7, 6 give 5.
    CHeadphoneRoom8to2::SetRate(state.get(), rate, channels - 1);
    return state;
}

TEST(HeadphoneRoomPresets, RecordsAndTheRateTable) {
    for (int i = 0; i < HEADPHONE_ROOM_PRESETS; ++i) {
        bool hasRecord = false;
        for (int slot : kRecordSlots) {
            hasRecord = hasRecord || slot == i;
        }
        EXPECT_EQ(HeadphoneRoomPresetValid(i), hasRecord) << i;
    }
    struct Rate {
        int rate;
        int preset;
    };
    // Rates without a record of their own (22050, 192000 and 0 here) map to preset 1, the one for
    // 44100 Hz.
    for (const Rate r : {Rate{48000, 0}, Rate{44100, 1}, Rate{32000, 2}, Rate{96000, 16},
                         Rate{88200, 17}, Rate{22050, 1}, Rate{192000, 1}, Rate{0, 1}}) {
        EXPECT_EQ(HeadphoneRoomPresetForRate(r.rate), r.preset) << r.rate;
    }
    HeadphoneRoomPreset p;
    ASSERT_TRUE(ParseHeadphoneRoomPreset(0, &p));
    EXPECT_EQ(p.nBufLen, 3588);
    EXPECT_EQ(p.nTaps, 2);
    EXPECT_EQ(p.aDelay[0], 599);
    EXPECT_EQ(p.aDelay[3], 1032);
    EXPECT_EQ(p.aFirCount[0], 16);
    EXPECT_FLOAT_EQ(p.aMix[0], -0.551703f);
    EXPECT_FLOAT_EQ(p.aHp[3], 0.981018f);
    EXPECT_FLOAT_EQ(p.aGain[2], 0.840663f);
    EXPECT_FLOAT_EQ(p.aOutFilter[0][1][0], 0.278351f);
    EXPECT_FLOAT_EQ(p.aOutFilter[1][4][2], -0.026062f);
    EXPECT_FLOAT_EQ(p.aFeedback[3][3], -0.345642f);
    ASSERT_TRUE(ParseHeadphoneRoomPreset(16, &p));
    EXPECT_EQ(p.nBufLen, 7155);
    EXPECT_EQ(p.nTaps, 4);
    // Twice the 1032 samples of preset 0, so the delay lasts the same time at 96000 Hz as at 48000
    // Hz.
    EXPECT_EQ(p.aDelay[3], 2064);
    EXPECT_EQ(p.aFirCount[0], 34);
    EXPECT_FALSE(ParseHeadphoneRoomPreset(3, &p));
    EXPECT_FALSE(ParseHeadphoneRoomPreset(18, &p));
    EXPECT_FALSE(ParseHeadphoneRoomPreset(-1, &p));
}

TEST(HeadphoneRoomPresets, FiltersBehaveAlikeAtEveryRate) {
    HeadphoneRoomPreset ref;
    ASSERT_TRUE(ParseHeadphoneRoomPreset(0, &ref));
    for (int slot : kRecordSlots) {
        HeadphoneRoomPreset p;
        ASSERT_TRUE(ParseHeadphoneRoomPreset(slot, &p));
        const double rate = g_HeadphoneRoomPresets[slot].nRate;
        // A second-order high-pass near 240 Hz with unity pass band (the section's factor 2
        // undoes its halved coefficients).
        EXPECT_LT(HighPassDb(p.aHp, 20.0, rate), -15.0) << rate;
        EXPECT_NEAR(HighPassDb(p.aHp, 240.0, rate), -3.0, 1.0) << rate;
        EXPECT_NEAR(HighPassDb(p.aHp, 4000.0, rate), 0.0, 0.3) << rate;
        for (double f : {240.0, 1000.0, 4000.0}) {
            EXPECT_NEAR(HighPassDb(p.aHp, f, rate), HighPassDb(ref.aHp, f, 48000.0), 0.3)
                << rate << " Hz at " << f;
        }
        for (int s = 0; s < 5; ++s) {
            for (double f : {0.0, 2000.0, 6000.0}) {
                const double want = std::abs(Fir3(ref.aOutFilter[0][s], f, 48000.0));
                // The fixed 0.05 keeps the bound usable where the response is close to zero; the
                // other part grows with it. A wanted gain of 1.0 allows 0.1 in all.
                EXPECT_NEAR(std::abs(Fir3(p.aOutFilter[0][s], f, rate)), want, 0.05 + 0.05 * want)
                    << rate << " filter " << s << " at " << f;
            }
            for (int k = 0; k < 3; ++k) {
                // Both sets must match exactly, so the response check above, made on set 0 only,
                // holds for set 1 too.
                EXPECT_EQ(p.aOutFilter[1][s][k], p.aOutFilter[0][s][k]);
            }
        }
        // Line-output gains below 1 with an orthogonal feedback matrix: the room decays.
        for (int k = 0; k < 4; ++k) {
            float sum = 0.0f;
            for (int j = 0; j < p.nTaps; ++j) {
                // With every tap positive, the plain sum is the largest gain the taps can reach
                // together at any frequency.
                EXPECT_GT(p.aLineGain[k][j], 0.0f);
                sum += p.aLineGain[k][j];
            }
            EXPECT_LT(sum, 0.95f);
        }
    }
}

TEST(HeadphoneRoom8to2, WorksAtFullScaleOneAndLeavesTheOtherChannels) {
    for (int rate : {48000, 44100, 32000, 96000, 88200}) {
        auto state = NewState(rate, 8);
        const int n = 4096;
        Block b(n);
        for (int c = 0; c < 8; ++c) {
            for (int i = 0; i < n; ++i) {
                // Adding c to the phase gives each channel a different signal, so a channel
                // overwritten by another would show in the comparison at the end.
                b.data[c][i] = 0.2f * std::sin(2.0f * float(M_PI) * 500.0f * i / rate + c);
            }
        }
        const Block in = b;
        // Eight calls of 512 frames on one state, in place, so the room must carry on across block
        // borders.
        for (int pos = 0; pos < n; pos += 512) {
            std::vector<float*> p(8);
            for (int c = 0; c < 8; ++c) {
                p[c] = b.ptrs[c] + pos;
            }
            CHeadphoneRoom8to2::Process(state.get(), p.data(), p.data(), 512);
        }
        EXPECT_EQ(state->nCurPreset, HeadphoneRoomPresetForRate(rate));
        EXPECT_EQ(state->nBufLen, g_HeadphoneRoomPresets[state->nCurPreset].nBufferLength);
        double energy = 0.0;
        for (int e = 0; e < 2; ++e) {
            for (int i = 0; i < n; ++i) {
                const float y = b.data[e][i];
                ASSERT_GE(y, -1.0f);
                ASSERT_LT(y, 1.0f);
                // Scaling by 32768, a power of two, is exact in float, so a whole number here
                // proves the sample lies on the 16-bit grid.
                ASSERT_EQ(y * 32768.0f, std::round(y * 32768.0f));  // 16-bit steps
                energy += double(y) * y;
            }
        }
        const double rms = std::sqrt(energy / (2.0 * n));
        EXPECT_GT(rms, 0.02) << rate;  // a signal of the input's order, not 32768 times it
        EXPECT_LT(rms, 1.0) << rate;
        for (int c = 2; c < 8; ++c) {
            EXPECT_EQ(b.data[c], in.data[c]) << "channel " << c;
        }
    }
}

TEST(HeadphoneRoom8to2, FullScaleInputClampsTo16Bits) {
    auto state = NewState(48000, 8);
    Block b(256);
    for (int c = 0; c < 8; ++c) {
        std::fill(b.data[c].begin(), b.data[c].end(), c == 3 ? 0.0f : 1.0f);
    }
    // A separate, zero-filled output lets the last check tell unwritten channels from ones that
    // were copied through.
    Block out(256);
    CHeadphoneRoom8to2::Process(state.get(), b.ptrs.data(), out.ptrs.data(), 256);
    EXPECT_EQ(out.data[0][0], 32767.0f / 32768.0f);
    EXPECT_EQ(out.data[1][0], 32767.0f / 32768.0f);
    for (int c = 0; c < 8; ++c) {
        std::fill(b.data[c].begin(), b.data[c].end(), c == 3 ? 0.0f : -1.0f);
    }
    // One frame is enough: the state still holds the 256 positive frames, and the first negative
    // one must already reach the lower limit, which is -1.0 exactly while the upper one is
    // 32767/32768.
    CHeadphoneRoom8to2::Process(state.get(), b.ptrs.data(), out.ptrs.data(), 1);
    EXPECT_EQ(out.data[0][0], -1.0f);
    for (int c = 2; c < 8; ++c) {
        EXPECT_EQ(out.data[c][0], 0.0f);  // not written
    }
}

TEST(HeadphoneRoom8to2, PresetAndLayoutSwitching) {
    auto state = NewState(48000, 8);
    Block b(512);
    for (int c = 0; c < 8; ++c) {
        std::fill(b.data[c].begin(), b.data[c].end(), 0.3f);
    }
    CHeadphoneRoom8to2::Process(state.get(), b.ptrs.data(), b.ptrs.data(), 512);
    EXPECT_EQ(state->nCurPreset, 0);
    EXPECT_EQ(state->nCurLayout, 7);
    EXPECT_EQ(state->nWritePos, 512);
    // 96000 Hz: the long buffer, from silence.
    CHeadphoneRoom8to2::SetRate(state.get(), 96000, 7);
    Block silent(1);
    CHeadphoneRoom8to2::Process(state.get(), silent.ptrs.data(), silent.ptrs.data(), 1);
    EXPECT_EQ(state->nCurPreset, 16);
    EXPECT_EQ(state->nBufLen, 7155);
    // The state had just taken 512 frames at 0.3, so an exact zero shows that nothing of the old
    // preset's sound survives the switch.
    EXPECT_EQ(silent.data[0][0], 0.0f);
    // A layout code outside 0..7 is dropped.
    CHeadphoneRoom8to2::SetRate(state.get(), 44100, 8);
    CHeadphoneRoom8to2::Process(state.get(), silent.ptrs.data(), silent.ptrs.data(), 1);
    EXPECT_EQ(state->nCurPreset, 16);
    // The whole request is refused, not just its layout: 44100 Hz alone would have asked for
    // preset 1.
    EXPECT_EQ(state->nReqPreset, 16);
    EXPECT_EQ(state->nReqLayout, 7);
    // Four channels (layout 3): silence goes in, and the room restarted from silence.
    CHeadphoneRoom8to2::SetRate(state.get(), 96000, 3);
    for (int k = 0; k < 3; ++k) {
        // A fresh block each time, because processing in place has replaced channels 0 and 1 of
        // the last one with output.
        Block loud(512);
        for (int c = 0; c < 8; ++c) {
            std::fill(loud.data[c].begin(), loud.data[c].end(), 0.5f);
        }
        CHeadphoneRoom8to2::Process(state.get(), loud.ptrs.data(), loud.ptrs.data(), 512);
        for (int i = 0; i < 512; ++i) {
            ASSERT_EQ(loud.data[0][i], 0.0f);
            ASSERT_EQ(loud.data[1][i], 0.0f);
        }
    }
}

TEST(HeadphoneRoom8to2, ResetAndStatesThatDoNotFitTheirPreset) {
    // A stop after a rate change: the requested preset becomes current with its own length.
    auto state = NewState(48000, 6);
    CHeadphoneRoom8to2::SetRate(state.get(), 96000, 5);
    // No Process call comes between, so Reset itself has to take over the pending request.
    CHeadphoneRoom8to2::Reset(state.get());
    EXPECT_EQ(state->nCurPreset, 16);
    EXPECT_EQ(state->nBufLen, 7155);
    EXPECT_EQ(state->nWritePos, 0);
    // Current preset changed behind the network's back, with the old length: it restarts.
    state->nCurPreset = state->nReqPreset = 0;
    // Position 7000 fits the old length of 7155 but lies beyond preset 0's 3588. Requested and
    // current preset agree, so only the length gives the mismatch away. Restarting at 0 and taking
    // 600 frames leaves the position at 600.
    state->nWritePos = 7000;
    Block b(600);
    CHeadphoneRoom8to2::Process(state.get(), b.ptrs.data(), b.ptrs.data(), 600);
    EXPECT_EQ(state->nBufLen, 3588);
    EXPECT_EQ(state->nWritePos, 600);
    // A zero-filled state runs too.
    auto zero = std::make_unique<HeadphoneRoomState>();
    *zero = HeadphoneRoomState{};
    CHeadphoneRoom8to2::Process(zero.get(), b.ptrs.data(), b.ptrs.data(), 600);
    EXPECT_EQ(zero->nBufLen, 3588);
    // Garbage indexes fall back to the default preset.
    zero->nCurPreset = zero->nReqPreset = 99;
    // Neither the current nor the requested index is usable, and the length is negative, so
    // nothing in the state can be used to size the buffer.
    zero->nBufLen = -5;
    CHeadphoneRoom8to2::Process(zero.get(), b.ptrs.data(), b.ptrs.data(), 16);
    EXPECT_EQ(zero->nCurPreset, HEADPHONE_ROOM_DEFAULT_PRESET);
    EXPECT_EQ(zero->nBufLen, 3307);
}

TEST(HeadphoneRoom8to2, RoomRingsAfterTheInputStopsAndThenDecays) {
    auto state = NewState(44100, 6);
    Block b(512);
    b.data[0][0] = 0.9f;
    CHeadphoneRoom8to2::Process(state.get(), b.ptrs.data(), b.ptrs.data(), 512);
    double late = 0.0;
    Block quiet(512);
    for (int k = 0; k < 4; ++k) {
        // Cleared before every call, since the previous output was written into channels 0 and 1;
        // the sum then counts only what the room still holds from the single 0.9 sample.
        for (auto& ch : quiet.data) {
            std::fill(ch.begin(), ch.end(), 0.0f);
        }
        CHeadphoneRoom8to2::Process(state.get(), quiet.ptrs.data(), quiet.ptrs.data(), 512);
        for (int i = 0; i < 512; ++i) {
            late += std::fabs(quiet.data[0][i]) + std::fabs(quiet.data[1][i]);
        }
    }
    EXPECT_GT(late, 0.0);  // the room's reverberation
    // 200 blocks of 512 frames are 102400 frames, about 2.3 seconds at 44100 Hz. Each call's
    // output stays in the block as the next call's input, and the sound must die away even so.
    for (int k = 0; k < 200; ++k) {
        CHeadphoneRoom8to2::Process(state.get(), quiet.ptrs.data(), quiet.ptrs.data(), 512);
    }
    for (int i = 0; i < 512; ++i) {
        ASSERT_EQ(quiet.data[0][i], 0.0f);  // below half a 16-bit step
    }
}

}  // namespace headphone_room_test
