/*
 * Checks how a spherical impulse-response base is loaded from a chunked byte image, copied into
 * gathered memory and queried. Apart from the test that reads the head base from disk, the loading
 * tests build a small image with CImage, often overwrite a few bytes at recorded offsets, and pass
 * it to Load. The result code, the getters and at times the captured log text are then compared
 * with what the altered bytes should give. A failed load is expected to leave the holder's pointer
 * null.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "mac/common/SysMem.h"
#include "mac/engine/spatial/FreqWin3DBase.h"
#include "mac/engine/spatial/IR3DBase.h"
#include "mac/engine/spatial/tests/ImageBuilder.h"

namespace {

using namespace HalvionQRT2;
using namespace SpatialTest;

// Releases the base at scope end, which also covers a test that an ASSERT macro leaves early.
// CreateFromBinBuffer fills p by reference, so use one holder per load.
struct BaseHolder {
    CIRSphericalBase* p = nullptr;
    ~BaseHolder() { CIRSphericalBase::Release(p); }
};

EResult Load(const std::vector<uint8_t>& bytes, BaseHolder& holder) {
    return CIRSphericalBase::CreateFromBinBuffer(bytes.data(), bytes.size(), holder.p);
}

// An owning response counts its samples as extra bytes, 3 floats × 4 = 12, and the gathered copy
// places them at the cursor and advances it. A response that only refers to its samples adds 0
// bytes, so its copy keeps the same pointer and leaves the cursor alone.
TEST(ImpulseResponse, GatheredCopyCarriesOwnedSamplesOnly) {
    const float samples[3] = {1.0f, -2.0f, 3.0f};
    alignas(8) uint8_t memory[64] = {};
    void* cursor = memory;
    const ImpulseResponse owned(3, samples, true);
    EXPECT_EQ(owned.GetNumExtendedBytes(), 12u);
    const ImpulseResponse copy(owned, cursor);
    EXPECT_EQ(cursor, memory + 12);
    EXPECT_EQ(copy.pSamples, reinterpret_cast<const float*>(memory));
    EXPECT_EQ(copy.pSamples[2], 3.0f);

    const ImpulseResponse shared(3, samples, false);
    EXPECT_EQ(shared.GetNumExtendedBytes(), 0u);
    const ImpulseResponse ref(shared, cursor);
    EXPECT_EQ(cursor, memory + 12);
    EXPECT_EQ(ref.pSamples, samples);
    EXPECT_EQ(ref.nNumSamples, 3u);
}

TEST(SphericalCoord, Constants) {
    // Comparing bit patterns makes the check exact: these are pi and pi/2 rounded to float, and a
    // constant off by one unit in the last place would fail.
    EXPECT_EQ(std::bit_cast<uint32_t>(SphericalCoord::AZIMUTH_MAX), 0x40490FDBu);
    EXPECT_EQ(std::bit_cast<uint32_t>(SphericalCoord::ZENITH_MAX), 0x3FC90FDBu);
    EXPECT_EQ(SphericalCoord::AZIMUTH_MIN, -SphericalCoord::AZIMUTH_MAX);
    EXPECT_EQ(SphericalCoord::ZENITH_MIN, -SphericalCoord::ZENITH_MAX);
    EXPECT_EQ(SphericalCoord::AZIMUTH_RANGE, 2.0f * SphericalCoord::AZIMUTH_MAX);
}

TEST(IRSphericalBase, NewObjectAndDefaultBase) {
    const CIRSphericalBase fresh;
    EXPECT_EQ(fresh.GetImage(), nullptr);
    EXPECT_EQ(fresh.GetLength(), 0u);
    // All ones marks counts that no image has filled in yet, as opposed to the real 0 of an image
    // without level sets, tested further down.
    EXPECT_EQ(fresh.GetNumLevelSets(), ~uint64_t(0));
    EXPECT_EQ(fresh.GetNumPoints(), ~uint64_t(0));
    EXPECT_EQ(fresh.GetIRNumSamples(), ~uint64_t(0));

    const AIR3DBase* base = AIR3DBase::GetDefaultBase();
    EXPECT_EQ(base, AIR3DBase::GetDefaultBase());
    EXPECT_EQ(base->GetIRNumSamples(), 8u);
    EXPECT_EQ(base->GetOutputChannels(), 0u);
    EXPECT_EQ(base->GetNumExtendedBytes(), 0u);
    EXPECT_EQ(base->GetWorkBufferBytes(), 0u);
}

TEST(IRSphericalBase, HeadBaseParses) {
    const std::vector<uint8_t> bytes = ReadHeadBase();
    // A file that can't be opened reads as an empty vector, so the test stops here before it loads
    // anything. 56 is the size of the root chunk.
    ASSERT_GT(bytes.size(), 56u);
    BaseHolder base;
    ASSERT_EQ(Load(bytes, base), eResult_NoError);
    EXPECT_EQ(base.p->GetNumLevelSets(), 1u);
    EXPECT_EQ(base.p->GetNumPoints(), 72u);
    EXPECT_EQ(base.p->GetIRNumSamples(), 256u);
    EXPECT_EQ(base.p->GetNumExtendedBytes(), bytes.size());
    EXPECT_EQ(base.p->GetOutputChannels(), 0x3u);
    EXPECT_EQ(base.p->GetSamplingFrequency(), 48000u);
    EXPECT_NE(base.p->GetImage(), bytes.data());  // a private copy

    // A gathered copy: the object, then the image.
    const uint64_t total = sizeof(CIRSphericalBase) + base.p->GetNumExtendedBytes();
    // One block holds the object followed by its image, so its size is the sum of both.
    uint8_t* memory = static_cast<uint8_t*>(SysMem::AlignedAlloc(total, 32));
    // The cursor starts just behind the object; the copy constructor writes the image there and
    // moves the cursor to the end of the block.
    void* cursor = memory + sizeof(CIRSphericalBase);
    auto* copy = new (memory) CIRSphericalBase(*base.p, cursor);
    EXPECT_EQ(cursor, memory + total);
    EXPECT_EQ(copy->GetNumExtendedBytes(), bytes.size());
    EXPECT_EQ(copy->GetNumPoints(), 72u);
    EXPECT_EQ(std::memcmp(copy->GetImage(), bytes.data(), bytes.size()), 0);
    // Placement new needs this explicit destructor call, and it has to come before the memory is
    // freed.
    copy->~CIRSphericalBase();  // owns nothing
    SysMem::AlignedFree(memory);
}

TEST(IRSphericalBase, ImageWithoutLevelSetIsAcceptedWithZeros) {
    ImageSpec spec;
    // Leaves only the root and the channel map in the image.
    spec.rings.clear();
    const CImage im = CImage::Build(spec);
    BaseHolder base;
    ASSERT_EQ(Load(im.bytes, base), eResult_NoError);
    EXPECT_EQ(base.p->GetNumLevelSets(), 0u);
    EXPECT_EQ(base.p->GetNumPoints(), 0u);
    EXPECT_EQ(base.p->GetIRNumSamples(), 0u);
}

TEST(IRSphericalBase, EmptyLevelSets) {
    // Offset 12 of a level set holds the distance to its first point. 0 means there is none, and
    // 0x7FFFFFF0 leads far past the end of the image; both must be reported as an empty level set.
    for (uint32_t firstSub : {0u, 0x7FFFFFF0u}) {
        ImageSpec spec;
        CImage im = CImage::Build(spec);
        im.Put32(im.levelOffsets[0] + 12, firstSub);
        CLogCatcher log;
        BaseHolder base;
        EXPECT_EQ(Load(im.bytes, base), eResult_OutOfBounds) << firstSub;
        EXPECT_TRUE(log.Saw("Empty level set"));
        EXPECT_EQ(base.p, nullptr);
    }
}

TEST(IRSphericalBase, LinkPastTheEndEndsTheWalk) {
    ImageSpec spec;
    spec.rings = {{0.0f, 4}};
    CImage im = CImage::Build(spec);
    // The third point's link reaches a header that would not fit: the walk stops there.
    const size_t third = im.irOffsets[4] - 16;
    // With two responses per point, irOffsets[4] belongs to the third point, whose header lies 16
    // bytes before it. The link counts from that header, so it lands at size - 8, where 8 bytes
    // remain but a header takes 16. Points one to three are counted, the fourth is not.
    im.Put32(third + 8, uint32_t(im.bytes.size() - third - 8));
    BaseHolder base;
    ASSERT_EQ(Load(im.bytes, base), eResult_NoError);
    EXPECT_EQ(base.p->GetNumPoints(), 3u);
}

TEST(IRSphericalBase, ChannelCountMismatch) {
    ImageSpec spec;
    CImage im = CImage::Build(spec);
    // Offset 8 is the link to the next sibling, and 0 ends the chain. The point then has one
    // response while the root still says two. The log message counts points and elevations from 1.
    im.Put32(im.irOffsets[0] + 8, 0);  // the first point's first response is its last
    CLogCatcher log;
    BaseHolder base;
    EXPECT_EQ(Load(im.bytes, base), eResult_InvalidParameter);
    EXPECT_TRUE(log.Saw("Point 1 of elevation 1 has 1 channels (2 expected)"));
}

TEST(IRSphericalBase, PointIRValidateAndChannelMapping) {
    ImageSpec spec;
    spec.samples = 8;
    CImage im = CImage::Build(spec);
    {
        // A declared size of 20 + 4 × 7 bytes for 8 samples.
        CLogCatcher log;
        // A response is a 16-byte header, a 4-byte sample count and the samples, so 8 samples need
        // 52 bytes and the 48 declared here are too few.
        im.Put32(im.irOffsets[0] + 12, 20 + 4 * 7);
        // Wraps the bytes in place, so the later Put32 calls show through the same object. The
        // vector must not grow while it is in use.
        const IRSphericalBase::CPointIR ir(IRSphericalBase::CDataChunk(&im.bytes[im.irOffsets[0]]));
        EXPECT_EQ(ir.Validate(), eResult_OutOfBounds);
        EXPECT_TRUE(log.Saw("Invalid number of samples"));
        im.Put32(im.irOffsets[0] + 12, 20 + 4 * 8);
        EXPECT_EQ(ir.Validate(), eResult_NoError);
        // Zero declares no size, which is also what the builder writes, so there is nothing to
        // compare the samples with.
        im.Put32(im.irOffsets[0] + 12, 0);
        EXPECT_EQ(ir.Validate(), eResult_NoError);
    }
    BaseHolder base;
    ASSERT_EQ(Load(im.bytes, base), eResult_NoError);
    const IRSphericalBase::CChanMapTable map = base.p->GetChanMapTable();
    // Both start with values that differ from the expected ones, so the checks pass only if the
    // call writes them.
    uint64_t ir = 9;
    bool mirror = true;
    EXPECT_EQ(map.GetChannelMapping(1, ir, mirror), eResult_NoError);
    EXPECT_EQ(ir, 1u);
    EXPECT_FALSE(mirror);
    CLogCatcher log;
    EXPECT_EQ(map.GetChannelMapping(2, ir, mirror), eResult_OutOfBounds);
    EXPECT_TRUE(log.Saw("The IR base does not hold mapping information for channel 2"));
}

TEST(IRSphericalBase, MirrorFlagOfTheMap) {
    ImageSpec spec;
    // The top bit of a map entry is the mirror flag and the rest is the response index: 0x80000001
    // gives index 1, mirrored.
    spec.map = {1, 1u | 0x80000000u};
    BaseHolder base;
    // The image is a temporary that is gone after this line; the queries below work because the
    // base keeps a private copy.
    ASSERT_EQ(Load(CImage::Build(spec).bytes, base), eResult_NoError);
    uint64_t ir = 0;
    bool mirror = false;
    EXPECT_EQ(base.p->GetChanMapTable().GetChannelMapping(1, ir, mirror), eResult_NoError);
    EXPECT_EQ(ir, 1u);
    EXPECT_TRUE(mirror);
}

// Hostile images: each is refused, or accepted and then formatted and looked up silently,
// without a read outside the image (the sanitizer build checks that).
TEST(IRSphericalBase, HostileImages) {
    // alter changes the finished image, and refused tells whether the load must then fail. The
    // lambdas capture nothing, which lets them convert to a plain function pointer.
    struct Case {
        const char* name;
        void (*alter)(CImage& im, ImageSpec& spec);
        bool refused;
    };
    // The offsets and sizes refer to the default spec. A sample count of 9 instead of 8 would
    // reach 4 bytes into the next response's header, and cutting 6 bytes damages the last two
    // samples. A root whose first sub-chunk can't be reached is the one case expected to load.
    const Case cases[] = {
        {"root shorter than its header", [](CImage& im, ImageSpec&) { im.bytes.resize(40); }, true},
        {"sample count past the end",
         [](CImage& im, ImageSpec&) { im.Put32(im.irOffsets.back() + 16, 1000000); }, true},
        {"sample count past the next sibling",
         [](CImage& im, ImageSpec&) { im.Put32(im.irOffsets[0] + 16, 9); }, true},
        {"wrapping link",
         [](CImage& im, ImageSpec&) { im.Put32(im.irOffsets[0] + 8, 0xFFFFFFF0u); }, true},
        {"wrapping first sub-chunk", [](CImage& im, ImageSpec&) { im.Put32(0 + 12, 0xFFFFFFF0u); },
         false},
        {"truncated image", [](CImage& im, ImageSpec&) { im.bytes.resize(im.bytes.size() - 6); },
         true},
        {"channel map shorter than the mask",
         [](CImage& im, ImageSpec&) {
             // Three channels in the mask, while the default map has two entries.
             uint64_t mask = 0x7;
             std::memcpy(&im.bytes[40], &mask, 8);
         },
         true},
    };
    for (const Case& c : cases) {
        ImageSpec spec;
        CImage im = CImage::Build(spec);
        c.alter(im, spec);
        BaseHolder base;
        const EResult r = Load(im.bytes, base);
        EXPECT_EQ(r != eResult_NoError, c.refused) << c.name;
        if (r != eResult_NoError) {
            EXPECT_EQ(base.p, nullptr) << c.name;
        }
    }
}

}  // namespace
