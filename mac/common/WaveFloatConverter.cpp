/*
 * Configures and runs conversions between wave samples and floats. The base class checks and
 * stores the format with its channel count; each derived class calls it first, then picks by
 * sample format the function that Convert will call. Until a format is set, that function is the
 * plain float copy.
 */
#include "mac/common/WaveFloatConverter.h"

#include <bit>

#include "mac/common/Log.h"
#include "mac/common/VectorOps.h"

namespace Common {

namespace {

template <typename T>
const void* ToFloatOf(const void* source, size_t count, float* destination) {
    // Typed pointer steps give the end position in bytes: 10 packed 24-bit samples move it by 30
    // bytes.
    const T* s = static_cast<const T*>(source);
    VectorOps::ToFloat(s, count, destination);
    return s + count;
}

template <typename T>
void* FromFloatOf(const float* source, size_t count, void* destination) {
    T* d = static_cast<T*>(destination);
    VectorOps::FromFloat(source, count, d);
    return d + count;
}

}  // namespace

EErrorHolder CWaveFloatConverter::SetWaveFormat(const WaveBufferFormat& format) {
    // Both checks come before the stores, so a refused format leaves the old one in place.
    if (format.sampleFormat > eWaveSample_F32 || format.channelMask == 0) {
        return NewError("SetWaveFormat", eResult_InvalidParameter, nullptr);
    }
    m_format = format;
    // Each set mask bit is one channel: 0x60F gives 6.
    m_nChannels = uint32_t(std::popcount(format.channelMask));
    return eResult_NoError;
}

EErrorHolder CWaveFloatConverter::SetWaveFormat(const WaveFormatExtensible& description) {
    WaveBufferFormat format;
    if (EErrorHolder e = format.FromWaveFormatExtensible(description)) {
        return e;
    }
    // This call is virtual, so a derived converter also picks its procedure when configured from a
    // description.
    return SetWaveFormat(format);
}

unsigned CWaveFloatConverter::GetSampleBytes() const {
    return WaveSampleBytes(m_format.sampleFormat);
}

const void* CWaveToFloat::CopyFloats(const void* source, size_t count, float* destination) {
    const float* s = static_cast<const float*>(source);
    VectorOps::Copy(s, count, destination);
    return s + count;
}

EErrorHolder CWaveToFloat::SetWaveFormat(const WaveBufferFormat& format) {
    // Leaving before the switch on an error keeps the procedure matched to the format that stays
    // stored.
    if (EErrorHolder e = CWaveFloatConverter::SetWaveFormat(format)) {
        return e;
    }
    switch (m_format.sampleFormat) {
        case eWaveSample_U8:
            m_pProc = &ToFloatOf<uint8_t>;
            break;
        case eWaveSample_S16:
            m_pProc = &ToFloatOf<int16_t>;
            break;
        case eWaveSample_S24:
            m_pProc = &ToFloatOf<int24_t>;
            break;
        case eWaveSample_S32:
        // Both 32-bit integer codes share the full-range conversion, with 2^31 as full scale.
        case eWaveSample_S32Container:
            m_pProc = &ToFloatOf<int32_t>;
            break;
        // The base class has refused codes above 5, so only 32-bit floats arrive here.
        default:
            m_pProc = &CopyFloats;
            break;
    }
    return eResult_NoError;
}

void* CFloatToWave::CopyFloats(const float* source, size_t count, void* destination) {
    float* d = static_cast<float*>(destination);
    VectorOps::Copy(source, count, d);
    return d + count;
}

EErrorHolder CFloatToWave::SetWaveFormat(const WaveBufferFormat& format) {
    if (EErrorHolder e = CWaveFloatConverter::SetWaveFormat(format)) {
        return e;
    }
    switch (m_format.sampleFormat) {
        case eWaveSample_U8:
            m_pProc = &FromFloatOf<uint8_t>;
            break;
        case eWaveSample_S16:
            m_pProc = &FromFloatOf<int16_t>;
            break;
        case eWaveSample_S24:
            m_pProc = &FromFloatOf<int24_t>;
            break;
        case eWaveSample_S32:
        case eWaveSample_S32Container:
            m_pProc = &FromFloatOf<int32_t>;
            break;
        default:
            m_pProc = &CopyFloats;
            break;
    }
    return eResult_NoError;
}

}  // namespace Common
