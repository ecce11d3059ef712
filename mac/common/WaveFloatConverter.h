// Converters between interleaved samples of a wave format and 32-bit floats. Each engine client
// holds one per direction, configured from the stream formats CoreAudio reports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mac/common/Result.h"
#include "mac/common/WaveFormat.h"

namespace Common {

class CWaveFloatConverter {
public:
    CWaveFloatConverter() = default;
    virtual ~CWaveFloatConverter() = default;

    // A format code 0 to 5 with at least one channel; code 11 (and the previous format kept)
    // otherwise.
    virtual EErrorHolder SetWaveFormat(const WaveBufferFormat& format);
    EErrorHolder SetWaveFormat(const WaveFormatExtensible& description);

    const WaveBufferFormat& GetWaveFormat() const { return m_format; }
    uint32_t GetChannelCount() const { return m_nChannels; }
    // Bytes one sample of the configured format takes.
    unsigned GetSampleBytes() const;

protected:
    WaveBufferFormat m_format;
    uint32_t m_nChannels = 0;
};

// Samples of the configured format to floats. A procedure converts `count` samples (frames times
// channels) and returns the position just after the last sample it read.
class CWaveToFloat : public CWaveFloatConverter {
public:
    using Procedure = const void* (*)(const void* source, size_t count, float* destination);
    using CWaveFloatConverter::SetWaveFormat;

    EErrorHolder SetWaveFormat(const WaveBufferFormat& format) override;
    const void* Convert(const void* source, size_t count, float* destination) const {
        return m_pProc(source, count, destination);
    }

private:
    Procedure m_pProc = &CopyFloats;
    static const void* CopyFloats(const void* source, size_t count, float* destination);
};

// Floats to samples of the configured format; a procedure returns the position just after the
// last sample it wrote.
class CFloatToWave : public CWaveFloatConverter {
public:
    using Procedure = void* (*)(const float* source, size_t count, void* destination);
    using CWaveFloatConverter::SetWaveFormat;

    EErrorHolder SetWaveFormat(const WaveBufferFormat& format) override;
    void* Convert(const float* source, size_t count, void* destination) const {
        return m_pProc(source, count, destination);
    }

private:
    Procedure m_pProc = &CopyFloats;
    static void* CopyFloats(const float* source, size_t count, void* destination);
};

}  // namespace Common
