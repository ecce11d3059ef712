/*
 * Turns impulse responses into frequency-domain windows ready for block convolution. A caller gets
 * a formatter for its source type from GetFilterFormatter, asks it for the sizes, provides the
 * destination and work memory and then calls Format. For a single response CFreqWinFromIR does the
 * work through CMaker, which resamples if the rates differ, cuts the samples into blocks and
 * transforms each one. For a 3D base the formatter only forwards to an object that
 * InitAllocExternalBuffer creates and that later calls reach through specs.ppExternalObject. Size
 * calculations saturate instead of wrapping.
 */
#include <new>

#include "mac/common/Log.h"
#include "mac/common/SysMem.h"
#include "mac/engine/primitives/SignalPrimitives.h"
#include "mac/engine/spatial/FilterFormatter.h"
#include "mac/engine/spatial/FreqWin3DBase.h"
#include "mac/engine/spatial/ImpulseResponse.h"

#include <ipp.h>

namespace HalvionQRT2 {

// Formatting fails unless a derived class overrides it, while the other defaults describe data
// that is used as it is: no formatting required, size unchanged, no work memory.
EErrorHolder AFilterFormatter::Format(const FormatterProcessingData&) const {
    return Common::NewError("Format", eResult_InvalidOperation, nullptr);
}

EErrorHolder AFilterFormatter::InitAllocExternalBuffer(const FormatterPreliminarySpecs&,
                                                       const void*, void*&) const {
    return eResult_NoError;
}

void AFilterFormatter::FreeExternalBuffer(void*) const {}
bool AFilterFormatter::FormattingRequired(const FormatterSpecs&) const {
    return false;
}
uint64_t AFilterFormatter::GetFormattedBytes(const FormatterSpecs& specs) const {
    return specs.nRawBytes;
}
uint64_t AFilterFormatter::GetWorkBufferBytes(const FormatterSpecs&) const {
    return 0;
}
uint64_t AFilterFormatter::GetNumBlocks(const FormatterSpecs&) const {
    return 0;
}
uint64_t AFilterFormatter::GetBlockOffset(const FormatterSpecs&, uint64_t) const {
    return 0;
}
void AFilterFormatter::GetDSPHelperNeeds(const FormatterSpecs&, DSP::CHelper::CFeatureSet&) const {}
// -1 stands for a property the formatter doesn't know; the derived classes fall back to it.
int64_t AFilterFormatter::GetProperty(EFormatterProperty) const {
    return -1;
}

// Returns a shared static object the caller must not delete, or null: for type 1, which has no
// formatter, and for any type outside the table.
const AFilterFormatter* AFilterFormatter::GetFilterFormatter(uint32_t type) {
    static const FilterFormatters::CFreqWinFromIR s_fromIR;
    static const FilterFormatters::CFreqWin3DBaseFromIR3DBase s_from3D;
    static const AFilterFormatter* const s_table[kSourceDataTypes] = {&s_fromIR, nullptr,
                                                                      &s_from3D};
    return type < kSourceDataTypes ? s_table[type] : nullptr;
}

namespace FreqWindows {

namespace {
// Puts the 1/N factor into the inverse transform and leaves the forward one unscaled. The size
// query and the set-up must use the same flag.
constexpr int kFFTFlag = IPP_FFT_DIV_INV_BY_N;
// The transform covers twice the block, so this limit means 2^20 points.
constexpr uint64_t kMaxBlockFrames = uint64_t(1) << 19;

// The order of a transform of 2 * blockFrames points: 256 frames give 9, since 2^9 = 512. Callers
// check ValidBlock first, which keeps the shift in range.
int OrderOf(uint64_t blockFrames) {
    int order = 1;
    while ((uint64_t(1) << (order - 1)) < blockFrames) {
        ++order;
    }
    return order;
}

// The last test holds only for powers of two: 256 & 255 is 0, while 384 & 383 is 256.
bool ValidBlock(uint64_t blockFrames) {
    return blockFrames != 0 && blockFrames <= kMaxBlockFrames &&
           (blockFrames & (blockFrames - 1)) == 0;
}
}  // namespace

// 33 becomes 64. Near the top of the range, adding 31 would wrap to a tiny size, so the largest
// multiple of 32 is returned instead.
uint64_t RoundUp32(uint64_t bytes) {
    return bytes > ~uint64_t(0) - 31 ? ~uint64_t(0) & ~uint64_t(31) : (bytes + 31) & ~uint64_t(31);
}

// The size of the memory CMaker::Init needs, or 0 for a block length it can't handle;
// CFreqWinFromIR::Format uses that 0 to refuse.
uint64_t GetFFTBytes(uint64_t blockFrames) {
    if (!ValidBlock(blockFrames)) {
        return 0;
    }
    int spec = 0, specBuffer = 0, work = 0;
    if (ippsFFTGetSize_R_32f(OrderOf(blockFrames), kFFTFlag, ippAlgHintAccurate, &spec, &specBuffer,
                             &work) != ippStsNoErr) {
        return 0;
    }
    // The set-up buffer is needed only during initialisation and the work buffer only afterwards,
    // so both share the space behind the spec, as large as the larger one.
    return uint64_t(spec) + uint64_t(specBuffer > work ? specBuffer : work);
}

// n * to / from, rounded down: 480 samples from 48000 to 44100 Hz become 441. The 128-bit product
// can't overflow, and a result too large for 64 bits is capped.
uint64_t ResampledCount(uint64_t n, uint64_t from, uint64_t to) {
    if (from == 0) {
        return 0;
    }
    const unsigned __int128 product = (unsigned __int128)n * to / from;
    return product > ~uint64_t(0) ? ~uint64_t(0) : uint64_t(product);
}

uint64_t NumBlocks(uint64_t samples, uint64_t blockFrames) {
    if (blockFrames == 0) {
        return 0;
    }
    const unsigned __int128 twoB = (unsigned __int128)blockFrames * 2;
    // Samples divided by block length, rounded up, with both sides doubled: 1000 samples in blocks
    // of 256 give (2000 + 511) / 512 = 4. No samples give 0 blocks.
    return uint64_t(((unsigned __int128)samples * 2 + twoB - 1) / twoB);
}

// The maker owns no memory: its spec and work pointers lie inside fft, which needs GetFFTBytes
// bytes and must outlive every Format call. The resampled buffer is required only when the rates
// differ. Members are set only after every step has succeeded.
EErrorHolder CMaker::Init(uint64_t blockFrames, uint64_t sourceRate, uint64_t processingRate,
                          void* fft, float* resampled) {
    if (!ValidBlock(blockFrames) || fft == nullptr || sourceRate == 0 || processingRate == 0 ||
        (sourceRate != processingRate && resampled == nullptr)) {
        return Common::NewError("FormatInit", eResult_InvalidParameter,
                                "Invalid formatting set-up");
    }
    int spec = 0, specBuffer = 0, work = 0;
    const int order = OrderOf(blockFrames);
    ippsFFTGetSize_R_32f(order, kFFTFlag, ippAlgHintAccurate, &spec, &specBuffer, &work);
    uint8_t* memory = static_cast<uint8_t*>(fft);
    IppsFFTSpec_R_32f* fftSpec = nullptr;
    if (ippsFFTInit_R_32f(&fftSpec, order, kFFTFlag, ippAlgHintAccurate, memory, memory + spec) !=
        ippStsNoErr) {
        return Common::NewError("FormatInit", eResult_ThirdPartyError, "FFT set-up failed");
    }
    m_nBlock = blockFrames;
    m_nSourceRate = sourceRate;
    m_nProcessingRate = processingRate;
    m_pSpec = fftSpec;
    m_pWork = memory + spec;
    m_pResampled = resampled;
    return eResult_NoError;
}

// Writes one window of 2 * m_nBlock floats per block; stride, counted in floats, must be at least
// that. Although the method is const, it writes to m_pWork and m_pResampled, so two calls on the
// same memory must not overlap in time.
EErrorHolder CMaker::Format(const float* samples, uint64_t n, float* destination, uint64_t blocks,
                            uint64_t stride) const {
    const float* source = samples;
    if (m_nSourceRate != m_nProcessingRate) {
        // The same formula that sized the work buffer, so m_pResampled has room for exactly this
        // many floats.
        const uint64_t count = ResampledCount(n, m_nSourceRate, m_nProcessingRate);
        SignalPrimitives::ResamplingData data{samples,      n,     m_nSourceRate,
                                              m_pResampled, count, m_nProcessingRate};
        if (EErrorHolder e = SignalPrimitives::Resample(data)) {
            return e;
        }
        source = m_pResampled;
        // From here on n counts samples at the processing rate.
        n = count;
    }
    const uint64_t twoB = 2 * m_nBlock;
    const auto* spec = static_cast<const IppsFFTSpec_R_32f*>(m_pSpec);
    for (uint64_t k = 0; k < blocks; ++k) {
        float* window = destination + k * stride;
        const uint64_t start = k * m_nBlock;
        // With 1000 samples and blocks of 256, block 3 starts at 768 and takes the remaining 232.
        // A block past the end takes none and becomes all zeros.
        const uint64_t take = start >= n ? 0 : (n - start < m_nBlock ? n - start : m_nBlock);
        if (take != 0) {
            SysMem::Copy(window, source + start, take * sizeof(float));
        }
        // At least half of the window stays zero. Multiplying spectra is circular convolution, and
        // this room keeps a block's tail from wrapping round onto its start.
        SysMem::Zero(window + take, (twoB - take) * sizeof(float));
        SignalPrimitives::Intel::FIRScale_I(window, twoB);
        // In place: the Perm layout packs the spectrum of 2B real samples into 2B floats, with the
        // real part of the highest bin at index 1.
        ippsFFTFwd_RToPerm_32f_I(window, spec, m_pWork);
    }
    return eResult_NoError;
}

}  // namespace FreqWindows

namespace FilterFormatters {

namespace {

// Null when the raw data is missing or too small to hold an ImpulseResponse; the size methods then
// report 0 and Format refuses.
const ImpulseResponse* SourceIR(const FormatterPreliminarySpecs& specs) {
    if (specs.pRawData == nullptr || specs.nRawBytes < sizeof(ImpulseResponse)) {
        return nullptr;
    }
    return static_cast<const ImpulseResponse*>(specs.pRawData);
}

uint64_t ResampledIRCount(const FormatterPreliminarySpecs& specs) {
    const ImpulseResponse* ir = SourceIR(specs);
    return ir == nullptr ? 0
                         : FreqWindows::ResampledCount(ir->nNumSamples, specs.nSourceFrequency,
                                                       specs.nProcessingFrequency);
}

// Null either when no slot was given or when the slot is still empty.
FreqWin3DBase::AFreqWin3DBase* External(const FormatterSpecs& specs) {
    return specs.ppExternalObject == nullptr
               ? nullptr
               : static_cast<FreqWin3DBase::AFreqWin3DBase*>(*specs.ppExternalObject);
}

// Caps at the largest value: a wrapped product could look like a small size and pass the buffer
// checks in Format.
uint64_t SaturatingMul(uint64_t a, uint64_t b) {
    const unsigned __int128 p = (unsigned __int128)a * b;
    return p > ~uint64_t(0) ? ~uint64_t(0) : uint64_t(p);
}

}  // namespace

uint64_t CFreqWinFromIR::GetNumBlocks(const FormatterSpecs& specs) const {
    return FreqWindows::NumBlocks(ResampledIRCount(specs), specs.nBlockFrames);
}

uint64_t CFreqWinFromIR::GetFormattedBytes(const FormatterSpecs& specs) const {
    // Each block takes 2 * nBlockFrames floats of 4 bytes, hence the 8: four blocks of 256 frames
    // need 8192 bytes.
    return SaturatingMul(SaturatingMul(8, GetNumBlocks(specs)), specs.nBlockFrames);
}

uint64_t CFreqWinFromIR::GetBlockOffset(const FormatterSpecs& specs, uint64_t k) const {
    // Must match the stride of 2 * nBlockFrames floats that Format passes to the maker.
    return SaturatingMul(SaturatingMul(8, k), specs.nBlockFrames);
}

// Room for the transform and, only if the rates differ, for the resampled response in front of it.
// Format splits the memory in the same way, so the two must change together.
uint64_t CFreqWinFromIR::GetWorkBufferBytes(const FormatterSpecs& specs) const {
    uint64_t bytes = FreqWindows::GetFFTBytes(specs.nBlockFrames);
    if (specs.nSourceFrequency != specs.nProcessingFrequency) {
        const uint64_t resampled =
            FreqWindows::RoundUp32(SaturatingMul(ResampledIRCount(specs), 4));
        bytes = resampled > ~uint64_t(0) - bytes ? ~uint64_t(0) : bytes + resampled;
    }
    return bytes;
}

int64_t CFreqWinFromIR::GetProperty(EFormatterProperty property) const {
    switch (property) {
        case eFormatterProperty_SourceDataType:
            return eSourceData_ImpulseResponse;
        case eFormatterProperty_FormattedDataType:
            return eFormattedData_FreqWindows;
    }
    return AFilterFormatter::GetProperty(property);
}

EErrorHolder CFreqWinFromIR::Format(const FormatterProcessingData& data) const {
    const FormatterSpecs& specs = data.specs;
    const ImpulseResponse* ir = SourceIR(specs);
    const uint64_t blocks = GetNumBlocks(specs);
    const uint64_t bytes = GetFormattedBytes(specs);
    const uint64_t work = GetWorkBufferBytes(specs);
    // A response without samples may have a null pointer. Sizes are compared with what the size
    // methods return now, so buffers measured for other specs are refused if they are too small.
    if (ir == nullptr || (ir->pSamples == nullptr && ir->nNumSamples != 0) ||
        data.operation.pDestination == nullptr || data.operation.nDestinationBytes < bytes ||
        data.operation.workBuffer.pData == nullptr || data.operation.workBuffer.nBytes < work ||
        FreqWindows::GetFFTBytes(specs.nBlockFrames) == 0) {
        return Common::NewError("Format", eResult_InvalidParameter, "Invalid formatting data");
    }
    uint8_t* memory = static_cast<uint8_t*>(data.operation.workBuffer.pData);
    float* resampled = nullptr;
    if (specs.nSourceFrequency != specs.nProcessingFrequency) {
        resampled = reinterpret_cast<float*>(memory);
        // Rounding to 32 bytes gives the transform memory the same 32-byte alignment as the start
        // of the work buffer.
        memory += FreqWindows::RoundUp32(4 * ResampledIRCount(specs));
    }
    FreqWindows::CMaker maker;
    if (EErrorHolder e = maker.Init(specs.nBlockFrames, specs.nSourceFrequency,
                                    specs.nProcessingFrequency, memory, resampled)) {
        return e;
    }
    return maker.Format(ir->pSamples, ir->nNumSamples,
                        static_cast<float*>(data.operation.pDestination), blocks,
                        2 * specs.nBlockFrames);
}

EErrorHolder CFreqWin3DBaseFromIR3DBase::InitAllocExternalBuffer(
    const FormatterPreliminarySpecs& specs, const void* current, void*& out) const {
    const auto* existing = static_cast<const FreqWin3DBase::AFreqWin3DBase*>(current);
    // The current object still fits, so it is kept: success with out left untouched tells the
    // caller that nothing new was made.
    if (existing != nullptr && existing->Handles(specs)) {
        return eResult_NoError;
    }
    if (specs.pRawData == nullptr || specs.nRawBytes < sizeof(void*)) {
        return Common::NewError("InitAllocExternalBuffer", eResult_InvalidParameter,
                                "No 3D impulse response base");
    }
    FreqWin3DBase::AFreqWin3DBase* created = nullptr;
    if (EErrorHolder e =
            static_cast<const AIR3DBase*>(specs.pRawData)->CreateFreqWinBase(specs, created)) {
        return e;
    }
    // Set only once creation has succeeded. The new object belongs to the caller, who gives it
    // back through FreeExternalBuffer.
    out = created;
    return eResult_NoError;
}

void CFreqWin3DBaseFromIR3DBase::FreeExternalBuffer(void* object) const {
    delete static_cast<FreqWin3DBase::AFreqWin3DBase*>(object);
}

// Needs the object from InitAllocExternalBuffer to be in specs.ppExternalObject already. The
// object does the formatting and receives only the operation's buffers, not the specs.
EErrorHolder CFreqWin3DBaseFromIR3DBase::Format(const FormatterProcessingData& data) const {
    FreqWin3DBase::AFreqWin3DBase* base = External(data.specs);
    if (base == nullptr) {
        return Common::NewError("Format", eResult_InvalidOperation, "No frequency-window 3D base");
    }
    return base->Format(data.operation);
}

// Without an external object this and the other size queries answer 0, so sizes should be asked
// for only after the object exists.
uint64_t CFreqWin3DBaseFromIR3DBase::GetFormattedBytes(const FormatterSpecs& specs) const {
    const FreqWin3DBase::AFreqWin3DBase* base = External(specs);
    return base == nullptr ? 0 : base->GetFormattedBytes();
}

uint64_t CFreqWin3DBaseFromIR3DBase::GetWorkBufferBytes(const FormatterSpecs& specs) const {
    const FreqWin3DBase::AFreqWin3DBase* base = External(specs);
    return base == nullptr ? 0 : base->GetWorkBufferBytes();
}

uint64_t CFreqWin3DBaseFromIR3DBase::GetNumBlocks(const FormatterSpecs& specs) const {
    const FreqWin3DBase::AFreqWin3DBase* base = External(specs);
    return base == nullptr ? 0 : base->GetNumBlocks();
}

uint64_t CFreqWin3DBaseFromIR3DBase::GetBlockOffset(const FormatterSpecs& specs, uint64_t k) const {
    const FreqWin3DBase::AFreqWin3DBase* base = External(specs);
    return base == nullptr ? 0 : base->GetBlockOffset(k);
}

int64_t CFreqWin3DBaseFromIR3DBase::GetProperty(EFormatterProperty property) const {
    switch (property) {
        case eFormatterProperty_SourceDataType:
        case eFormatterProperty_FormattedDataType:
            return eSourceData_IR3DBase;
    }
    return AFilterFormatter::GetProperty(property);
}

}  // namespace FilterFormatters

}  // namespace HalvionQRT2
