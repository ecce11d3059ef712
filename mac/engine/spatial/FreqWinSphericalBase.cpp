/*
 * Turns a spherical 3D base into frequency windows and tells which of them to mix for a direction.
 * Create runs Initialize, which checks the base against the specs and builds the level table; the
 * size queries, Format and the searches rely on what it stores. Format writes the windows in image
 * order, block after block. Get3DPointFreqWin goes through FindLevelSets, FindPoints and
 * GenerateWindowLCs, whose offsets assume exactly that layout, so both sides must change together.
 * The empty base answers the same calls with no windows.
 */
#include <bit>
#include <cmath>
#include <new>

#include "mac/common/Log.h"
#include "mac/common/SysMem.h"
#include "mac/engine/spatial/FreqWin3DBase.h"

namespace HalvionQRT2::FreqWin3DBase {

namespace {

using namespace IRSphericalBase;

// Saturates instead of wrapping, so a size beyond 64 bits shows up as the largest value and does
// not pass for a small one in a size check.
uint64_t MulSat(uint64_t a, uint64_t b) {
    const unsigned __int128 p = (unsigned __int128)a * b;
    return p > ~uint64_t(0) ? ~uint64_t(0) : uint64_t(p);
}

}  // namespace

const float CFreqWinSphericalBase::ANGLE_EPSILON = SphericalCoord::AZIMUTH_RANGE / 10000.0f;

CPointWindowLC* CPointWindowLC::Init(void* memory, uint64_t capacity) {
    auto* lc = new (memory) CPointWindowLC();
    lc->m_nCapacity = capacity;
    lc->m_nCount = 0;
    return lc;
}

uint64_t AFreqWin3DBase::GetNumResampledSamples() const {
    const uint64_t n = GetBase() == nullptr ? 0 : GetBase()->GetIRNumSamples();
    return FreqWindows::ResampledCount(n, m_specs.nSourceFrequency, m_specs.nProcessingFrequency);
}

// Rounds up to whole blocks: 480 samples going from 48000 to 44100 become 441, and with B = 256
// that gives (882 + 511) / 512 = 2.
uint64_t AFreqWin3DBase::GetNumBlocks() const {
    return FreqWindows::NumBlocks(GetNumResampledSamples(), m_specs.nBlockFrames);
}

// ---- the empty base ----

bool CFreqWin3DEmptyBase::Handles(const FormatterPreliminarySpecs& specs) const {
    return specs.nProcessingFrequency == m_specs.nProcessingFrequency &&
           specs.nBlockFrames == m_specs.nBlockFrames && specs.nRawBytes == m_specs.nRawBytes &&
           specs.pRawData == m_specs.pRawData && specs.nSourceFrequency == m_specs.nSourceFrequency;
}

// There is no response to measure, so a length of 8 samples is assumed: at equal rates and B =
// 256, (16 + 511) / 512 = 1 block.
uint64_t CFreqWin3DEmptyBase::GetNumBlocks() const {
    return FreqWindows::NumBlocks(
        FreqWindows::ResampledCount(8, m_specs.nSourceFrequency, m_specs.nProcessingFrequency),
        m_specs.nBlockFrames);
}

void CFreqWin3DEmptyBase::Get3DPointFreqWin(const SphericalCoord&, uint64_t numOutputs,
                                            const uint64_t*,
                                            CPointWindowLC* const* windowLCs) const {
    for (uint64_t o = 0; o < numOutputs; ++o) {
        if (windowLCs[o] != nullptr) {
            windowLCs[o]->SetCount(0);
        }
    }
}

void CFreqWin3DEmptyBase::GetOutputMapping(const uint64_t*, uint64_t numOutputs,
                                           uint64_t* outputMapping) const {
    for (uint64_t o = 0; o < numOutputs; ++o) {
        outputMapping[o] = 0;
    }
}

// ---- the spherical base ----

CFreqWinSphericalBase::CFreqWinSphericalBase(const FormatterPreliminarySpecs& specs)
    : AFreqWin3DBase(specs) {}

CFreqWinSphericalBase::~CFreqWinSphericalBase() {
    SysMem::Free(m_pLevelSets);
}

EErrorHolder CFreqWinSphericalBase::Create(const FormatterPreliminarySpecs& specs,
                                           AFreqWin3DBase*& out) {
    auto* base = new (std::nothrow) CFreqWinSphericalBase(specs);
    if (base == nullptr) {
        return Common::NewError("Create", eResult_OutOfMemory, nullptr);
    }
    if (EErrorHolder e = base->Initialize()) {
        delete base;
        return e;
    }
    out = base;
    return eResult_NoError;
}

bool CFreqWinSphericalBase::Handles(const FormatterPreliminarySpecs& specs) const {
    return specs.nProcessingFrequency == m_specs.nProcessingFrequency &&
           specs.nBlockFrames == m_specs.nBlockFrames && specs.pRawData == m_specs.pRawData;
}

EErrorHolder CFreqWinSphericalBase::Initialize() {
    const CIRSphericalBase* base = GetSpherical();
    // GetFFTBytes answers 0 for a block size that is out of range or not a power of two, so this
    // test also validates nBlockFrames.
    if (base == nullptr || base->GetImage() == nullptr ||
        FreqWindows::GetFFTBytes(m_specs.nBlockFrames) == 0) {
        return Common::NewError("Initialize", eResult_InvalidParameter, "No valid IR base");
    }
    if (base->GetSamplingFrequency() != m_specs.nSourceFrequency) {
        return Common::NewError(
            "Initialize", eResult_InvalidParameter,
            "Impulse response audio frequency is not consistent with the QRT declarator");
    }
    const CChanMapTable map = base->GetChanMapTable();
    if (!map.IsValid()) {
        return Common::NewError("Initialize", eResult_InvalidParameter,
                                "The IR base does not have a valid channel mapping table");
    }
    const uint64_t channels = base->GetChannelsPerPoint();
    const uint64_t outputs = uint64_t(std::popcount(base->GetOutputChannels()));
    // Format packs E windows per point but spaces the blocks for M per point. E ≤ M keeps the
    // windows of one block from running into the next.
    if (channels > outputs) {
        return Common::NewError("Initialize", eResult_InvalidParameter,
                                "The IR base holds %u channels per point for %u output channels",
                                unsigned(channels), unsigned(outputs));
    }
    // Checked once here so that the look-up can use the mapped channel without a range test; a
    // channel of E or above would address the next point's windows.
    for (uint64_t k = 0; k < outputs; ++k) {
        uint64_t ir = 0;
        bool mirror = false;
        if (map.GetChannelMapping(k, ir, mirror) || ir >= channels) {
            return Common::NewError(
                "Initialize", eResult_InvalidParameter,
                "The channel mapping of output %u is not a channel of the IR base", unsigned(k));
        }
    }

    // The level-set table in image order, then sorted by elevation (stable).
    const uint64_t count = base->GetNumLevelSets();
    LevelSet* table = nullptr;
    // Without level sets the table stays null, and FindLevelSets then returns 0 entries.
    if (count != 0) {
        table = static_cast<LevelSet*>(SysMem::Alloc(MulSat(count, sizeof(LevelSet))));
        if (table == nullptr) {
            return Common::NewError("Initialize", eResult_OutOfMemory, nullptr);
        }
        uint64_t remaining = 0;
        CDataChunk level = base->GetFirstLevelSet(remaining);
        uint64_t first = 0;
        uint64_t i = 0;
        while (level.IsValid() && i < count) {
            uint64_t pointRemaining = remaining;
            uint64_t n = 0;
            for (CDataChunk p = level.GetFirstSubChunk(pointRemaining); p.IsValid();
                 p = p.GetNextChunk(pointRemaining)) {
                ++n;
            }
            // nFirst is the running number of points: rings of 1, 8 and 12 points get 0, 1 and 9.
            // A ring without points divides by 1 to keep the step finite.
            table[i] = LevelSet{ReadF32(level.GetPtr() + 16), n,
                                SphericalCoord::AZIMUTH_RANGE / float(n == 0 ? 1 : n), first};
            first += n;
            ++i;
            level = level.GetNextChunk(remaining);
        }
        for (uint64_t pass = 1; pass < count; ++pass) {
            for (uint64_t j = 0; j + pass < count; ++j) {
                // The strict comparison leaves equal elevations in image order. Whole entries are
                // swapped, so nFirst stays with its ring.
                if (table[j + 1].fElevation < table[j].fElevation) {
                    const LevelSet t = table[j];
                    table[j] = table[j + 1];
                    table[j + 1] = t;
                }
            }
        }
    }
    // No member has changed up to here, so a failed call leaves the earlier state intact; the old
    // table is freed only once the new one is complete.
    SysMem::Free(m_pLevelSets);
    m_pLevelSets = table;
    m_nLevelSets = count;
    m_chanMap = map;
    m_nStride = channels * m_specs.nBlockFrames * 2;
    m_nOutputs = outputs;
    return eResult_NoError;
}

uint64_t CFreqWinSphericalBase::GetFormattedBytes() const {
    const CIRSphericalBase* base = GetSpherical();
    // The 8 is the size of two floats, for the 2B floats of a window. 100 points, 2 outputs, B =
    // 256 and 3 blocks take 1,228,800 bytes.
    return MulSat(MulSat(MulSat(MulSat(8, base->GetNumPoints()), m_nOutputs), m_specs.nBlockFrames),
                  GetNumBlocks());
}

uint64_t CFreqWinSphericalBase::GetBlockOffset(uint64_t k) const {
    // Must match blockStride in Format, which counts floats where this counts bytes. With 100
    // points, 2 outputs and B = 256, block 1 starts at byte 409,600, which is float 102,400.
    return MulSat(MulSat(MulSat(MulSat(8, k), GetSpherical()->GetNumPoints()), m_nOutputs),
                  m_specs.nBlockFrames);
}

uint64_t CFreqWinSphericalBase::GetWorkBufferBytes() const {
    const uint64_t fft = FreqWindows::GetFFTBytes(m_specs.nBlockFrames);
    if (m_specs.nSourceFrequency == m_specs.nProcessingFrequency) {
        return fft;
    }
    // The resampled response follows the FFT set-up at the next multiple of 32 bytes. Format
    // places it by the same rule, so the two must agree.
    const uint64_t resampled = MulSat(4, GetNumResampledSamples());
    const uint64_t start = FreqWindows::RoundUp32(fft);
    return resampled > ~uint64_t(0) - start ? ~uint64_t(0) : start + resampled;
}

EErrorHolder CFreqWinSphericalBase::Format(const FormatterOperationData& data) const {
    const CIRSphericalBase* base = GetSpherical();
    const uint64_t bytes = GetFormattedBytes();
    const uint64_t work = GetWorkBufferBytes();
    if (data.pDestination == nullptr || data.nDestinationBytes < bytes ||
        data.workBuffer.pData == nullptr || data.workBuffer.nBytes < work) {
        return Common::NewError("Format", eResult_InvalidParameter, "Invalid formatting data");
    }
    uint8_t* memory = static_cast<uint8_t*>(data.workBuffer.pData);
    float* resampled = nullptr;
    if (m_specs.nSourceFrequency != m_specs.nProcessingFrequency) {
        resampled = reinterpret_cast<float*>(
            memory + FreqWindows::RoundUp32(FreqWindows::GetFFTBytes(m_specs.nBlockFrames)));
    }
    FreqWindows::CMaker maker;
    if (EErrorHolder e = maker.Init(m_specs.nBlockFrames, m_specs.nSourceFrequency,
                                    m_specs.nProcessingFrequency, memory, resampled)) {
        return e;
    }
    const uint64_t blocks = GetNumBlocks();
    const uint64_t twoB = 2 * m_specs.nBlockFrames;
    // Window k of response g lands at g × 2B + k × blockStride, so all the responses of one block
    // lie together.
    const uint64_t blockStride = base->GetNumPoints() * m_nOutputs * twoB;
    float* destination = static_cast<float*>(data.pDestination);
    uint64_t g = 0;
    uint64_t remaining = 0;
    for (CDataChunk level = base->GetFirstLevelSet(remaining); level.IsValid();
         level = level.GetNextChunk(remaining)) {
        uint64_t pointRemaining = remaining;
        for (CDataChunk point = level.GetFirstSubChunk(pointRemaining); point.IsValid();
             point = point.GetNextChunk(pointRemaining)) {
            uint64_t irRemaining = pointRemaining;
            for (CDataChunk ir = point.GetFirstSubChunk(irRemaining); ir.IsValid();
                 ir = ir.GetNextChunk(irRemaining)) {
                const CPointIR response(ir);
                if (EErrorHolder e = maker.Format(response.GetSamples(), response.GetNumSamples(),
                                                  destination + g * twoB, blocks, blockStride)) {
                    return e;
                }
                // Numbers the responses across the whole image. With E responses in each point,
                // channel c of point p gets p × E + c, which is what GenerateWindowLCs computes
                // through m_nStride.
                ++g;
            }
        }
    }
    return eResult_NoError;
}

uint64_t CFreqWinSphericalBase::FindLevelSets(float z, LevelSetSearchEntry* entries) const {
    const uint64_t last = m_nLevelSets - 1;
    if (m_nLevelSets == 0) {
        return 0;
    }
    // Written as a negation so that a NaN also ends here. Directions below the lowest ring take
    // that ring alone; nothing is extrapolated.
    if (!(z > m_pLevelSets[0].fElevation)) {
        entries[0] = {0, 1.0f};
        return 1;
    }
    if (z >= m_pLevelSets[last].fElevation) {
        entries[0] = {last, 1.0f};
        return 1;
    }
    // Ends with ring i − 1 strictly below z and ring i at or above it; the two range tests above
    // ensure that such a pair exists.
    uint64_t i = 1;
    while (i < last && z > m_pLevelSets[i].fElevation) {
        ++i;
    }
    const float zi = m_pLevelSets[i].fElevation;
    if (z == zi) {
        entries[0] = {i, 1.0f};
        return 1;
    }
    // The divisor is above 0 even if some rings share an elevation, because z lies strictly
    // between these two. The nearer ring weighs more: z = 0.2 between 0 and 0.5 gives 0.3 / 0.5 =
    // 0.6 to the lower and 0.4 to the upper.
    const float w = (zi - z) / (zi - m_pLevelSets[i - 1].fElevation);
    entries[0] = {i - 1, w};
    entries[1] = {i, 1.0f - w};
    return 2;
}

uint64_t CFreqWinSphericalBase::FindPoints(float a, const LevelSetSearchEntry& level,
                                           PointSearchEntry* entries) const {
    const LevelSet& ring = m_pLevelSets[level.nLevel];
    const uint64_t n = ring.nPoints;
    if (!std::isfinite(a)) {
        a = 0.0f;
    }
    if (a < 0.0f) {
        a += SphericalCoord::AZIMUTH_RANGE;
    }
    const float x = a / ring.fStep;
    const double rounded = std::floor(double(x) + 0.5);
    // Directions are clamped to ±π before they get here; the bound keeps any float in range.
    const uint64_t j = rounded <= 0.0 ? 0 : (rounded >= 1e12 ? uint64_t(1e12) : uint64_t(rounded));
    const float f = x - float(rounded);
    // The modulo closes the ring: on 8 points x = 7.7 rounds to 8 with f = −0.3, and the nearest
    // point is 0 again.
    const uint64_t index = j % n;
    // On 8 points 3 becomes 5; the modulo keeps 0 at 0 instead of sending it to 8.
    const auto mirrored = [n](uint64_t i) { return (n - i) % n; };
    if (std::fabs(f) < ANGLE_EPSILON || n < 2) {
        entries[0] = {level, a, index, mirrored(index), 1.0f};
        return 1;
    }
    entries[0] = {level, float(index) * ring.fStep, index, mirrored(index), 1.0f - std::fabs(f)};
    // The sign of f tells on which side of the nearest point the direction lies. For x = 7.7 on 8
    // points that is point 7, with weight 0.3 against 0.7 for point 0.
    const uint64_t other = f > 0.0f ? (index + 1) % n : (index == 0 ? n - 1 : index - 1);
    entries[1] = {level, float(other) * ring.fStep, other, mirrored(other), std::fabs(f)};
    return 2;
}

void CFreqWinSphericalBase::GenerateWindowLCs(const PointSearchEntry* points, uint64_t count,
                                              uint64_t numOutputs, const uint64_t* outputMapping,
                                              CPointWindowLC* const* windowLCs) const {
    const uint64_t twoB = 2 * m_specs.nBlockFrames;
    for (uint64_t o = 0; o < numOutputs; ++o) {
        CPointWindowLC* lc = windowLCs[o];
        if (lc == nullptr) {
            continue;
        }
        uint64_t irChannel = 0;
        bool mirror = false;
        // The marker is tested first so that it never reaches the channel map. The count must be
        // set to 0, or entries left from an earlier look-up would still be mixed.
        if (outputMapping[o] == kNoMapping || count == 0 ||
            m_chanMap.GetChannelMapping(outputMapping[o], irChannel, mirror)) {
            lc->SetCount(0);
            continue;
        }
        const uint64_t used = count < lc->GetCapacity() ? count : lc->GetCapacity();
        for (uint64_t w = 0; w < used; ++w) {
            const PointSearchEntry& p = points[w];
            const uint64_t first = m_pLevelSets[p.level.nLevel].nFirst;
            CPointWindowLC::Entry& entry = lc->GetEntry(w);
            // A level weight of 0.6 and a point weight of 0.7 give 0.42. Each pair of weights adds
            // up to 1, so the gains of a full set do too, apart from rounding.
            entry.fGain = p.level.fWeight * p.fWeight;
            // With E = 2 and B = 256 the stride is 1024 floats. Point 3 of a 12-point ring with
            // nFirst 9, channel 1, gives (9 + 3) × 1024 + 512 = 12800; mirrored it is point 9, at
            // 18944.
            entry.nOffset =
                (first + (mirror ? p.nMirrored : p.nIndex)) * m_nStride + irChannel * twoB;
        }
        lc->SetCount(used);
    }
}

void CFreqWinSphericalBase::Get3DPointFreqWin(const SphericalCoord& coord, uint64_t numOutputs,
                                              const uint64_t* outputMapping,
                                              CPointWindowLC* const* windowLCs) const {
    LevelSetSearchEntry levels[2];
    PointSearchEntry points[4];
    uint64_t count = 0;
    // Only the zenith is replaced here; FindPoints itself turns a non-finite azimuth into 0.
    const uint64_t nLevels =
        FindLevelSets(std::isnan(coord.fZenith) ? 0.0f : coord.fZenith, levels);
    for (uint64_t l = 0; l < nLevels; ++l) {
        count += FindPoints(coord.fAzimuth, levels[l], points + count);
    }
    GenerateWindowLCs(points, count, numOutputs, outputMapping, windowLCs);
}

void CFreqWinSphericalBase::GetOutputMapping(const uint64_t* streamMask, uint64_t numOutputs,
                                             uint64_t* outputMapping) const {
    // Walks the channel bits upwards. With base channels 0, 1 and 3 and a stream of 1 and 2,
    // channel 0 only advances the position and logs a warning, channel 1 maps output 0 to position
    // 1, and channel 2 gives output 1 kNoMapping. A null mask asks for the base's own channels,
    // which yields 0, 1, 2 and so on.
    uint64_t base = GetSpherical()->GetOutputChannels();
    uint64_t want = streamMask != nullptr ? *streamMask : base;
    uint64_t o = 0;
    uint64_t position = 0;
    for (uint32_t c = 0; c < 64 && want != 0 && o < numOutputs; ++c) {
        const uint64_t bit = uint64_t(1) << c;
        const bool in = (base & bit) != 0;
        base &= ~bit;
        const uint64_t irPosition = in ? position : kNoMapping;
        if (in) {
            ++position;
        }
        if (want & bit) {
            want &= ~bit;
            outputMapping[o++] = irPosition;
        } else if (in) {
            Common::Log(Common::eLogLevel_Warning, Common::kLogTag,
                        "3D cannot be rendered through channel %u in the current stream layout", c);
        }
    }
    // Outputs beyond the channels of the stream must be marked too, since the look-up reads the
    // mapping of each output that has a combination.
    for (; o < numOutputs; ++o) {
        outputMapping[o] = kNoMapping;
    }
    // Visited bits were cleared in the loop, so these are base channels above the point where it
    // stopped; channel 3 in the example.
    if (base != 0) {
        Common::Log(Common::eLogLevel_Warning, Common::kLogTag, "%u channels cannot be output",
                    unsigned(std::popcount(base)));
    }
}

}  // namespace HalvionQRT2::FreqWin3DBase
