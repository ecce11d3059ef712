/*
 * Checks the filter formatters and the spherical look-ups against values worked out separately:
 * double-precision spectra, plain sums of samples, and point numbers that follow from the ring
 * geometry. The formatting tests build specs, ask for the output and work sizes, allocate both and
 * then format. The look-up tests load an image into a base, make frequency windows from it and
 * read back which points were chosen and with what gain. The second fixture derives from the
 * first, so both initialise the signal primitives before a test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <set>
#include <vector>

#include "mac/common/SysMem.h"
#include "mac/engine/primitives/SignalPrimitives.h"
#include "mac/engine/spatial/FilterFormatter.h"
#include "mac/engine/spatial/FreqWin3DBase.h"
#include "mac/engine/spatial/IR3DBase.h"
#include "mac/engine/spatial/tests/ImageBuilder.h"

namespace {

using namespace HalvionQRT2;
using namespace HalvionQRT2::FreqWin3DBase;
using namespace SpatialTest;

constexpr float kDeg = std::numbers::pi_v<float> / 180.0f;

uint64_t Log2(uint64_t b) {
    uint64_t l = 0;
    while ((uint64_t(1) << l) < b) {
        ++l;
    }
    return l;
}

FormatterSpecs Specs(const void* raw, uint64_t bytes, uint64_t fs, uint64_t b, uint64_t fp) {
    FormatterSpecs s;
    s.pRawData = raw;
    s.nRawBytes = bytes;
    s.nSourceFrequency = fs;
    s.nBlockFrames = b;
    s.nBlockFramesLog2 = Log2(b);
    s.nProcessingFrequency = fp;
    return s;
}

// The 2B-point spectrum of samples in Perm order, in double precision.
std::vector<double> PermSpectrum(const std::vector<float>& x, size_t n) {
    std::vector<double> out(n, 0.0);
    for (size_t k = 0; k <= n / 2; ++k) {
        std::complex<double> sum = 0;
        for (size_t t = 0; t < x.size() && t < n; ++t) {
            sum +=
                double(x[t]) * std::polar(1.0, -2.0 * std::numbers::pi * double(k * t) / double(n));
        }
        // A real signal has purely real bins 0 and n / 2, so these two share the first pair of
        // slots. For n = 8 the order is bin 0, bin 4, then the real and imaginary parts of bins 1,
        // 2 and 3.
        if (k == 0) {
            out[0] = sum.real();
        } else if (k == n / 2) {
            out[1] = sum.real();
        } else {
            out[2 * k] = sum.real();
            out[2 * k + 1] = sum.imag();
        }
    }
    return out;
}

// A request for 0 bytes still allocates 32, so there is a block to point to, while n stays 0. The
// destructor frees p, so an object of this type must not be copied.
struct Aligned {
    explicit Aligned(uint64_t bytes) : p(SysMem::AlignedAlloc(bytes ? bytes : 32, 32)), n(bytes) {
        SysMem::Zero(p, bytes);
    }
    ~Aligned() { SysMem::AlignedFree(p); }
    float* f() const { return static_cast<float*>(p); }
    void* p;
    uint64_t n;
};

class Formatters : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SignalPrimitives::Initialize(), eResult_NoError); }
};

TEST_F(Formatters, TableAndProperties) {
    const AFilterFormatter* ir = AFilterFormatter::GetFilterFormatter(0);
    const AFilterFormatter* base = AFilterFormatter::GetFilterFormatter(2);
    ASSERT_NE(ir, nullptr);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(AFilterFormatter::GetFilterFormatter(1), nullptr);
    EXPECT_EQ(AFilterFormatter::GetFilterFormatter(3), nullptr);
    EXPECT_EQ(ir, AFilterFormatter::GetFilterFormatter(0));
    EXPECT_EQ(ir->GetProperty(eFormatterProperty_SourceDataType), 0);
    EXPECT_EQ(ir->GetFormattedDataType(), 1);
    EXPECT_EQ(base->GetProperty(eFormatterProperty_SourceDataType), 2);
    EXPECT_EQ(base->GetFormattedDataType(), 2);
    EXPECT_EQ(ir->GetProperty(EFormatterProperty(7)), -1);
}

TEST_F(Formatters, BlockCountsAndWorkBuffer) {
    std::vector<float> samples(256, 0.0f);
    const ImpulseResponse response(256, samples.data(), false);
    const AFilterFormatter* f = AFilterFormatter::GetFilterFormatter(0);
    // Each row is a block size and the number of blocks that 256 samples fill, rounded up. A block
    // is formatted into 2B floats, hence 8 * B bytes: for B = 128 that is 2 blocks of 1024 bytes.
    const std::pair<uint64_t, uint64_t> table[] = {{512, 1}, {128, 2}, {256, 1}};
    for (const auto& [b, k] : table) {
        const FormatterSpecs s = Specs(&response, sizeof response, 48000, b, 48000);
        EXPECT_EQ(f->GetNumBlocks(s), k) << b;
        EXPECT_EQ(f->GetFormattedBytes(s), 8 * k * b);
        EXPECT_EQ(f->GetBlockOffset(s, 1), 8 * b);
        EXPECT_TRUE(f->FormattingRequired(s));
        // Equal rates: the FFT set-up alone.
        EXPECT_EQ(f->GetWorkBufferBytes(s), FreqWindows::GetFFTBytes(b));
    }
    // With different rates the work buffer also has to hold the resampled response: 256 * 48000 /
    // 44100 is 278 in integer arithmetic, so 1112 bytes go into RoundUp32.
    const FormatterSpecs r = Specs(&response, sizeof response, 44100, 128, 48000);
    EXPECT_EQ(f->GetWorkBufferBytes(r),
              FreqWindows::GetFFTBytes(128) + FreqWindows::RoundUp32(4 * (256 * 48000 / 44100)));
}

TEST_F(Formatters, WindowsAreSpectraOfZeroPaddedPieces) {
    std::vector<float> samples(150);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = std::sin(0.3f * float(i)) * std::exp(-0.01f * float(i));
    }
    const ImpulseResponse response(samples.size(), samples.data(), false);
    const AFilterFormatter* f = AFilterFormatter::GetFilterFormatter(0);
    const uint64_t b = 64;
    FormatterProcessingData data;
    data.specs = Specs(&response, sizeof response, 48000, b, 48000);
    const uint64_t k = f->GetNumBlocks(data.specs);
    // 150 samples in blocks of 64 give pieces of 64, 64 and 22, so the last window tests the zero
    // padding.
    ASSERT_EQ(k, 3u);
    Aligned out(f->GetFormattedBytes(data.specs));
    Aligned work(f->GetWorkBufferBytes(data.specs));
    data.operation = {out.p, out.n, {work.p, work.n}};
    ASSERT_EQ(f->Format(data), eResult_NoError);
    for (uint64_t w = 0; w < k; ++w) {
        std::vector<float> piece(samples.begin() + std::min<size_t>(w * b, samples.size()),
                                 samples.begin() + std::min<size_t>((w + 1) * b, samples.size()));
        const std::vector<double> ref = PermSpectrum(piece, 2 * b);
        for (uint64_t i = 0; i < 2 * b; ++i) {
            ASSERT_NEAR(out.f()[w * 2 * b + i], ref[i], 1e-4) << w << " " << i;
        }
    }
}

TEST_F(Formatters, ResamplingKeepsTheDCGain) {
    std::vector<float> samples(1000);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.001f * float(i % 97);
    }
    const ImpulseResponse response(samples.size(), samples.data(), false);
    const AFilterFormatter* f = AFilterFormatter::GetFilterFormatter(0);
    FormatterProcessingData data;
    data.specs = Specs(&response, sizeof response, 44100, 64, 48000);
    // ⌊1000 × 48000 / 44100⌋ = 1088 samples: 17 windows of 64 (1000 samples at 44100: 16).
    EXPECT_EQ(f->GetNumBlocks(data.specs), 17u);
    EXPECT_EQ(f->GetNumBlocks(Specs(&response, sizeof response, 44100, 64, 44100)), 16u);
    Aligned out(f->GetFormattedBytes(data.specs));
    Aligned work(f->GetWorkBufferBytes(data.specs));
    data.operation = {out.p, out.n, {work.p, work.n}};
    ASSERT_EQ(f->Format(data), eResult_NoError);
    double dc = 0.0, sum = 0.0;
    // The first float of each 128-float window is its bin 0, the sum of the samples in that block.
    // Added over the windows it is the sum of the whole resampled response, which has to match the
    // source although there are 1088 samples in place of 1000.
    for (uint64_t w = 0; w < 17; ++w) {
        dc += out.f()[w * 128];
    }
    for (float s : samples) {
        sum += s;
    }
    EXPECT_NEAR(dc, sum, 0.01 * std::fabs(sum));
}

class SphericalLookups : public Formatters {
protected:
    // Declares the image's own sampling rate in the specs. A failed ASSERT here leaves Load but
    // not the test that called it. Both members are overwritten, so a test that loads twice has to
    // free the earlier objects first.
    void Load(const std::vector<uint8_t>& bytes, uint64_t b = 128, uint64_t fp = 48000,
              EResult expected = eResult_NoError) {
        ASSERT_EQ(CIRSphericalBase::CreateFromBinBuffer(bytes.data(), bytes.size(), m_pBase),
                  eResult_NoError);
        const FormatterPreliminarySpecs s =
            Specs(m_pBase, sizeof(CIRSphericalBase), m_pBase->GetSamplingFrequency(), b, fp);
        AFreqWin3DBase* made = nullptr;
        ASSERT_EQ(m_pBase->CreateFreqWinBase(s, made), expected);
        m_pWin = made;
    }
    void TearDown() override {
        // The windows go before the base because the specs they were made from point to it. Either
        // pointer may be null, which delete accepts.
        delete m_pWin;
        CIRSphericalBase::Release(m_pBase);
    }
    // Look-up for one output of IR position `mapping`; (point index, gain) pairs.
    std::vector<std::pair<uint64_t, float>> Look(float azimuth, float zenith,
                                                 uint64_t mapping = 0) {
        alignas(32) uint8_t memory[256];
        CPointWindowLC* lc = CPointWindowLC::Init(memory, 4);
        CPointWindowLC* const lcs[1] = {lc};
        m_pWin->Get3DPointFreqWin(SphericalCoord{1.0f, azimuth, zenith}, 1, &mapping, lcs);
        // Offsets count floats, and one point takes channels * 2B of them. With 2 channels and B =
        // 128 the step is 512, so an offset of 1280 belongs to point 2, whichever of its responses
        // was read.
        const uint64_t stride =
            m_pBase->GetChannelsPerPoint() * 2 * m_pWin->GetSpecs().nBlockFrames;
        std::vector<std::pair<uint64_t, float>> out;
        for (uint64_t i = 0; i < lc->GetCount(); ++i) {
            out.push_back({lc->GetEntry(i).nOffset / stride, lc->GetLinGain(i)});
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    CIRSphericalBase* m_pBase = nullptr;
    AFreqWin3DBase* m_pWin = nullptr;
};

TEST_F(SphericalLookups, HeadBaseDirections) {
    Load(ReadHeadBase());
    ASSERT_NE(m_pWin, nullptr);
    EXPECT_EQ(m_pWin->GetNumBlocks(), 2u);
    EXPECT_EQ(m_pWin->GetMaxNumWindows(), 4u);
    // The ring at elevation 0 has a point every 5 degrees, so -5 degrees is the same as 355 and
    // lands exactly on point 355 / 5 = 71, with full gain.
    auto a = Look(-5.0f * kDeg, 0.0f);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].first, 71u);
    EXPECT_FLOAT_EQ(a[0].second, 1.0f);
    a = Look(2.5f * kDeg, 0.0f);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].first, 0u);
    EXPECT_EQ(a[1].first, 1u);
    EXPECT_NEAR(a[0].second, 0.5f, 1e-5);
    EXPECT_NEAR(a[1].second, 0.5f, 1e-5);
    // The right ear's windows are the second response of each point.
    alignas(32) uint8_t memory[256];
    CPointWindowLC* lc = CPointWindowLC::Init(memory, 4);
    const uint64_t mapping[1] = {1};
    m_pWin->Get3DPointFreqWin(SphericalCoord{1.0f, 10.0f * kDeg, 0.0f}, 1, mapping, &lc);
    ASSERT_EQ(lc->GetCount(), 1u);
    // 10 degrees is point 2. It starts at float 2 * 512 = 1024, and its second response lies 256
    // floats further on, at 1280.
    EXPECT_EQ(lc->GetEntry(0).nOffset, 2u * (2 * 2 * 128) + 2 * 128);
}

TEST_F(SphericalLookups, RingsSortedStablyAndElevationWeights) {
    ImageSpec spec;
    // Points are numbered in image order: 0 to 3 in the first ring, 4 to 6 in the second, 7 and 8
    // in the third. Sorting by elevation puts the first ring last, and the two rings at 0 must
    // keep their image order.
    spec.rings = {{0.5f, 4}, {0.0f, 3}, {0.0f, 2}};
    Load(CImage::Build(spec).bytes);
    auto* sph = static_cast<CFreqWinSphericalBase*>(m_pWin);
    ASSERT_EQ(sph->GetNumLevelSets(), 3u);
    EXPECT_EQ(sph->GetLevelSets()[0].nFirst, 4u);
    EXPECT_EQ(sph->GetLevelSets()[1].nFirst, 7u);
    EXPECT_EQ(sph->GetLevelSets()[2].nFirst, 0u);
    EXPECT_EQ(sph->GetLevelSets()[2].nPoints, 4u);

    // Below the lowest ring: that ring (its first in image order) alone.
    auto a = Look(0.0f, -1.0f);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].first, 4u);
    // Between 0 (the second ring of that elevation) and 0.5: linear weights.
    a = Look(0.0f, 0.125f);
    // 0.125 is a quarter of the way from 0 to 0.5, so the upper ring gets 0.25 and the lower one
    // 0.75. Azimuth 0 falls on the first point of a ring, so each ring gives one point.
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].first, 0u);
    EXPECT_NEAR(a[0].second, 0.25f, 1e-6);
    EXPECT_EQ(a[1].first, 7u);
    EXPECT_NEAR(a[1].second, 0.75f, 1e-6);
    // Above the highest ring.
    a = Look(0.0f, 1.5f);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].first, 0u);
}

TEST_F(SphericalLookups, MirrorFlagPicksTheMirroredPoint) {
    ImageSpec spec;
    spec.rings = {{0.0f, 4}};
    spec.map = {0u | 0x80000000u, 1};
    Load(CImage::Build(spec).bytes);
    // With 4 points a quarter turn is point 1. The flag on map entry 0 turns the azimuth to minus
    // a quarter, which is point 3; entry 1 has no flag and stays at point 1.
    const float quarter = SphericalCoord::AZIMUTH_RANGE / 4.0f;
    auto a = Look(quarter, 0.0f, 0);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].first, 3u);
    a = Look(quarter, 0.0f, 1);
    EXPECT_EQ(a[0].first, 1u);
}

TEST_F(SphericalLookups, OutputMappingAndItsLogs) {
    Load(ReadHeadBase());
    uint64_t mapping[3];
    {
        CLogCatcher log;
        // The stream has channel 1 alone, so its first output takes position 1 of the base and the
        // second output gets nothing.
        const uint64_t stream = 0x2;
        m_pWin->GetOutputMapping(&stream, 2, mapping);
        EXPECT_EQ(mapping[0], 1u);
        EXPECT_EQ(mapping[1], kNoMapping);
        EXPECT_TRUE(
            log.Saw("3D cannot be rendered through channel 0 in the current stream layout"));
    }
    {
        CLogCatcher log;
        const uint64_t stream = 0x1;
        m_pWin->GetOutputMapping(&stream, 1, mapping);
        EXPECT_EQ(mapping[0], 0u);
        EXPECT_TRUE(log.Saw("1 channels cannot be output"));
    }
    {
        const uint64_t stream = 0x5;  // channel 2 is not in the base: silent
        m_pWin->GetOutputMapping(&stream, 3, mapping);
        EXPECT_EQ(mapping[0], 0u);
        EXPECT_EQ(mapping[1], kNoMapping);
        EXPECT_EQ(mapping[2], kNoMapping);
        EXPECT_TRUE(Look(0.0f, 0.0f, kNoMapping).empty());
    }
    // Without a stream mask the outputs map one to one onto the base's positions.
    m_pWin->GetOutputMapping(nullptr, 2, mapping);
    EXPECT_EQ(mapping[0], 0u);
    EXPECT_EQ(mapping[1], 1u);
}

TEST_F(SphericalLookups, InitializeRefusals) {
    struct Case {
        const char* text;
        void (*alter)(ImageSpec&);
        uint32_t declaredRate;
    };
    const Case cases[] = {
        {"Impulse response audio frequency is not consistent with the QRT declarator",
         [](ImageSpec&) {}, 44100},
        {"The IR base does not have a valid channel mapping table",
         [](ImageSpec& s) { s.withMap = false; }, 48000},
        {"channels per point",
         [](ImageSpec& s) {
             s.channels = 3;
             s.map = {0, 1};
         },
         48000},
        {"is not a channel of the IR base",
         [](ImageSpec& s) {
             s.map = {0, 2};
         },
         48000},
    };
    for (const Case& c : cases) {
        ImageSpec spec;
        c.alter(spec);
        const CImage im = CImage::Build(spec);
        CIRSphericalBase* base = nullptr;
        // The parser accepts these images, so the refusal has to come from CreateFreqWinBase, with
        // made left null.
        ASSERT_EQ(CIRSphericalBase::CreateFromBinBuffer(im.bytes.data(), im.bytes.size(), base),
                  eResult_NoError)
            << c.text;
        CLogCatcher log;
        AFreqWin3DBase* made = nullptr;
        EXPECT_EQ(
            base->CreateFreqWinBase(Specs(base, sizeof *base, c.declaredRate, 64, 48000), made),
            eResult_InvalidParameter)
            << c.text;
        EXPECT_EQ(made, nullptr);
        EXPECT_TRUE(log.Saw(c.text)) << c.text;
        CIRSphericalBase::Release(base);
    }
}

TEST_F(SphericalLookups, LevelSetTableAllocationFailure) {
    const CImage im = CImage::Build(ImageSpec());
    ASSERT_EQ(CIRSphericalBase::CreateFromBinBuffer(im.bytes.data(), im.bytes.size(), m_pBase),
              eResult_NoError);
    AFreqWin3DBase* made = nullptr;
    // Armed after the image has been loaded, since loading allocates through SysMem too and would
    // take the failure instead. The call with 0 ends it before TearDown.
    SysMemTest::FailAllocation(1);
    EXPECT_EQ(m_pBase->CreateFreqWinBase(Specs(m_pBase, sizeof *m_pBase, 48000, 64, 48000), made),
              eResult_OutOfMemory);
    SysMemTest::FailAllocation(0);
    EXPECT_EQ(made, nullptr);
}

TEST_F(SphericalLookups, BaseWithoutLevelSetGivesNoWindows) {
    ImageSpec spec;
    spec.rings.clear();
    Load(CImage::Build(spec).bytes);
    EXPECT_TRUE(Look(0.3f, 0.1f).empty());
    EXPECT_EQ(m_pWin->GetFormattedBytes(), 0u);
}

TEST_F(SphericalLookups, FormatInImageOrder) {
    for (uint64_t fp : {48000u, 44100u}) {
        const std::vector<uint8_t> bytes = ReadHeadBase();
        Load(bytes, 64, fp);
        const uint64_t k = m_pWin->GetNumBlocks();
        Aligned out(m_pWin->GetFormattedBytes());
        Aligned work(m_pWin->GetWorkBufferBytes());
        ASSERT_EQ(m_pWin->Format({out.p, out.n, {work.p, work.n}}), eResult_NoError);
        if (fp == 48000) {
            EXPECT_EQ(k, 4u);
            // Window DC terms are the sums of the pieces; point 5, right ear, piece 1.
            const uint8_t* ir = nullptr;
            // One counter serves the whole descent from level set to point to response, because
            // the walk never climbs back up.
            uint64_t remaining = 0;
            auto level = m_pBase->GetFirstLevelSet(remaining);
            auto point = level.GetFirstSubChunk(remaining);
            for (int p = 0; p < 5; ++p) {
                point = point.GetNextChunk(remaining);
            }
            auto chunk = point.GetFirstSubChunk(remaining).GetNextChunk(remaining);
            ir = chunk.GetPtr();
            double sum = 0.0;
            for (int t = 64; t < 128; ++t) {
                sum += IRSphericalBase::ReadF32(ir + 20 + 4 * t);
            }
            // Blocks are stored one after another, with a 128-float window per response inside
            // each. Point 5, second of 2 channels, is response 11, so its window starts 11 * 128 =
            // 1408 floats into block 1. GetBlockOffset counts bytes, hence the division by 4.
            const uint64_t g = 5 * 2 + 1;
            EXPECT_NEAR(out.f()[m_pWin->GetBlockOffset(1) / 4 + g * 128], sum, 1e-4);
        } else {
            // 256 samples become 235 at 44100, and (470 + 127) / 128 = 4 is 235 / 64 rounded up.
            EXPECT_EQ(k, (2 * (256 * 44100 / 48000) + 127) / 128);
        }
        // The next round's Load overwrites both pointers, so the objects are freed here; setting
        // the pointers to null keeps TearDown from freeing them again.
        delete m_pWin;
        m_pWin = nullptr;
        CIRSphericalBase::Release(m_pBase);
        m_pBase = nullptr;
    }
}

TEST_F(SphericalLookups, EmptyBase) {
    const AIR3DBase* empty = AIR3DBase::GetDefaultBase();
    const FormatterPreliminarySpecs s = Specs(empty, 8, 48000, 128, 48000);
    AFreqWin3DBase* made = nullptr;
    ASSERT_EQ(empty->CreateFreqWinBase(s, made), eResult_NoError);
    EXPECT_TRUE(made->Handles(s));
    EXPECT_EQ(made->GetNumBlocks(), 1u);
    EXPECT_EQ(made->GetFormattedBytes(), 0u);
    alignas(32) uint8_t memory[64];
    CPointWindowLC* lc = CPointWindowLC::Init(memory, 1);
    // The count starts at 1 and the mapping at 5, so the checks below prove that the calls really
    // write 0 to both.
    lc->SetCount(1);
    uint64_t mapping = 5;
    made->GetOutputMapping(nullptr, 1, &mapping);
    EXPECT_EQ(mapping, 0u);
    made->Get3DPointFreqWin(SphericalCoord{}, 1, &mapping, &lc);
    EXPECT_EQ(lc->GetCount(), 0u);
    delete made;
}

}  // namespace
