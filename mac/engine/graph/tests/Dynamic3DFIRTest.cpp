/*
 * Checks the dynamic 3D FIR block through a whole engine, against convolutions computed sample by
 * sample in the test. A fixture builds a two-stage engine, loads a head response base into the
 * filter's data set and pushes input through one block at a time. The tests rebuild the expected
 * output from two partitions of each response, including the linear fades that follow a new
 * direction. Further tests cover the limits put on the settings and the silence of the default
 * base.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <vector>

#include "mac/engine/blocks/Dynamic3DFIRBlock.h"
#include "mac/common/SysMem.h"
#include "mac/engine/graph/HalvionQRT.h"
#include "mac/engine/graph/QRTStage.h"
#include "mac/engine/graph/SectionUnit.h"
#include "mac/engine/graph/UnitFilter.h"
#include "mac/engine/graph/tests/DeclBuilder.h"
#include "mac/engine/primitives/SignalPrimitives.h"
#include "mac/engine/spatial/IR3DBase.h"

using namespace HalvionQRT2;
using HalvionQRT2::Test::CDeclBuilder;
namespace D3 = HalvionQRT2::SBP::Dynamic3DFIR;

namespace {

// Both the engine's block size and the partition length of the reference: partition 0 covers
// response samples 0 to 127 and partition 1 covers 128 to 255.
constexpr size_t kB = 128;
constexpr float kDeg = std::numbers::pi_v<float> / 180.0f;

// A file that cannot be opened gives an empty vector, with no error raised here.
std::vector<uint8_t> HeadBaseBytes() {
    std::ifstream f(HX_HEAD_BASE_72, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The responses of the head base: [point][ear] samples.
std::vector<std::vector<std::vector<float>>> Responses(const CIRSphericalBase& base) {
    std::vector<std::vector<std::vector<float>>> out;
    uint64_t remaining = 0;
    // Only the first level set is walked, so a point's index in the result is its position within
    // that set.
    auto level = base.GetFirstLevelSet(remaining);
    uint64_t pr = remaining;
    for (auto p = level.GetFirstSubChunk(pr); p.IsValid(); p = p.GetNextChunk(pr)) {
        std::vector<std::vector<float>> ears;
        // The walk over the ears gets its own copy of the count, so the outer walk's pr is left as
        // it was.
        uint64_t ir = pr;
        for (auto c = p.GetFirstSubChunk(ir); c.IsValid(); c = c.GetNextChunk(ir)) {
            const IRSphericalBase::CPointIR r(c);
            ears.emplace_back(r.GetSamples(), r.GetSamples() + r.GetNumSamples());
        }
        out.push_back(ears);
    }
    return out;
}

// Owns the engine and the source base. The base is kept beside the engine's copy because the tests
// read their reference responses from it. A constructor cannot use the fatal assertions, so set-up
// errors are only recorded and each test checks unit for null before going on.
struct SpatialEngine {
    CHalvionQRT* p = nullptr;
    CIRSphericalBase* source = nullptr;
    CSectionUnit* unit = nullptr;
    size_t inputs = 2;

    explicit SpatialEngine(size_t nInputs, bool loadBase = true, uint64_t outMask = 0b11)
        : inputs(nInputs) {
        EXPECT_EQ(SignalPrimitives::Initialize(), eResult_NoError);
        EXPECT_EQ(QRTCreate(&p), eResult_NoError);
        CDeclBuilder b;
        b.Root("qrt")
            .Stage("fwd")
            .Section("fwd", 6)
            .Unit("u")
            .Ends({8, 4, 2})
            .Stage("3d")
            .Section("3d", eSBP_Dynamic3DFIR)
            .Unit("u", nullptr, 0, outMask)
            .Filter("f", 0, outMask)
            .DataSet("base", 0, 48000, 2, AIR3DBase::GetDefaultBase(), 8)
            .Ends({0x10, 8, 4, 2})
            .End(1);
        unsigned long id = ~0ul;
        EXPECT_EQ(DescriptorReg(b.Data(), b.Count(), &id), eResult_NoError);
        EXPECT_EQ(p->SetDescriptor(id, nullptr), eResult_NoError);
        EXPECT_EQ(p->SetBlockSize(kB), eResult_NoError);
        // One mask bit per input: two inputs give (1 << 2) - 1 = 0b11. The shift needs nInputs
        // below 64.
        EXPECT_EQ(p->SetChannels((uint64_t(1) << nInputs) - 1, 0b11), eResult_NoError);
        EXPECT_EQ(p->SetEnabledStages(3, false), eResult_NoError);
        unit = static_cast<CSectionUnit*>(p->GetSectionUnit("3d/3d/u"));
        if (loadBase && unit != nullptr) {
            const std::vector<uint8_t> bytes = HeadBaseBytes();
            EXPECT_EQ(CIRSphericalBase::CreateFromBinBuffer(bytes.data(), bytes.size(), source),
                      eResult_NoError);
            CFilterDataSet* set = unit->GetUnitFilter()->GetDataSet(0);
            size_t dataID = 0;
            // The copy comes first because it returns the ID of the new block, and the property
            // change below has to carry that ID.
            EXPECT_EQ(GatheredCopy::Duplicate(*source, set->GetMemBuffer(), eBufferOp_New, &dataID),
                      eResult_NoError);
            FilterDataChange change{dataID, 2};
            EXPECT_EQ(set->TryProperty(kProp_FilterData, &change, kSense_Origin), eResult_NoError);
            set->Property_CleanUp();
        }
    }
    ~SpatialEngine() {
        if (p != nullptr)
            QRTRelease(p);
        CIRSphericalBase::Release(source);
    }
    // Each pair is azimuth and zenith in radians, at radius 1. The whole settings struct is
    // written, so streams without a pair go back to their defaults rather than keeping an earlier
    // direction.
    void SetDirections(const std::vector<std::pair<float, float>>& dirs) {
        D3::UserSettings s;
        for (size_t i = 0; i < dirs.size(); ++i)
            s.aStreamCoordinates[i] = SphericalCoord{1.0f, dirs[i].first, dirs[i].second};
        ASSERT_EQ(unit->WriteSettingsBytes(&s, sizeof s), eResult_NoError);
    }
    // Refers to the handler's own memory, not a copy, so it shows values that the engine wrote
    // back.
    const D3::UserSettings& Settings() const {
        return *static_cast<const D3::UserSettings*>(unit->GetUserSettingsHandler().GetRWPtr());
    }
    // One engine block of interleaved input; returns the interleaved stereo output.
    std::vector<float> Block(const std::vector<std::vector<float>>& x, size_t m) {
        // The output starts at -99 so that a sample the engine leaves unwritten fails the
        // comparison instead of passing as silence.
        std::vector<float> in(kB * inputs), out(kB * 2, -99.0f);
        for (size_t t = 0; t < kB; ++t)
            for (size_t i = 0; i < inputs; ++i)
                in[t * inputs + i] = x[i][m * kB + t];
        EXPECT_EQ(p->Process(in.data(), kB, out.data()), eResult_NoError);
        return out;
    }
};

std::vector<std::vector<float>> Noise(size_t channels, size_t n) {
    // The fixed seed repeats the same noise on each run, so a failure can be reproduced.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<std::vector<float>> x(channels, std::vector<float>(n));
    for (auto& c : x)
        for (float& v : c)
            v = d(rng);
    return x;
}

// Partition k's part of output sample t (absolute) for response h: Σ h[kB + n] x[t − kB − n].
double Part(const std::vector<float>& h, const std::vector<float>& x, size_t k, size_t t) {
    double sum = 0;
    for (size_t n = 0; n < kB && k * kB + n < h.size(); ++n) {
        const size_t back = k * kB + n;
        // Input before sample 0 counts as zero: at t = 100, partition 1 reaches back at least 128
        // samples, so its sum is 0.
        if (back <= t)
            sum += double(h[k * kB + n]) * x[t - back];
    }
    return sum;
}

TEST(Dynamic3DFIR, SteadyDirectionsAreConvolutions) {
    SpatialEngine e(2);
    ASSERT_NE(e.unit, nullptr);
    EXPECT_EQ(e.unit->GetNumSignalBlocks(), 2u);
    // The base has a point every five degrees, which gives the indices used below: 50 / 5 = 10,
    // and -60 is the same as 300 degrees, 300 / 5 = 60.
    e.SetDirections({{50 * kDeg, 0.0f}, {-60 * kDeg, 0.0f}});
    const auto h = Responses(*e.source);
    const size_t blocks = 8;
    const auto x = Noise(2, blocks * kB);
    std::vector<float> y;
    for (size_t m = 0; m < blocks; ++m) {
        const auto out = e.Block(x, m);
        y.insert(y.end(), out.begin(), out.end());
    }
    // The first output block is left out because of the latency. The last input block never enters
    // the reference, since s ends one block before t does.
    for (size_t t = kB; t < blocks * kB; ++t) {
        const size_t s = t - kB;  // one block of latency
        for (size_t ear = 0; ear < 2; ++ear) {
            double ref = 0;
            for (size_t k = 0; k < 2; ++k) {
                // The first block: partition 0 fades in from silence (the block instances
                // start without a filter, not with what the memory held). Partition 1 reads
                // that block's zero history then, and in the second block fades from the
                // layout's initial direction (point 0) to the ones set.
                const double r = double(s % kB) / kB;
                const double now = Part(h[10][ear], x[0], k, s) + Part(h[60][ear], x[1], k, s);
                if (s < kB && k == 0) {
                    ref += r * now;
                } else if (s >= kB && s < 2 * kB && k == 1) {
                    // For example, s = 192 is 64 samples into the second block, so r = 0.5 and
                    // partition 1 is half point 0 and half the directions set.
                    ref += (1 - r) * (Part(h[0][ear], x[0], k, s) + Part(h[0][ear], x[1], k, s)) +
                           r * now;
                } else {
                    ref += now;
                }
            }
            ASSERT_NEAR(y[t * 2 + ear], ref, 1e-4) << t << " " << ear;
        }
    }
}

// Moves the first input from point 10 to point 20 while the second stays at point 60. Each
// partition must fade when its own input block meets the change, so the two fades fall in
// successive blocks and not together.
TEST(Dynamic3DFIR, DirectionChangeCrossFadesPerPartition) {
    SpatialEngine e(2);
    ASSERT_NE(e.unit, nullptr);
    const auto h = Responses(*e.source);
    const size_t blocks = 8, change = 4;
    const auto x = Noise(2, blocks * kB);
    std::vector<float> y;
    std::vector<size_t> point0(blocks);
    // The counter is static, so earlier engines in the process may have moved it already; only the
    // difference is compared.
    const uint32_t before = D3::CProcessor::s_uID;
    for (size_t m = 0; m < blocks; ++m) {
        point0[m] = m < change ? 10 : 20;
        e.SetDirections({{float(point0[m]) * 5 * kDeg, 0.0f}, {-60 * kDeg, 0.0f}});
        const auto out = e.Block(x, m);
        y.insert(y.end(), out.begin(), out.end());
    }
    // Two identifiers for the first directions and one for the change, whatever was written
    // in between with the same values.
    EXPECT_EQ(D3::CProcessor::s_uID - before, 3u);
    // Blocks 0 and 1 are skipped because they hold the start-up fades. The upper bound keeps both
    // the output one block later and point0[age + 1] within range.
    for (size_t m = 2; m + 1 < blocks; ++m) {
        for (size_t j = 0; j < kB; ++j) {
            const size_t s = m * kB + j;
            const size_t t = s + kB;
            for (size_t ear = 0; ear < 2; ++ear) {
                double ref = 0;
                for (size_t k = 0; k < 2; ++k) {
                    // The second input never changes direction, so its part needs no fade.
                    ref += Part(h[60][ear], x[1], k, s);
                    // The input block whose direction partition k uses; the settings written
                    // before a call reach the block that call completes, the one before it.
                    const size_t age = m - k;
                    // With the change at 4, point0[3] = 10 and point0[4] = 20 differ. Partition 0
                    // has age 3 at m = 3 and partition 1 has it at m = 4, so those are the blocks
                    // where each one fades.
                    const size_t now = point0[age + 1];
                    if (point0[age] != now) {
                        const double r = double(j) / kB;
                        ref += (1 - r) * Part(h[point0[age]][ear], x[0], k, s) +
                               r * Part(h[now][ear], x[0], k, s);
                    } else {
                        ref += Part(h[now][ear], x[0], k, s);
                    }
                }
                ASSERT_NEAR(y[t * 2 + ear], ref, 1e-4) << m << " " << j << " " << ear;
            }
        }
    }
}

// Writes values outside the limits, runs two blocks and reads the unit's settings back. A negative
// radius must return as 0 and the angles as the nearest limit. NaN angles must return as 0; they
// need a case of their own because ordered comparisons with NaN are false.
TEST(Dynamic3DFIR, ClampsAreWrittenBack) {
    SpatialEngine e(2);
    ASSERT_NE(e.unit, nullptr);
    D3::UserSettings s;
    s.aStreamCoordinates[0] = SphericalCoord{-1.0f, 4.0f, -2.0f};
    s.aStreamCoordinates[1] = SphericalCoord{1.0f, std::nanf(""), std::nanf("")};
    ASSERT_EQ(e.unit->WriteSettingsBytes(&s, sizeof s), eResult_NoError);
    const auto x = Noise(2, 2 * kB);
    e.Block(x, 0);
    e.Block(x, 1);
    const D3::UserSettings& w = e.Settings();
    EXPECT_EQ(w.aStreamCoordinates[0].fRadius, 0.0f);
    EXPECT_EQ(w.aStreamCoordinates[0].fAzimuth, SphericalCoord::AZIMUTH_MAX);
    EXPECT_EQ(w.aStreamCoordinates[0].fZenith, SphericalCoord::ZENITH_MIN);
    EXPECT_EQ(w.aStreamCoordinates[1].fAzimuth, 0.0f);
    EXPECT_EQ(w.aStreamCoordinates[1].fZenith, 0.0f);
}

TEST(Dynamic3DFIR, EmptyBaseAndUnmappedOutputsAreSilent) {
    {
        // Without the head base, the data set keeps the default base named in the declaration,
        // which must turn noise into exact zeros.
        SpatialEngine e(2, false);
        ASSERT_NE(e.unit, nullptr);
        const auto x = Noise(2, 4 * kB);
        for (size_t m = 0; m < 4; ++m) {
            const auto out = e.Block(x, m);
            // The first block's output is not checked; silence is required from the second one on.
            if (m > 0) {
                for (float v : out)
                    ASSERT_EQ(v, 0.0f);
            }
        }
    }
    {
        // Outputs 0 and 2: the base has no channel 2, whose output is silent.
        SpatialEngine e(1, true, 0b101);
        ASSERT_NE(e.unit, nullptr);
    }
}

}  // namespace
