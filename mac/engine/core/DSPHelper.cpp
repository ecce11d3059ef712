/*
 * Builds lookup tables and FFT set-ups for a requested set of features and orders, all laid out in
 * one memory block. SetFeatureNeeds checks the set, sums the sizes, reserves scratch and table
 * memory, then fills the tables; lookups give pointers into that block. The in-place transforms
 * fetch their set-up from the same tables and share one scratch buffer, so transforms on one
 * helper must not overlap in time.
 */
#include "mac/engine/core/DSPHelper.h"

#include <ipp.h>

#include <cmath>
#include <cstring>

#include "mac/common/Log.h"

namespace HalvionQRT2::DSP {

namespace {
constexpr int kHelperFFTFlag = IPP_FFT_DIV_INV_BY_N;
constexpr IppHintAlgorithm kHelperFFTHint = ippAlgHintAccurate;
// Bits 3 to 18 set, 0x7FFF8: the bits up to 18 without the lowest three.
constexpr uint32_t kSupportedOrders =
    ((uint32_t(1) << (CHelper::kMaxOrder + 1)) - 1) & ~((uint32_t(1) << CHelper::kMinOrder) - 1);
}  // namespace

CHelper::CHelper(CBufferList* list) : m_memory(list) {}

CHelper::~CHelper() {
    m_workBuffer.Release(m_nWorkBytes);
}

size_t CHelper::GetBufferSize(uint32_t feature, uint32_t order, size_t& work) const {
    work = 0;
    const size_t n = size_t(1) << order;
    if (feature != eFeature_RealFFT) {
        return QRTAlign(n * sizeof(float));
    }
    int spec = 0, init = 0, buf = 0;
    if (ippsFFTGetSize_R_32f(int(order), kHelperFFTFlag, kHelperFFTHint, &spec, &init, &buf) !=
        ippStsNoErr) {
        // The largest size marks a failed size query; the scratch size stays 0.
        return ~size_t(0);
    }
    // Set-up and transform use the scratch at different times, so the larger of the two needs is
    // enough.
    work = size_t(init > buf ? init : buf);
    // The 8 extra bytes in front hold the pointer to the set-up, which PrepareBuffer stores and
    // GetFFTSpec reads.
    return QRTAlign(size_t(spec) + 8);
}

EResult CHelper::UpdateBufferSizes(size_t& total, size_t& work) {
    total = 0;
    work = 0;
    for (uint32_t f = 0; f < kFeatures; ++f) {
        for (uint32_t o = kMinOrder; o <= kMaxOrder; ++o) {
            size_t w = 0;
            const size_t bytes = m_preparing.IsNeeded(f, o) ? GetBufferSize(f, o, w) : 0;
            m_anBytes[f][o - kMinOrder] = bytes;
            total = SatAdd(total, bytes);
            // Table sizes add up, but scratch is reused from one table to the next, so its largest
            // need counts.
            work = w > work ? w : work;
        }
    }
    return eResult_NoError;
}

EResult CHelper::PrepareBuffer(uint32_t feature, uint32_t order, void* table, void* work) const {
    const size_t n = size_t(1) << order;
    float* t = static_cast<float*>(table);
    const float pi = 3.1415927f;
    switch (feature) {
        case eFeature_RealFFT: {
            IppsFFTSpec_R_32f* spec = nullptr;
            if (ippsFFTInit_R_32f(&spec, int(order), kHelperFFTFlag, kHelperFFTHint,
                                  static_cast<Ipp8u*>(table) + 8,
                                  static_cast<Ipp8u*>(work)) != ippStsNoErr) {
                return Common::NewError("PrepareBuffer", eResult_ThirdPartyError,
                                        "FFT set-up of order %u failed", order);
            }
            // IPP chooses where in the given memory the set-up lies, so its address is kept at the
            // start of the table. Because that pointer leads into the same memory, the table
            // cannot be copied elsewhere and used there.
            std::memcpy(table, &spec, sizeof(spec));
            break;
        }
        // Rising and falling ramps add up to 1 at each index: for N = 8 they start 0, 0.125 and 1,
        // 0.875. The rising ramp never reaches 1, nor the falling one 0.
        case eFeature_RisingRamp:
            for (size_t i = 0; i < n; ++i)
                t[i] = float(i) / float(n);
            break;
        case eFeature_FallingRamp:
            for (size_t i = 0; i < n; ++i)
                t[i] = float(n - i) / float(n);
            break;
        case eFeature_SineWindow:
            for (size_t i = 0; i < n; ++i)
                t[i] = std::sin(float(i) * pi / float(n));
            break;
        // Two such windows shifted by N / 2 add up to 1, as sine squared plus cosine squared.
        case eFeature_SquaredSineWindow:
            for (size_t i = 0; i < n; ++i) {
                const float s = std::sin(float(i) * pi / float(n));
                t[i] = s * s;
            }
            break;
        // In the Perm layout index 0 is the first bin and index 1 the real N / 2 bin; from 2 on,
        // real and imaginary parts alternate. Negating odd indices from 3 conjugates the spectrum:
        // for N = 8 the mask is 1, 1, 1, -1, 1, -1, 1, -1.
        case eFeature_ConjMask:
            for (size_t i = 0; i < n; ++i)
                t[i] = (i >= 3 && (i & 1)) ? -1.0f : 1.0f;
            break;
        default:
            break;
    }
    return eResult_NoError;
}

// Walks features and orders in the same sequence as UpdateBufferSizes and steps by the sizes
// stored there; both loops must change together. Slots not needed are left null, which lookups
// pass on.
EResult CHelper::PrepareBuffers(uint8_t* memory) {
    for (uint32_t f = 0; f < kFeatures; ++f) {
        for (uint32_t o = kMinOrder; o <= kMaxOrder; ++o) {
            void*& slot = m_apTables[f][o - kMinOrder];
            slot = nullptr;
            if (!m_preparing.IsNeeded(f, o)) {
                continue;
            }
            slot = memory;
            if (EResult r = PrepareBuffer(f, o, memory, m_workBuffer.GetPtr());
                r != eResult_NoError) {
                return r;
            }
            memory += m_anBytes[f][o - kMinOrder];
        }
    }
    return eResult_NoError;
}

EResult CHelper::SetFeatureNeeds(const CFeatureSet& set) {
    if (m_bValid && set == m_inForce) {
        return eResult_NoError;
    }
    for (uint32_t f = 0; f < kFeatures; ++f) {
        // Tested before anything changes, so a refused set leaves the present tables usable.
        if ((set.GetMask(f) & ~kSupportedOrders) != 0) {
            return Common::NewError("SetFeatureNeeds", eResult_OutOfBounds,
                                    "Table order outside %u to %u asked (mask 0x%08X)", kMinOrder,
                                    kMaxOrder, set.GetMask(f));
        }
    }
    m_preparing = set;
    // From here until the end lookups return null. A failure on the way leaves the helper invalid,
    // and the next call then builds again even for the set formerly in force.
    m_bValid = false;
    size_t total = 0, work = 0;
    UpdateBufferSizes(total, work);
    // The scratch must be ready before the tables, since FFT initialisation writes to it.
    if (EResult r = m_workBuffer.Update(m_nWorkBytes, work); r != eResult_NoError) {
        return r;
    }
    void* memory = nullptr;
    // A block of exactly the same size is reused, so new tables may overwrite the old ones in
    // place. Table pointers have to be fetched again after a change.
    if (EResult r = m_memory.GetVoidPtr(total, memory, eBufferOp_Exact); r != eResult_NoError) {
        return r;
    }
    if (EResult r = PrepareBuffers(static_cast<uint8_t*>(memory)); r != eResult_NoError) {
        return r;
    }
    ++m_nPreparations;
    m_inForce = set;
    m_bValid = true;
    return eResult_NoError;
}

void* CHelper::GetFeatureBuffer(uint32_t feature, uint32_t order) const {
    if (!m_bValid || feature >= kFeatures || order < kMinOrder || order > kMaxOrder) {
        return nullptr;
    }
    return m_apTables[feature][order - kMinOrder];
}

const void* CHelper::GetFFTSpec(uint32_t order) const {
    const void* table = GetFeatureBuffer(eFeature_RealFFT, order);
    if (table == nullptr) {
        return nullptr;
    }
    const void* spec = nullptr;
    std::memcpy(&spec, table, sizeof(spec));
    return spec;
}

void CHelper::ForwardRFFT_I(uint32_t order, float* data) const {
    // The scratch was sized for the most demanding order prepared, so it suffices for whichever
    // set-up is found here.
    if (const void* spec = GetFFTSpec(order)) {
        ippsFFTFwd_RToPerm_32f_I(data, static_cast<const IppsFFTSpec_R_32f*>(spec),
                                 static_cast<Ipp8u*>(m_workBuffer.GetPtr()));
    }
}

void CHelper::InverseRFFT_I(uint32_t order, float* data) const {
    if (const void* spec = GetFFTSpec(order)) {
        ippsFFTInv_PermToR_32f_I(data, static_cast<const IppsFFTSpec_R_32f*>(spec),
                                 static_cast<Ipp8u*>(m_workBuffer.GetPtr()));
    }
}

}  // namespace HalvionQRT2::DSP
