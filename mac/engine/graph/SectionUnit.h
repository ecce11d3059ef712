// One instance of a section's signal block processor on one set of channels: its user
// settings, instance data, input history, saved frames, external object and call records.
#pragma once

#include <cstddef>
#include <cstring>

#include "mac/common/SysMem.h"
#include "mac/engine/graph/QRTComponent.h"
#include "mac/engine/graph/QRTDescriptor.h"
#include "mac/engine/core/QRTMemory.h"

namespace HalvionQRT2 {

class ASignalBlockProcessor;
class CSectionUnit;
class CStageSection;
class CHalvionQRT;
class CUnitFilter;

// The binding a unit hands its processor's calls (SBPSpecs.h), read from the unit's processed
// channels.
class CSectionUnitChannelBinding final : public CUnitChannelBinding {
public:
    CSectionUnitChannelBinding(const CSectionUnit* unit, int side) : m_pUnit(unit), m_nSide(side) {}
    void GetBinding(size_t values[64]) const override;

private:
    const CSectionUnit* m_pUnit;
    int m_nSide;
};

class CSectionUnit : public AQRTComponent {
public:
    explicit CSectionUnit(CStageSection* section);
    ~CSectionUnit() override;

    EResult Init(const CSectionUnitDesc* desc);
    EResult Bypass(bool on);
    bool IsBypassed() const { return m_bBypassed; }
    EResult SetGain(float gain);
    float GetGain() const { return m_fGain; }
    float GetTotalGain() const { return m_fTotalGain; }
    EResult ValidateUserSettings(const void* settings, size_t bytes);
    void GetChannelBinding(int side, size_t values[64]) const;
    ChanMask GetProcessedChan(int side) const;
    ChanMask GetTracedChan(int side) const { return side == 0 ? m_tracedIn : m_tracedOut; }
    CUserSettingsHandler& GetUserSettingsHandler() { return m_handler; }
    const ASignalBlockProcessor* GetProcessor() const { return m_pSBP; }
    const CSectionUnitDesc* GetDescriptor() const { return m_pDesc; }
    const SBPCallData& GetCallData(size_t block) const;
    size_t GetNumSignalBlocks() const { return m_nBlocks; }
    size_t GetNumPrevFrames() const { return m_nPrevFrames; }
    const ChanMask& GetSilentInputs() const { return m_silentIn; }
    const ChanMask& GetDiscardedOutputs() const { return m_discardedOut; }

    // The clients' write of new user settings: validated, copied in place when the block holds
    // them (else into a new block), flagged as changed; the pending external object adopted.
    EResult WriteSettingsBytes(const void* settings, size_t bytes);
    // The same with a record of type T copied with its arrays (GatheredCopy).
    template <typename T>
    EResult WriteProcessSettings(const T& settings);

    const char* GetName(bool raw) const override;
    uint64_t GetEnabledChildren() const override { return m_pFilter != nullptr ? 1 : 0; }
    uint64_t GetStreamingChildren() const override { return m_pFilter != nullptr ? 1 : 0; }
    EResult InitAllocStreaming() override;
    EResult InitStreamingData() override;
    void Flush() override;
    void GetDSPHelperNeeds(DSP::CHelper::CFeatureSet& features) override;
    AQRTComponent* GetChild(size_t i) const override;
    CUnitFilter* GetUnitFilter() const { return m_pFilter; }
    using AQRTComponent::GetChild;
    EResult HandleProperty(EProperty id, const void* value) override;
    void PrintStateDetails(CStatePrinter* printer) override;

    void ProcessBlock();
    void TraceStart();
    void StopStreaming() { m_bStreaming = false; }
    EResult TraceChan(size_t channel, AQRTNode* next, ESignalType type, ChanMask& stageOutputs,
                      ESignalType outType, bool& used);
    EResult TraceEnd() { return eResult_NoError; }

private:
    EResult FillBuffers();
    void FillCallData(size_t block);
    void AdoptPending();
    void ReleasePending();
    EResult OfferExternal(const SBPExtMemAllocSpecs& specs);
    CHalvionQRT* Engine() const;
    CStageSection* Section() const;
    void BlockStore();
    SBPCallData* Record(size_t block);

    const CSectionUnitDesc* m_pDesc = nullptr;
    CUnitFilter* m_pFilter = nullptr;
    ChanMask m_tracedIn, m_tracedOut;
    float m_fGain = 1.0f;
    const ASignalBlockProcessor* m_pSBP = nullptr;
    CMemBuffer m_history, m_saved, m_pointers, m_records, m_instance;
    CUserSettingsHandler m_handler;
    ChanMask m_silentIn, m_discardedOut;
    void* m_pCurrentExt = nullptr;
    const ASignalBlockProcessor* m_pCurrentExtSBP = nullptr;
    void* m_pPendingExt = nullptr;
    const ASignalBlockProcessor* m_pPendingExtSBP = nullptr;
    bool m_bPending = false;
    SBPCallData m_call0{};
    size_t m_nUnitBytes = 0, m_nBlockBytes = 0, m_nSavedFrames = 0, m_nPrevFrames = 0,
           m_nHistBlocks = 0;
    size_t m_iNewest = 0;
    float m_fTotalGain = 1.0f;
    size_t m_nWorkRequest = CWorkBuffer::kNone;
    CBufferState* m_apStates[64] = {};
    CSectionUnitChannelBinding m_inBinding{this, 0}, m_outBinding{this, 1};
    bool m_bStore = false;
    bool m_bBypassed = false;
    bool m_bStreaming = false;
    // The engine's layout serial of the last layout in which the unit streamed.
    uint64_t m_nStreamedLayout = ~uint64_t(0);
    size_t m_nBlocks = 0;
    size_t m_nIn = 0, m_nOut = 0;
    float** m_ppSlots = nullptr;       // K + 1 entries: the input pointers of each slot
    float** m_ppSlotInputs = nullptr;  // (K + 1) × (I + O') pointers
    float** m_ppOutputs = nullptr;
    const void** m_ppFilterData = nullptr;
    float* m_pHistory = nullptr;
    size_t m_nHistFrames = 0;
    Common::CBenchmark m_benchmark;
};

}  // namespace HalvionQRT2

#include "mac/engine/core/SignalBlockProcessor.h"

namespace HalvionQRT2 {

template <typename T>
EResult CSectionUnit::WriteProcessSettings(const T& settings) {
    const size_t bytes = GatheredCopy::GetNumBytes(settings);
    if (bytes == ~size_t(0))
        return Common::NewError("Write", eResult_OutOfMemory, "Settings too large");
    // The record is gathered into a block of its own first, so that the arrays it points at
    // travel with it and the unit never keeps the caller's pointers.
    T* gathered = GatheredCopy::Duplicate(settings);
    if (gathered == nullptr)
        return Common::NewError("Write", eResult_OutOfMemory, "No memory for the settings");
    EResult r = eResult_NoError;
    if (EResult v = ValidateUserSettings(gathered, bytes); v != eResult_NoError) {
        r = v;
    } else if (m_handler.GetRWPtr() != nullptr && bytes <= m_handler.GetNumAllocatedBytes()) {
        GatheredCopy::Copy(settings, m_handler.GetRWPtr());
        m_handler.Rewrite(bytes);
        AdoptPending();
    } else {
        QRTFree(m_handler.GetRWPtr());
        m_handler.Store(gathered, bytes, sizeof(T), true);
        gathered = nullptr;
        AdoptPending();
    }
    QRTFree(gathered);
    return r;
}

}  // namespace HalvionQRT2
