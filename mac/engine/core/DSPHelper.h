// The tables that processors share, made once per layout: real FFT set-ups, ramps, sine windows
// and the conjugation mask of the packed spectrum, each for N = 2^order, orders 3 to 18.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mac/common/Result.h"
#include "mac/engine/core/QRTMemory.h"

namespace HalvionQRT2::DSP {

class CHelper {
public:
    enum EFeature : uint32_t {
        eFeature_RealFFT = 0,
        eFeature_RisingRamp = 1,
        eFeature_FallingRamp = 2,
        eFeature_SineWindow = 3,
        eFeature_SquaredSineWindow = 4,
        eFeature_ConjMask = 5,
    };
    static constexpr uint32_t kFeatures = 6;
    static constexpr uint32_t kMinOrder = 3;
    static constexpr uint32_t kMaxOrder = 18;
    static constexpr uint32_t kOrders = kMaxOrder - kMinOrder + 1;

    class CFeatureSet {
    public:
        // Orders above 31 are kept as order 31, which the helper refuses as any order above 18.
        void SubscribeTo(uint32_t feature, uint32_t order) {
            if (feature < kFeatures) {
                m_masks[feature] |= uint32_t(1) << (order < 32 ? order : 31);
            }
        }
        bool IsNeeded(uint32_t feature, uint32_t order) const {
            return feature < kFeatures && order < 32 && (m_masks[feature] >> order) & 1;
        }
        uint32_t GetMask(uint32_t feature) const {
            return feature < kFeatures ? m_masks[feature] : 0;
        }
        bool operator==(const CFeatureSet& other) const = default;

    private:
        uint32_t m_masks[kFeatures] = {};
    };

    explicit CHelper(CBufferList* list);
    ~CHelper();
    CHelper(const CHelper&) = delete;
    CHelper& operator=(const CHelper&) = delete;

    // Makes exactly the tables of `set`; nothing when they are already those. Code 10 for an
    // order outside 3 to 18 (the tables in force stay).
    EResult SetFeatureNeeds(const CFeatureSet& set);
    // Null for a table that is not there.
    void* GetFeatureBuffer(uint32_t feature, uint32_t order) const;
    // In place, 2^order floats, IPP's Perm layout; the inverse divides by N. Nothing when the
    // order's set-up was not asked for.
    void ForwardRFFT_I(uint32_t order, float* data) const;
    void InverseRFFT_I(uint32_t order, float* data) const;

    size_t GetBufferSize(uint32_t feature, uint32_t order, size_t& work) const;
    EResult PrepareBuffer(uint32_t feature, uint32_t order, void* table, void* work) const;
    EResult UpdateBufferSizes(size_t& total, size_t& work);
    EResult PrepareBuffers(uint8_t* memory);

    bool IsValid() const { return m_bValid; }
    // How many times tables were made (a diagnostic for layouts that should change nothing).
    size_t GetNumPreparations() const { return m_nPreparations; }

private:
    const void* GetFFTSpec(uint32_t order) const;

    CFeatureSet m_inForce;
    CFeatureSet m_preparing;
    bool m_bValid = true;
    size_t m_anBytes[kFeatures][kOrders] = {};
    void* m_apTables[kFeatures][kOrders] = {};
    CMemBuffer m_memory;
    CWorkBuffer m_workBuffer;
    size_t m_nWorkBytes = CWorkBuffer::kNone;
    size_t m_nPreparations = 0;
};

}  // namespace HalvionQRT2::DSP
