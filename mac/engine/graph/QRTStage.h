// Stages (nodes of the engine's chain) and their sections (the units of one processor kind).
#pragma once

#include <cstddef>
#include <cstdint>

#include "mac/engine/graph/QRTComponent.h"
#include "mac/engine/graph/QRTDescriptor.h"
#include "mac/engine/graph/SectionUnit.h"

namespace HalvionQRT2 {

class CHalvionQRT;
class CQRTStage;

// Owns its units by raw pointer and deletes them itself. Bit i of the masks stands for unit i:
// m_uPresent holds what exists, m_uEnabled is a subset of it, and m_uStreaming is picked by the
// trace from the enabled units.
class CStageSection : public AQRTComponent {
public:
    explicit CStageSection(CQRTStage* stage);
    ~CStageSection() override;

    EResult Init(const CStageSectionDesc* desc);
    EResult SetEnabledUnits(uint64_t mask);
    EResult SetGain(float gain);
    float GetGain() const { return m_fGain; }
    CSectionUnit* GetUnit(size_t i) const { return i < m_nUnits ? m_apUnits[i] : nullptr; }
    ESignalType GetSigType(int side) const { return side == 0 ? m_eSigIn : m_eSigOut; }
    uint64_t GetFilterSetID() const { return m_nFilterSetID; }
    CHalvionQRT* GetEngine() const;
    const CStageSectionDesc* GetDescriptor() const { return m_pDesc; }

    const char* GetName(bool raw) const override;
    uint64_t GetEnabledChildren() const override { return m_uEnabled; }
    EResult SetEnabledChildren(uint64_t mask) override { return SetEnabledUnits(mask); }
    uint64_t GetStreamingChildren() const override { return m_uStreaming; }
    AQRTComponent* GetChild(size_t i) const override { return GetUnit(i); }
    using AQRTComponent::GetChild;
    EResult HandleProperty(EProperty id, const void* value) override;
    void PrintStateDetails(CStatePrinter* printer) override;

    void ProcessBlock();
    // With the mask cleared, ProcessBlock runs no unit until a new trace sets bits again.
    void StopStreaming() {
        for (size_t i = 0; i < m_nUnits; ++i)
            m_apUnits[i]->StopStreaming();
        m_uStreaming = 0;
    }
    void TraceStart(ChanMask& passThrough);
    EResult TraceChan(size_t channel, AQRTNode* next, ESignalType type, ChanMask& stageOutputs,
                      ESignalType& outType, bool& used);
    EResult TraceEnd();

private:
    void DestroyUnits();

    const CStageSectionDesc* m_pDesc = nullptr;
    size_t m_nUnits = 0;
    uint64_t m_uPresent = 0;
    // Slots from m_nUnits on stay null.
    CSectionUnit* m_apUnits[64] = {};
    uint64_t m_uEnabled = 0;
    // Both types go back to the processor's own at TraceStart and may be narrowed by the first
    // channel traced.
    ESignalType m_eSigIn = kSig_AnyType;
    ESignalType m_eSigOut = kSig_AnyType;
    uint64_t m_uStreaming = 0;
    uint64_t m_nFilterSetID = 0;
    float m_fGain = 1.0f;
};

class CQRTStage : public AQRTNode {
public:
    // Working state of a trace and also its result: the getters of the stage read it afterwards,
    // and ProcessBlock takes uStreaming from it.
    struct TracingData {
        ESignalType aeChanType[64];
        // Indexed by signal type, then by channel: aTraced says that the question has been
        // answered, aUsed holds the answer.
        ChanMask aTraced[3];
        ChanMask aUsed[3];
        // Channels that may go around the sections; locked is the part of them that the next node
        // really uses.
        ChanMask passThrough;
        ChanMask inputs;
        // Channels written by units of this stage; must not overlap locked when the trace ends.
        ChanMask outputs;
        ChanMask locked;
        uint64_t uStreaming;
        // Widest output type routed so far, leaving out the all-ones width; 0 if there was none.
        size_t nMaxWidth;

        void Reset();
        EResult SetRouted(size_t channel, ESignalType in, ESignalType out, const CQRTStage* stage);
    };

    explicit CQRTStage(CHalvionQRT* engine);
    ~CQRTStage() override;

    EResult Init(const CQRTStageDesc* desc);
    EResult SetEnabledSections(uint64_t mask);
    // Only the streaming masks are cleared; the channel masks and the width of the last trace stay
    // readable through the getters.
    void StopStreaming() {
        for (size_t i = 0; i < m_nSections; ++i)
            m_apSections[i]->StopStreaming();
        m_tracing.uStreaming = 0;
    }
    CStageSection* GetSection(size_t i) const {
        return i < m_nSections ? m_apSections[i] : nullptr;
    }
    const TracingData& GetTracingData() const { return m_tracing; }

    const char* GetName(bool raw) const override;
    uint64_t GetEnabledChildren() const override { return m_uEnabled; }
    EResult SetEnabledChildren(uint64_t mask) override { return SetEnabledSections(mask); }
    uint64_t GetStreamingChildren() const override { return m_tracing.uStreaming; }
    AQRTComponent* GetChild(size_t i) const override { return GetSection(i); }
    using AQRTComponent::GetChild;
    EResult HandleProperty(EProperty id, const void* value) override;
    void PrintStateDetails(CStatePrinter* printer) override;

    void ProcessBlock() override;
    EResult TraceStart() override;
    EResult TraceChan(size_t channel, ESignalType type, bool& used) override;
    EResult TraceEnd() override;
    size_t GetNumInputs() const override { return m_tracing.inputs.count(); }
    ChanMask GetOutChans() const override { return m_tracing.outputs; }
    ChanMask GetLockedChans() const override { return m_tracing.locked; }
    size_t GetMaxSigWidth() const override { return m_tracing.nMaxWidth; }

private:
    void DestroySections();

    const CQRTStageDesc* m_pDesc = nullptr;
    size_t m_nSections = 0;
    uint64_t m_uPresent = 0;
    CStageSection* m_apSections[64] = {};
    uint64_t m_uEnabled = 0;
    // TracingData has no initializers of its own, so the constructor resets it before use.
    TracingData m_tracing;
};

}  // namespace HalvionQRT2
