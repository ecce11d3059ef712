// The ten-band equaliser: lane gains from the normalised band gains, the response its
// coefficient tables give (both cores), the band meter's scale, hold and floor.
#include <cmath>
#include <algorithm>
#include <complex>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "driver/fx/interfaces/EffectInterfaces.h"
#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/context/WdmDriverContext.h"
#include "driver/fx/virtualizers/stages/GraphicEqualizer.h"
#include "driver/fx/virtualizers/tests/OwnedBlock.h"

namespace {

using virtualizers_test::Owned;

constexpr LONG kDb = 65536;  // 1 dB in 16.16

struct Channels {
    explicit Channels(size_t frames) : data(8, std::vector<float>(frames, 0.0f)) {
        for (int c = 0; c < 8; ++c) {
            ptr[c] = data[c].data();
        }
    }
    size_t Blocks() const { return data[0].size() / 128; }
    std::vector<std::vector<float>> data;
    float* ptr[8];
};

// The chain's fixed 128-frame work channels, which the equaliser stays bound to: each block
// of a longer signal is copied in, processed and copied back.
class Bench {
public:
    Bench() : work(128) {}
    void Run(CGraphicEqualizer& eq, Channels& signal) {
        for (size_t b = 0; b < signal.Blocks(); ++b) {
            for (int c = 0; c < 8; ++c) {
                std::copy_n(signal.data[c].begin() + b * 128, 128, work.data[c].begin());
            }
            eq.Process(128);
            for (int c = 0; c < 8; ++c) {
                std::copy_n(work.data[c].begin(), 128, signal.data[c].begin() + b * 128);
            }
        }
    }
    Channels work;
};

// The response the resonator bank gives at `freq`: 1 + sum of lane gain x band resonator.
std::complex<double> BankResponse(const CGraphicEqualizer& eq, ULONG ch, double freq, double rate) {
    const std::complex<double> z1 = std::polar(1.0, -2 * M_PI * freq / rate);
    const std::complex<double> z2 = z1 * z1;
    std::complex<double> h = 1.0;
    for (ULONG k = 0; k < 10; ++k) {
        h += double(eq.LaneGain(ch, k)) * (1.0 - z2) /
             (1.0 + double(eq.A1()[k]) * z1 + double(eq.A2()[k]) * z2);
    }
    return h;
}

double Resonator(const CGraphicEqualizer& eq, ULONG k, double freq, double rate) {
    const std::complex<double> z1 = std::polar(1.0, -2 * M_PI * freq / rate);
    const std::complex<double> z2 = z1 * z1;
    return std::abs((1.0 - z2) / (1.0 + double(eq.A1()[k]) * z1 + double(eq.A2()[k]) * z2));
}

std::complex<double> Dft(const std::vector<float>& x, double freq, double rate) {
    std::complex<double> sum = 0;
    for (size_t n = 0; n < x.size(); ++n) {
        sum += double(x[n]) * std::polar(1.0, -2 * M_PI * freq * double(n) / rate);
    }
    return sum;
}

class GraphicEqualizerTest : public testing::Test {
protected:
    void SetUp() override { params.reset(new CEffectParamBlock(nullptr)); }

    Owned<CGraphicEqualizer> Make(ULONG count, LONG vector) {
        Owned<CGraphicEqualizer> eq(new CGraphicEqualizer);
        eq->Init(bench.work.ptr, count, params.get(), 48000, vector);
        eq->Reset();
        return eq;
    }
    void Run(CGraphicEqualizer& eq, Channels& signal) { bench.Run(eq, signal); }

    Owned<CEffectParamBlock> params;
    Bench bench;
};

TEST_F(GraphicEqualizerTest, PassesTheSignalAtZeroDecibels) {
    for (LONG vector : {0, 1}) {
        Channels ch(128 * 8);
        for (size_t n = 0; n < ch.data[0].size(); ++n) {
            ch.data[0][n] = float(20000 * std::sin(0.05 * double(n)));
            ch.data[1][n] = float(n % 7) * 300.0f;
        }
        const auto input = ch.data;
        params->m_bEqEnable = 1;
        Owned<CGraphicEqualizer> eq = Make(2, vector);
        Run(*eq, ch);
        for (ULONG k = 0; k < 10; ++k) {
            EXPECT_EQ(eq->LaneGain(0, k), 0.0f);
        }
        for (int c = 0; c < 2; ++c) {
            for (size_t n = 0; n < input[c].size(); ++n) {
                ASSERT_NEAR(ch.data[c][n], input[c][n], 1e-6) << vector << " " << c << " " << n;
            }
        }
    }
}

TEST_F(GraphicEqualizerTest, MetersWithoutEqualising) {
    params->m_bEqEnable = 0;
    params->m_bBandMeterEnable = 1;
    params->m_aEqNormGain[0][5] = 6 * kDb;
    Channels ch(128 * 4);
    for (size_t n = 0; n < ch.data[0].size(); ++n) {
        ch.data[0][n] = float(8000 * std::sin(2 * M_PI * 905 * double(n) / 48000));
    }
    const auto input = ch.data;
    Owned<CGraphicEqualizer> eq = Make(2, 1);
    Run(*eq, ch);
    EXPECT_EQ(ch.data, input);
    EXPECT_GT(params->m_aBandPeak[5], -20 * kDb);
    EXPECT_EQ(params->m_aBandPeak[5], eq->Level(5));

    // Neither switch: nothing runs, not even the meter.
    params->m_bBandMeterEnable = 0;
    Owned<CGraphicEqualizer> idle = Make(2, 1);
    params->m_aBandPeak[5] = 123;
    Run(*idle, ch);
    EXPECT_EQ(params->m_aBandPeak[5], 123);
}

TEST_F(GraphicEqualizerTest, LaneGainsComeFromTheNormalisedRows) {
    params->m_bEqEnable = 1;
    params->m_aEqNormGain[0][5] = 6 * kDb;
    params->m_aEqNormGain[1][2] = -12 * kDb;
    Owned<CGraphicEqualizer> eq = Make(2, 1);
    EXPECT_EQ(params->m_nEqDirty, 0x3u);  // Init marks every processed row
    eq->Process(128);
    EXPECT_EQ(params->m_nEqDirty, 0u);
    EXPECT_NEAR(eq->LaneGain(0, 5), 0.995262f * eq->Scale()[5], 1e-6);
    EXPECT_NEAR(eq->LaneGain(1, 2), (std::pow(10.0f, -0.6f) - 1) * eq->Scale()[2], 1e-7);
    EXPECT_EQ(eq->LaneGain(0, 4), 0.0f);

    // A row changes only when its bit comes back.
    params->m_aEqNormGain[0][5] = 0;
    params->m_aEqNormGain[1][2] = 0;
    params->MarkEqDirty(0x2);
    eq->Process(128);
    EXPECT_NEAR(eq->LaneGain(0, 5), 0.995262f * eq->Scale()[5], 1e-6);
    EXPECT_EQ(eq->LaneGain(1, 2), 0.0f);
}

TEST_F(GraphicEqualizerTest, RespondsAsItsCoefficientTablesGive) {
    // +6 dB on band 5 through the filter's setter: every row is normalised, so band 5 gets
    // 6 - 0.6 dB and every other band -0.6 dB.
    IEffectFilter* filter = nullptr;
    ASSERT_EQ(CreateWdmDriverContext(&filter, nullptr, nullptr), S_OK);
    CWdmDriverContext* context = static_cast<CWdmDriverContext*>(filter);
    IEqualizer* eqSetter = nullptr;
    ASSERT_EQ(filter->QueryInterface(IID_IEqualizer, reinterpret_cast<void**>(&eqSetter)), S_OK);
    ASSERT_EQ(eqSetter->EnableEq(1), S_OK);
    ASSERT_EQ(eqSetter->SetBandGain(5, 6 * kDb), S_OK);
    CEffectParamBlock* block = context->ParamBlock();
    EXPECT_EQ(block->m_aEqNormGain[0][5], 6 * kDb - 6 * kDb / 10);
    EXPECT_EQ(block->m_aEqNormGain[0][0], -(6 * kDb / 10));

    const double rate = context->InternalRate();
    for (LONG vector : {0, 1}) {
        SCOPED_TRACE(vector);
        Channels ch(128 * 64);
        ch.data[0][0] = 1000.0f;
        Owned<CGraphicEqualizer> eq(new CGraphicEqualizer);
        eq->Init(bench.work.ptr, 2, context, vector);
        eq->Reset();
        Run(*eq, ch);
        EXPECT_NEAR(eq->LaneGain(0, 5), (std::pow(10.0, 5.4 / 20) - 1) * eq->Scale()[5], 1e-6);
        for (double f : {28.0, 113.0, 452.0, 700.0, 905.0, 1300.0, 3682.0, 7972.0, 12000.0}) {
            const std::complex<double> want = BankResponse(*eq, 0, f, rate);
            const std::complex<double> got = Dft(ch.data[0], f, rate) / 1000.0;
            EXPECT_NEAR(20 * std::log10(std::abs(got)), 20 * std::log10(std::abs(want)), 0.01)
                << f << " Hz";
        }
        // The boost is where band 5 resonates, and the bank is a gentle shelf elsewhere.
        const double peak = 20 * std::log10(std::abs(BankResponse(*eq, 0, 905, rate)));
        EXPECT_GT(peak, 3.0);
        EXPECT_LT(20 * std::log10(std::abs(BankResponse(*eq, 0, 100, rate))), 0.0);
    }
    eqSetter->Release();
    filter->Release();
}

TEST_F(GraphicEqualizerTest, TheScalarCoreLeavesTheLfeAlone) {
    params->m_bEqEnable = 1;
    for (ULONG k = 0; k < 10; ++k) {
        params->m_aEqNormGain[5][k] = 6 * kDb;
    }
    for (LONG vector : {0, 1}) {
        Channels ch(128);
        for (int n = 0; n < 128; ++n) {
            ch.data[5][n] = float(1000 * std::sin(0.3 * n));
        }
        const auto input = ch.data;
        Owned<CGraphicEqualizer> eq = Make(6, vector);
        Run(*eq, ch);
        if (vector) {
            EXPECT_NE(ch.data[5], input[5]);
        } else {
            EXPECT_EQ(ch.data[5], input[5]);
        }
    }
}

TEST_F(GraphicEqualizerTest, MeterScaleHoldAndFloor) {
    params->m_bBandMeterEnable = 1;
    Channels ch(128 * 20);
    Owned<CGraphicEqualizer> eq = Make(2, 1);
    // Silence: every band at the floor.
    Run(*eq, ch);
    for (ULONG k = 0; k < 10; ++k) {
        EXPECT_EQ(params->m_aBandPeak[k], kLevelFloorDb) << k;
    }

    // A 905 Hz tone at 16384: band 5's peak x its scale / 18360, in dB; a smart-volume gain of
    // 1/2 on the channel takes 6 dB off.
    for (float gain : {1.0f, 0.5f}) {
        SCOPED_TRACE(gain);
        params->m_afChannelGain[0] = gain;
        Owned<CGraphicEqualizer> tone = Make(2, 1);
        Channels loud(128 * 20);
        for (size_t n = 0; n < loud.data[0].size(); ++n) {
            loud.data[0][n] = float(16384 * std::sin(2 * M_PI * 905 * double(n) / 48000));
        }
        Run(*tone, loud);
        const double want = 20 * std::log10(16384 * Resonator(*tone, 5, 905, 48000) *
                                            tone->Scale()[5] / 18360 * gain);
        EXPECT_NEAR(params->m_aBandPeak[5] / 65536.0, want, 0.1);
        EXPECT_LT(params->m_aBandPeak[0], params->m_aBandPeak[5] - 20 * kDb);

        // The level holds for 20 blocks. Band 5 rings on for about two blocks (-76 dB a block),
        // so 20 blocks after that it is at the floor.
        Channels quiet(128 * 19);
        Run(*tone, quiet);
        EXPECT_NEAR(params->m_aBandPeak[5] / 65536.0, want, 0.1);
        Channels last(128 * 3);
        Run(*tone, last);
        EXPECT_EQ(params->m_aBandPeak[5], kLevelFloorDb);
    }

    // A band peak whose scaled value reaches 1 reads 0 dB, never more.
    Owned<CGraphicEqualizer> hot = Make(2, 1);
    params->m_afChannelGain[0] = 1.0f;
    Channels clip(128 * 4);
    for (size_t n = 0; n < clip.data[0].size(); ++n) {
        clip.data[0][n] = float(200000 * std::sin(2 * M_PI * 905 * double(n) / 48000));
    }
    Run(*hot, clip);
    EXPECT_EQ(params->m_aBandPeak[5], 0);
}

}  // namespace

namespace {

TEST_F(GraphicEqualizerTest, TheVectorCoreIsItsPerSampleDefinitionBitForBit) {
    // Six channels of different signals and channel gains, gains on every band, equalising and
    // metering, against the resonator bank run lane by lane for each sample: the same signal
    // out, and the same band levels block after block (each from its band's peak and the
    // channel that had it).
    params->m_bEqEnable = 1;
    params->m_bBandMeterEnable = 1;
    for (ULONG c = 0; c < 8; ++c) {
        params->m_afChannelGain[c] = 1.0f / float(c + 1);
        for (ULONG k = 0; k < 10; ++k) {
            params->m_aEqNormGain[c][k] = LONG((int(k) - 5 + int(c)) % 13) * kDb;
        }
    }
    Channels ch(128 * 30);
    unsigned seed = 4;
    for (size_t n = 0; n < ch.data[0].size(); ++n) {
        for (int c = 0; c < 6; ++c) {
            seed = seed * 1664525u + 1013904223u;
            ch.data[c][n] =
                float(6000 * std::sin(2 * M_PI * (150.0 * (c + 1)) * double(n) / 48000)) +
                float(int(seed >> 20) - 2048) * float(c + 1);
        }
    }
    // The gains as the equaliser takes them (the first one to run clears the marks).
    Owned<CGraphicEqualizer> gains = Make(6, 1);
    gains->Process(0);
    Owned<CGraphicEqualizer> eq = Make(6, 1);
    Channels want = ch;
    float z1[8][12] = {}, z2[8][12] = {};
    LONG history[10][CGraphicEqualizer::kMeterHistory];
    for (auto& h : history) {
        std::fill(std::begin(h), std::end(h), kLevelFloorDb);
    }
    for (size_t b = 0; b < want.Blocks(); ++b) {
        for (int c = 0; c < 8; ++c) {
            std::copy_n(ch.data[c].begin() + b * 128, 128, bench.work.data[c].begin());
        }
        eq->Process(128);
        for (int c = 0; c < 8; ++c) {
            std::copy_n(bench.work.data[c].begin(), 128, ch.data[c].begin() + b * 128);
        }
        float peak[10] = {};
        ULONG peakChannel[10] = {};
        for (ULONG c = 0; c < 6; ++c) {
            for (size_t i = 0; i < 128; ++i) {
                float& x = want.data[c][b * 128 + i];
                const float in = x + 1e-12f;
                float bk[12];
                for (ULONG k = 0; k < 12; ++k) {
                    const float w = in - gains->A1()[k] * z1[c][k] - gains->A2()[k] * z2[c][k];
                    bk[k] = w - z2[c][k];
                    z2[c][k] = z1[c][k];
                    z1[c][k] = w;
                }
                float sum = 0.0f;
                for (ULONG k = 0; k < 12; ++k) {
                    sum += bk[k] * gains->LaneGain(c, k);
                }
                for (ULONG k = 0; k < 10; ++k) {
                    if (bk[k] > peak[k]) {
                        peak[k] = bk[k];
                        peakChannel[k] = c;
                    }
                }
                x += sum;
            }
        }
        peak[9] /= 1.6f;
        for (ULONG k = 0; k < 10; ++k) {
            const float g = gains->Scale()[k] + gains->LaneGain(0, k);
            const float h = peak[k] * g / 18360.0f * params->m_afChannelGain[peakChannel[k]];
            const float db = h > 0.0f && h < 1.0f ? 20.0f * std::log10(h) : 0.0f;
            history[k][b % CGraphicEqualizer::kMeterHistory] = !(h > 0.0f)   ? kLevelFloorDb
                                                               : h >= 1.0f   ? 0
                                                               : db < -96.0f ? kLevelFloorDb
                                                                             : LONG(db * 65536.0f);
            ASSERT_EQ(eq->Level(k), *std::max_element(std::begin(history[k]), std::end(history[k])))
                << "block " << b << " band " << k;
        }
    }
    EXPECT_EQ(ch.data, want.data);
}

}  // namespace
