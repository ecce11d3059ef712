// The copies the engine clients make of settings and filter data: sizes, what travels with the
// copy, the clamping of directions and a refused memory buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "mac/engine/blocks/AmbientNRBlock.h"
#include "mac/engine/blocks/CompressorBlock.h"
#include "mac/engine/blocks/Dynamic3DFIRBlock.h"
#include "mac/engine/blocks/tests/BlocksTestSupport.h"
#include "mac/engine/spatial/IR3DBase.h"
#include "mac/engine/spatial/tests/ImageBuilder.h"

using namespace HalvionQRT2;
using namespace HalvionQRT2::Test;

namespace {

TEST(ClientCopies, DirectionsAreClamped) {
    SBP::Dynamic3DFIR::UserSettings u;
    // One bound per member is broken here: the radius of -1 is raised to 0, the azimuth of 4 drops
    // to pi and the zenith of -2 rises to minus half pi.
    u.aStreamCoordinates[0] = {-1.0f, 4.0f, -2.0f};
    // NaN compares false with both bounds, so a plain clamp could let it through; the copy has to
    // hold 0 in all three members.
    u.aStreamCoordinates[1] = {NAN, NAN, NAN};
    u.aStreamCoordinates[2] = {2.5f, -4.0f, 2.0f};
    u.aStreamCoordinates[3] = {0.5f, 1.0f, -0.5f};
    SBP::Dynamic3DFIR::UserSettings* copy = GatheredCopy::Duplicate(u);
    ASSERT_NE(copy, nullptr);
    const float pi = SphericalCoord::PI, half = SphericalCoord::HALF_PI;
    struct Want {
        float r, a, z;
    };
    const Want want[] = {
        {0.0f, pi, -half}, {0.0f, 0.0f, 0.0f}, {2.5f, -pi, half}, {0.5f, 1.0f, -0.5f}};
    for (size_t i = 0; i < 4; ++i) {
        // Compared exactly, since a clamped value is the bound itself and the values of entry 3,
        // all in range, must pass unchanged.
        EXPECT_EQ(copy->aStreamCoordinates[i].fRadius, want[i].r) << i;
        EXPECT_EQ(copy->aStreamCoordinates[i].fAzimuth, want[i].a) << i;
        EXPECT_EQ(copy->aStreamCoordinates[i].fZenith, want[i].z) << i;
    }
    // Entry 63 was not assigned above, so its radius of 1 is the default, and finding it shows
    // that the copy reaches the array's last entry.
    EXPECT_EQ(copy->aStreamCoordinates[63].fRadius, 1.0f);
    QRTFree(copy);
    EXPECT_EQ(GatheredCopy::Copy(u, nullptr), nullptr);
}

TEST(ClientCopies, SettingsRecordsCopyEveryMember) {
    SBP::AmbientNR::UserSettings nr;
    nr.fNsyPowAvgTime = 0.2f;
    nr.fSNRAvgTime = 0.3f;
    nr.fFloor = 0.05f;
    nr.fOverFactor = 7.0f;
    nr.fLevel = 0.5f;
    nr.statPeriod.Set(DSP::eDuration_Frames, DSP::CFlexType::Unsigned(4800));
    nr.notifCallback = [](void*, const SBP::AmbientNR::NotificationData*) {};
    nr.fNotifThreshold_dB = 1.5f;
    nr.fNoiseLeveldB = -42.0f;
    SBP::AmbientNR::UserSettings* copy = GatheredCopy::Duplicate(nr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(GatheredCopy::GetNumBytes(nr), 56u);
    // The byte compare covers padding as well as members, so it expects a copy of the whole record
    // and not one made member by member.
    EXPECT_EQ(std::memcmp(copy, &nr, sizeof(nr)), 0);
    QRTFree(copy);

    SBP::Compressor::UserSettings c;
    // One fill byte gives every member a known pattern without naming it, so a member added later
    // is compared too, though the size check below then needs its new figure.
    std::memset(static_cast<void*>(&c), 0x3C, sizeof(c));
    SBP::Compressor::UserSettings* cc = GatheredCopy::Duplicate(c);
    ASSERT_NE(cc, nullptr);
    EXPECT_EQ(sizeof(c), 48u);
    EXPECT_EQ(std::memcmp(cc, &c, sizeof(c)), 0);
    QRTFree(cc);
}

TEST(ClientCopies, ImpulseResponsesIntoAMemoryBuffer) {
    std::vector<float> samples(1000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(i) * 0.25f;
    CMemBuffer buffer(nullptr);
    {
        // With false the record refers to the caller's samples: 24 bytes are counted and the copy
        // holds the same pointer, so samples must outlive it.
        const ImpulseResponse shared(1000, samples.data(), false);
        EXPECT_EQ(GatheredCopy::GetNumBytes(shared), 24u);
        ImpulseResponse* copy = nullptr;
        ASSERT_EQ(GatheredCopy::Duplicate(shared, buffer, eBufferOp_Exact, nullptr, &copy),
                  eResult_NoError);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->pSamples, samples.data());
        EXPECT_EQ(copy->nNumSamples, 1000u);
    }
    const ImpulseResponse owned(1000, samples.data(), true);
    // An owned response counts the 24-byte record, 32 bytes of room for aligning and 1000 floats
    // of 4 bytes, 4056 in all.
    EXPECT_EQ(GatheredCopy::GetNumBytes(owned), 24u + 32 + 4000);
    ImpulseResponse* copy = nullptr;
    size_t id = 0;
    ASSERT_EQ(GatheredCopy::Duplicate(owned, buffer, eBufferOp_New, &id, &copy), eResult_NoError);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->pSamples, samples.data());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(copy->pSamples) % 32, 0u);
    EXPECT_EQ(std::memcmp(copy->pSamples, samples.data(), 4000), 0);
    // Both blocks are taken now: a third size is refused with the buffer's code, nothing changes.
    CLogCatcher log;
    const ImpulseResponse other(10, samples.data(), true);
    ImpulseResponse* none = nullptr;
    EXPECT_EQ(GatheredCopy::Duplicate(other, buffer, eBufferOp_Exact, nullptr, &none),
              eResult_OutOfMemory);
    EXPECT_TRUE(log.Saw("GetVoidPtr"));
    // The refusal leaves the caller's pointer as it was and the earlier copy readable, down to its
    // last sample of 249.75.
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(copy->nNumSamples, 1000u);
    EXPECT_EQ(copy->pSamples[999], 999 * 0.25f);
}

TEST(ClientCopies, SphericalBaseIntoAMemoryBuffer) {
    const SpatialTest::CImage image = SpatialTest::CImage::Build(SpatialTest::ImageSpec{});
    CIRSphericalBase* base = nullptr;
    ASSERT_EQ(CIRSphericalBase::CreateFromBinBuffer(image.bytes.data(), image.bytes.size(), base),
              eResult_NoError);
    const size_t length = image.bytes.size();
    EXPECT_EQ(sizeof(CIRSphericalBase), 56u);
    EXPECT_EQ(GatheredCopy::GetNumBytes(*base), sizeof(CIRSphericalBase) + 32 + length);
    CMemBuffer buffer(nullptr);
    CIRSphericalBase* copy = nullptr;
    ASSERT_EQ(GatheredCopy::Duplicate(*base, buffer, eBufferOp_New, nullptr, &copy),
              eResult_NoError);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetLength(), length);
    EXPECT_EQ(copy->GetNumPoints(), base->GetNumPoints());
    EXPECT_NE(copy->GetImage(), base->GetImage());
    EXPECT_EQ(std::memcmp(copy->GetImage(), image.bytes.data(), length), 0);
    // Two taken blocks refuse a new one.
    CLogCatcher log;
    // The copy above took the first block and this one takes the second, so the call after it has
    // none left.
    ASSERT_EQ(GatheredCopy::Duplicate(*base, buffer, eBufferOp_New), eResult_NoError);
    EXPECT_EQ(GatheredCopy::Duplicate(*base, buffer, eBufferOp_New), eResult_OutOfMemory);
    EXPECT_TRUE(log.Saw("GetVoidPtr"));
    // The copy sits in the buffer's memory, so just its destructor is run, while buffer still
    // exists; base goes back through Release instead.
    copy->~CIRSphericalBase();
    CIRSphericalBase::Release(base);
}

}  // namespace
