// Source data of the engine's convolution filters: a plain impulse response and a direction.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace HalvionQRT2 {

// A count and float samples. With the owns-data flag the samples travel with the record in a
// gathered copy; without it the record only refers to samples that live elsewhere.
struct ImpulseResponse {
    uint64_t nNumSamples = 0;
    const float* pSamples = nullptr;
    bool bOwnsData = false;

    ImpulseResponse() = default;
    ImpulseResponse(uint64_t numSamples, const float* samples, bool ownsData)
        : nNumSamples(numSamples), pSamples(samples), bOwnsData(ownsData) {}
    // The gathered copy: owned samples are copied to the cursor, which advances past them.
    ImpulseResponse(const ImpulseResponse& source, void*& cursor);

    uint64_t GetNumExtendedBytes() const { return bOwnsData ? 4 * nNumSamples : 0; }
};
static_assert(sizeof(ImpulseResponse) == 24);

// A direction: radius, azimuth and zenith (the elevation above the horizontal plane), radians.
struct SphericalCoord {
    float fRadius = 0.0f;
    float fAzimuth = 0.0f;
    float fZenith = 0.0f;

    static constexpr float PI = std::bit_cast<float>(uint32_t(0x40490FDB));
    static constexpr float HALF_PI = std::bit_cast<float>(uint32_t(0x3FC90FDB));
    static constexpr float AZIMUTH_MIN = -PI;
    static constexpr float AZIMUTH_MAX = PI;
    static constexpr float AZIMUTH_RANGE = 2.0f * PI;
    static constexpr float ZENITH_MIN = -HALF_PI;
    static constexpr float ZENITH_MAX = HALF_PI;
};
static_assert(sizeof(SphericalCoord) == 12);

}  // namespace HalvionQRT2
