// What an application hands the render chain, held before the graph: a sample that is not a
// number becomes silence and one beyond full scale stays at full scale. The device takes nothing
// beyond full scale anyway, and one huge sample would otherwise fill every filter's memory of the
// stream (an equaliser's, a reverb's) and ring at full scale for many blocks in the mix of every
// application on the headset.
#pragma once

#include <cstddef>

namespace QRTClient {

constexpr float kInputFullScale = 1.0f;

inline void HoldInput(float* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const float v = samples[i];
        // A NaN fails both comparisons.
        samples[i] = v >= -kInputFullScale ? (v <= kInputFullScale ? v : kInputFullScale)
                                           : (v < -kInputFullScale ? -kInputFullScale : 0.0f);
    }
}

}  // namespace QRTClient
