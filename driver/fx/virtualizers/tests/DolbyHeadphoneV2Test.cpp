// Dolby Headphone V2 on the render chain: presets by rate, its messages, the 16-bit clamp at
// full scale 32768, and that it is the same network as the device stream's copy.
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <wdm.h>

#include "driver/fx/virtualizers/dolby/DolbyHeadphoneV2.h"
#include "driver/fx/virtualizers/headphone/HeadphoneRoom8to2.h"

namespace {

// Drives the headphone stage the way a render chain would, on eight planar float channels that are
// processed in place, so the two ears come back in channels 0 and 1. Each test calls Init, then
// Set with a rate and the channel count less one, then UpdateParams, which here also does the
// audio work. The last test feeds the same signal to CHeadphoneRoom8to2 and compares the results
// block by block. Block's pointers refer to its own vectors, so a copied Block would still point
// at the original's samples.
struct Block {
    std::vector<std::vector<float>> data;
    std::vector<float*> ptrs;
    explicit Block(int frames) : data(8, std::vector<float>(frames, 0.0f)), ptrs(8) {
        for (int c = 0; c < 8; ++c) {
            ptrs[c] = data[c].data();
        }
    }
};

TEST(DolbyHeadphoneV2, PresetsByRateAndMessages) {
    CDolbyHeadphoneV2* dh = new CDolbyHeadphoneV2();
    ASSERT_NE(dh, nullptr);
    dh->Init();
    EXPECT_EQ(dh->CurrentPreset(), 0);
    EXPECT_EQ(dh->BufferLength(), 3588);
    dh->Set(22050, 7);
    Block b(64);
    // The preset, layout and length are read only after this call, which follows each Set; the
    // samples are silent because only the selection matters here.
    dh->UpdateParams(b.ptrs.data(), b.ptrs.data(), 64);
    EXPECT_EQ(dh->CurrentPreset(), 1);
    EXPECT_EQ(dh->CurrentLayout(), 7);
    EXPECT_EQ(dh->BufferLength(), 3307);
    dh->Set(96000, 7);
    dh->UpdateParams(b.ptrs.data(), b.ptrs.data(), 64);
    EXPECT_EQ(dh->CurrentPreset(), 16);
    EXPECT_EQ(dh->BufferLength(), 7155);
    // Read once at the end, so the text has to reach back to the constructor's message.
    const std::string log = HxDebugOutput();
    EXPECT_NE(log.find("CDolbyHeadphoneV2::CDolbyHeadphoneV2()"), std::string::npos);
    EXPECT_NE(log.find("CDolbyHeadphoneV2::Init()"), std::string::npos);
    EXPECT_NE(log.find("CDolbyHeadphoneV2::Set(), rate = 96000, chans = 7"), std::string::npos);
    EXPECT_NE(log.find("CDolbyHeadphoneV2::UpdateParams(), parameters updated"), std::string::npos);
    delete dh;
}

TEST(DolbyHeadphoneV2, FullScaleGives32767) {
    CDolbyHeadphoneV2* dh = new CDolbyHeadphoneV2();
    ASSERT_NE(dh, nullptr);
    dh->Init();
    dh->Set(48000, 7);
    Block b(32);
    for (int c = 0; c < 8; ++c) {
        // Channel 5 is the LFE in the chain's order; the other seven sit at full scale, so their
        // mix has to be limited to 32767, the largest 16-bit value.
        std::fill(b.data[c].begin(), b.data[c].end(), c == 5 ? 0.0f : 32768.0f);
    }
    dh->UpdateParams(b.ptrs.data(), b.ptrs.data(), 32);
    EXPECT_EQ(b.data[0][0], 32767.0f);
    EXPECT_EQ(b.data[1][0], 32767.0f);
    delete dh;
}

TEST(DolbyHeadphoneV2, SameNetworkAsTheDeviceStreamsCopy) {
    // Without LFE (its weight is the one difference) the render chain's channel order, at
    // full scale 32768, gives 32768 times the device stream's result.
    for (int channels : {8, 6}) {
        // A new object for each layout, so no delayed samples from the 8-channel pass leak into
        // the 6-channel one.
        CDolbyHeadphoneV2* dh = new CDolbyHeadphoneV2();
        ASSERT_NE(dh, nullptr);
        dh->Init();
        dh->Set(44100, channels - 1);
        auto state = std::make_unique<HeadphoneRoomState>();
        CHeadphoneRoom8to2::Clear(state.get());
        CHeadphoneRoom8to2::SetRate(state.get(), 44100, channels - 1);
        for (int block = 0; block < 6; ++block) {
            Block chain(512);
            Block stream(512);
            for (int i = 0; i < 512; ++i) {
                // Runs on across blocks (block 1 starts at n = 512), so the sines have no jumps
                // and delays longer than one block are compared too.
                const int n = block * 512 + i;
                // Every source has its own level, frequency and phase, so a swapped channel shows
                // up as a mismatch.
                const float fl = 0.3f * std::sin(0.01f * n);
                const float fr = 0.2f * std::sin(0.013f * n + 1.0f);
                const float ce = 0.25f * std::sin(0.007f * n + 2.0f);
                const float s1 = 0.15f * std::sin(0.02f * n + 3.0f);
                const float s2 = 0.1f * std::sin(0.017f * n + 4.0f);
                const float s3 = 0.12f * std::sin(0.005f * n + 5.0f);
                const float s4 = 0.11f * std::sin(0.023f * n + 6.0f);
                // Stream order: L R C LFE, surround pair 4/5, side pair 6/7.
                const float st[8] = {fl, fr, ce, 0.0f, s1, s2, s3, s4};
                // Chain order: FL FR, side 2/3, C, LFE, back 6/7; with 5.1 the surround pair
                // sits on the side channels.
                const float ch8[8] = {fl, fr, s3, s4, ce, 0.0f, s1, s2};
                // The stream side still carries s3 and s4 in channels 6 and 7, so the 5.1 pass
                // also requires that layout 5 ignores them.
                const float ch6[8] = {fl, fr, s1, s2, ce, 0.0f, 0.0f, 0.0f};
                for (int c = 0; c < 8; ++c) {
                    stream.data[c][i] = st[c];
                    chain.data[c][i] = 32768.0f * (channels == 8 ? ch8[c] : ch6[c]);
                }
            }
            dh->UpdateParams(chain.ptrs.data(), chain.ptrs.data(), 512);
            CHeadphoneRoom8to2::Process(state.get(), stream.ptrs.data(), stream.ptrs.data(), 512);
            for (int e = 0; e < 2; ++e) {
                for (int i = 0; i < 512; ++i) {
                    // The tolerance is one 16-bit step, about 1/32768 of full scale.
                    ASSERT_NEAR(chain.data[e][i], stream.data[e][i] * 32768.0f, 1.0f)
                        << channels << " channels, block " << block << " ear " << e;
                }
            }
        }
        delete dh;
    }
}

}  // namespace
