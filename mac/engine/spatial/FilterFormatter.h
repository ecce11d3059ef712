// Filter formatters: they turn a filter data set's source data (an impulse response or a 3D
// base) into the frequency windows of a uniformly partitioned overlap-save convolution: the
// response cut into pieces of B samples, each zero-padded to 2B and transformed with a real FFT
// of size 2B (the packed Perm layout).
#pragma once

#include <cstddef>
#include <cstdint>

#include "mac/common/Result.h"
#include "mac/engine/core/DSPHelper.h"

namespace HalvionQRT2 {

struct FormatterPreliminarySpecs {
    const void* pRawData = nullptr;
    uint64_t nRawBytes = 0;
    uint64_t nSourceFrequency = 0;
    uint64_t nBlockFrames = 0;
    uint64_t nBlockFramesLog2 = 0;
    uint64_t nProcessingFrequency = 0;
};

struct FormatterSpecs : FormatterPreliminarySpecs {
    void** ppExternalObject = nullptr;
};

struct FormatterWorkBuffer {
    void* pData = nullptr;
    uint64_t nBytes = 0;
};

struct FormatterOperationData {
    void* pDestination = nullptr;
    uint64_t nDestinationBytes = 0;
    FormatterWorkBuffer workBuffer;
};

struct FormatterProcessingData {
    FormatterSpecs specs;
    FormatterOperationData operation;
};

enum ESourceDataType : int32_t {
    eSourceData_ImpulseResponse = 0,
    eSourceData_None = 1,
    eSourceData_IR3DBase = 2,
    // The declarations' names of the same values.
    kSourceData_Type0 = 0,
    kSourceData_Type1 = 1,
    kSourceData_Type2 = 2,
};
inline constexpr uint32_t kSourceDataTypes = 3;

enum EFormatterProperty : uint32_t {
    eFormatterProperty_SourceDataType = 0,
    eFormatterProperty_FormattedDataType = 1,
};

enum EFormattedDataType : int64_t {
    eFormattedData_FreqWindows = 1,
    eFormattedData_FreqWin3DBase = 2,
};

class AFilterFormatter {
public:
    virtual ~AFilterFormatter() = default;
    virtual EErrorHolder Format(const FormatterProcessingData& data) const;
    virtual EErrorHolder InitAllocExternalBuffer(const FormatterPreliminarySpecs& specs,
                                                 const void* current, void*& out) const;
    virtual void FreeExternalBuffer(void* object) const;
    virtual bool FormattingRequired(const FormatterSpecs& specs) const;
    virtual uint64_t GetFormattedBytes(const FormatterSpecs& specs) const;
    virtual uint64_t GetWorkBufferBytes(const FormatterSpecs& specs) const;
    virtual uint64_t GetNumBlocks(const FormatterSpecs& specs) const;
    virtual uint64_t GetBlockOffset(const FormatterSpecs& specs, uint64_t k) const;
    virtual void GetDSPHelperNeeds(const FormatterSpecs& specs,
                                   DSP::CHelper::CFeatureSet& set) const;
    virtual int64_t GetProperty(EFormatterProperty property) const = 0;

    int64_t GetFormattedDataType() const {
        return GetProperty(eFormatterProperty_FormattedDataType);
    }

    // Null for type 1 and for any type above 2.
    static const AFilterFormatter* GetFilterFormatter(uint32_t type);
};

namespace FilterFormatters {

class CFreqWinFromIR : public AFilterFormatter {
public:
    EErrorHolder Format(const FormatterProcessingData& data) const override;
    bool FormattingRequired(const FormatterSpecs&) const override { return true; }
    uint64_t GetFormattedBytes(const FormatterSpecs& specs) const override;
    uint64_t GetWorkBufferBytes(const FormatterSpecs& specs) const override;
    uint64_t GetNumBlocks(const FormatterSpecs& specs) const override;
    uint64_t GetBlockOffset(const FormatterSpecs& specs, uint64_t k) const override;
    int64_t GetProperty(EFormatterProperty property) const override;
};

class CFreqWin3DBaseFromIR3DBase : public AFilterFormatter {
public:
    EErrorHolder Format(const FormatterProcessingData& data) const override;
    EErrorHolder InitAllocExternalBuffer(const FormatterPreliminarySpecs& specs,
                                         const void* current, void*& out) const override;
    void FreeExternalBuffer(void* object) const override;
    bool FormattingRequired(const FormatterSpecs&) const override { return true; }
    uint64_t GetFormattedBytes(const FormatterSpecs& specs) const override;
    uint64_t GetWorkBufferBytes(const FormatterSpecs& specs) const override;
    uint64_t GetNumBlocks(const FormatterSpecs& specs) const override;
    uint64_t GetBlockOffset(const FormatterSpecs& specs, uint64_t k) const override;
    int64_t GetProperty(EFormatterProperty property) const override;
};

}  // namespace FilterFormatters

// Windows of one response: the FFT set-up at `fft` (spec, then its work area), the resampled
// response (when the rates differ) at `resampled`.
namespace FreqWindows {

// Bytes of the FFT set-up of order log2(2B) (spec + max(spec buffer, work)); 0 for B outside
// 1 to 2^19 or not a power of two.
uint64_t GetFFTBytes(uint64_t blockFrames);
// ⌊n × to / from⌋, 0 when from is 0, saturating.
uint64_t ResampledCount(uint64_t n, uint64_t from, uint64_t to);
// K = (2 × samples + 2B − 1) / 2B.
uint64_t NumBlocks(uint64_t samples, uint64_t blockFrames);
uint64_t RoundUp32(uint64_t bytes);

class CMaker {
public:
    // `fft` must hold GetFFTBytes(B); `resampled` 4 × ResampledCount(n) floats for the longest
    // response when the rates differ.
    EErrorHolder Init(uint64_t blockFrames, uint64_t sourceRate, uint64_t processingRate, void* fft,
                      float* resampled);
    // Windows 0 … K − 1 of 2B floats each, window k at destination + k × stride floats.
    EErrorHolder Format(const float* samples, uint64_t n, float* destination, uint64_t blocks,
                        uint64_t stride) const;

private:
    uint64_t m_nBlock = 0;
    uint64_t m_nSourceRate = 0;
    uint64_t m_nProcessingRate = 0;
    const void* m_pSpec = nullptr;
    uint8_t* m_pWork = nullptr;
    float* m_pResampled = nullptr;
};

}  // namespace FreqWindows

}  // namespace HalvionQRT2
