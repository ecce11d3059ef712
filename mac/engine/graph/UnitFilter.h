// A unit's filter and its data sets. Each data set holds one version of raw filter data (an
// impulse response or a 3D base) with its set ID and sampling frequency; at every layout the
// filter picks the data set that matches its section's set ID and suits the engine's rate best,
// and has that data's formatter turn it into the formatted data of the unit's signal blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mac/common/Result.h"
#include "mac/engine/graph/QRTComponent.h"
#include "mac/engine/graph/QRTDescriptor.h"
#include "mac/engine/core/QRTMemory.h"
#include "mac/engine/spatial/FilterFormatter.h"

namespace HalvionQRT2 {

class CHalvionQRT;
class CUnitFilter;

class CFilterDataSet : public AQRTComponent {
public:
    explicit CFilterDataSet(CUnitFilter* filter);
    ~CFilterDataSet() override;

    EResult Init(const CFilterDataSetDesc* desc);
    uint64_t GetSetID() const { return m_pDesc->m_nSetID; }
    uint64_t GetRawFrequency() const { return m_pDesc->m_nFrequency; }
    const void* GetRawData() const { return m_pRawData; }
    size_t GetRawDataNumBytes() const { return m_nRawBytes; }
    size_t GetDataID() const { return m_nDataID; }
    const AFilterFormatter* GetFilterFormatter() const { return m_pFormatter; }
    uint32_t GetSourceType() const { return m_eSourceType; }
    // Where the clients place new raw data: a new block (operation 1), then property 11.
    CMemBuffer& GetMemBuffer() { return m_memory; }

    const char* GetName(bool raw) const override;
    AQRTComponent* GetChild(size_t) const override { return nullptr; }
    using AQRTComponent::GetChild;
    EResult HandleProperty(EProperty id, const void* value) override;
    void PrintStateDetails(CStatePrinter*) override {}
    EResult InitAllocStreaming() override { return eResult_NoError; }
    EResult InitStreamingData() override { return eResult_NoError; }

private:
    size_t m_nRawBytes = 0;
    const void* m_pRawData = nullptr;
    const CFilterDataSetDesc* m_pDesc = nullptr;
    CMemBuffer m_memory;
    size_t m_nDataID = ~size_t(0);
    uint32_t m_eSourceType = 0;
    const AFilterFormatter* m_pFormatter = nullptr;
};

class CUnitFilter : public AQRTComponent {
public:
    static constexpr size_t kMaxDataSets = 64;
    static constexpr uint64_t kNone = ~uint64_t(0);

    explicit CUnitFilter(AQRTComponent* unit);
    ~CUnitFilter() override;

    EResult Init(const CUnitFilterDesc* desc);
    CFilterDataSet* FindDataSet(uint64_t setID, uint64_t rate) const;
    void GetPreliminarySpecs(const CFilterDataSet* set, FormatterPreliminarySpecs& specs) const;
    EResult PrepareFilter(const FormatterPreliminarySpecs& specs,
                          const AFilterFormatter* formatter);
    void* const* GetExternalBuffer() const { return &m_pExternal; }
    size_t GetNumBlocks() const;
    const void* GetData(size_t i) const;
    CFilterDataSet* GetDataSet(size_t i) const {
        return i < m_nDataSets ? m_apDataSets[i] : nullptr;
    }
    const CFilterDataSet* GetChosen() const { return m_pChosen; }
    // How many times the filter formatted (a diagnostic for layouts that change nothing).
    size_t GetNumFormats() const { return m_nFormats; }

    const char* GetName(bool raw) const override;
    AQRTComponent* GetChild(size_t i) const override { return GetDataSet(i); }
    using AQRTComponent::GetChild;
    uint64_t GetEnabledChildren() const override;
    uint64_t GetStreamingChildren() const override;
    AQRTComponent* GetStreamingChild(size_t n) const override;
    EResult HandleProperty(EProperty id, const void* value) override;
    EResult InitAllocStreaming() override;
    EResult InitStreamingData() override;
    void PrintStateDetails(CStatePrinter* printer) override;

private:
    CHalvionQRT* Engine() const;
    void FormatterSpecsOf(const FormatterPreliminarySpecs& prelim, FormatterSpecs& specs) const;
    void AdoptPending();

    const CUnitFilterDesc* m_pDesc = nullptr;
    size_t m_nDataSets = 0;
    CFilterDataSet* m_apDataSets[kMaxDataSets] = {};
    CMemBuffer m_formatted;
    const void* m_pFormattedData = nullptr;
    size_t m_nFormattedBytes = 0;
    uint64_t m_nSetID = kNone;
    uint64_t m_nRate = 0;
    uint64_t m_nBlockFrames = 0;
    CFilterDataSet* m_pChosen = nullptr;
    size_t m_nDataID = ~size_t(0);
    void* m_pExternal = nullptr;
    const AFilterFormatter* m_pExternalFormatter = nullptr;
    void* m_pPending = nullptr;
    const AFilterFormatter* m_pPendingFormatter = nullptr;
    bool m_bPending = false;
    size_t m_nWorkRequest = CWorkBuffer::kNone;
    FormatterPreliminarySpecs m_specs{};
    const AFilterFormatter* m_pFormatter = nullptr;
    size_t m_nFormats = 0;
};

}  // namespace HalvionQRT2
