// Vector conversions between interleaved PCM samples and 32-bit floats (full scale 1.0), over
// the signal primitives' sample conversions. To float: 8-bit (s - 128) / 128, 16-bit s * 2^-15,
// 24-bit s * 2^-23, 32-bit s * 2^-31. From float: round(x * 2^(bits - 1)) saturated to the
// type, halves away from zero, except 24 bits (to nearest, halves to even); 8-bit goes through
// -128..127 and then + 128.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Common {

// A packed little-endian 24-bit sample.
struct int24_t {
    uint8_t bytes[3];
};
static_assert(sizeof(int24_t) == 3, "int24_t is packed");

namespace VectorOps {

void Copy(const float* source, size_t n, float* destination);

void ToFloat(const uint8_t* source, size_t n, float* destination);
void ToFloat(const int16_t* source, size_t n, float* destination);
void ToFloat(const int24_t* source, size_t n, float* destination);
void ToFloat(const int32_t* source, size_t n, float* destination);

void FromFloat(const float* source, size_t n, uint8_t* destination);
void FromFloat(const float* source, size_t n, int16_t* destination);
void FromFloat(const float* source, size_t n, int24_t* destination);
void FromFloat(const float* source, size_t n, int32_t* destination);

}  // namespace VectorOps
}  // namespace Common
