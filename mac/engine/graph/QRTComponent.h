// The objects of a running graph: every one is a component (level, parent, path name, enabling
// through the parent, the property protocol); the engine object and the stages are also nodes
// of the circular chain that one engine block runs through, each binding its output channels to
// buffers of the engine's pool.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>

#include "mac/common/Result.h"
#include "mac/engine/core/DSPHelper.h"
#include "mac/engine/core/SBPSpecs.h"
#include "mac/engine/core/SignalTypes.h"

namespace HalvionQRT2 {

class CBufferList;
class CStatePrinter;

enum EComponent : int32_t {
    kComp_HalvionQRT = 0,
    kComp_Stage = 1,
    kComp_Section = 2,
    kComp_Unit = 3,
    kComp_Filter = 4,
    kComp_DataSet = 5,
};
constexpr int kNumComponentLevels = 6;

enum EProperty : int32_t {
    kProp_Layout = 0,
    kProp_InChans = 1,
    kProp_OutChans = 2,
    kProp_Frequency = 3,
    kProp_BlockSize = 4,
    kProp_EnabledStages = 5,
    kProp_EnabledSections = 6,
    kProp_EnabledUnits = 7,
    kProp_FilterSetID = 8,
    kProp_UnitGain = 9,
    kProp_SectionGain = 10,
    kProp_FilterData = 11,
};
constexpr int kNumProperties = 12;

enum EPropSense : int32_t {
    kSense_Origin = 0,
    kSense_FromParent = 1,
    kSense_FromChild = 2,
};

// The value of property 11.
struct FilterDataChange {
    uint64_t nDataID;
    int32_t nSourceType;
};

// Bit i: property i.
struct PropMasks {
    uint32_t uHandles;
    uint32_t uToChildren;
    uint32_t uToParent;
};
// Indexed by EComponent.
extern const PropMasks PROP_MASK[kNumComponentLevels];

// Texts of the levels and the placeholders of unnamed components.
const char* GetComponentLabel(EComponent level);
const char* GetUnnamedPlaceholder(EComponent level);

class AQRTComponent {
public:
    static constexpr size_t kNoID = ~size_t(0);

    AQRTComponent(EComponent level, AQRTComponent* parent);
    AQRTComponent(const AQRTComponent&) = delete;
    AQRTComponent& operator=(const AQRTComponent&) = delete;

    virtual ~AQRTComponent();
    virtual const char* GetName(bool raw) const;
    virtual bool GetEnabled() const;
    virtual EResult SetEnabled(bool enabled);
    virtual uint64_t GetEnabledChildren() const;
    virtual EResult SetEnabledChildren(uint64_t mask);
    virtual uint64_t GetStreamingChildren() const;
    virtual EResult InitAllocStreaming();
    virtual EResult InitStreamingData();
    virtual void Flush();
    virtual void GetDSPHelperNeeds(DSP::CHelper::CFeatureSet& features);
    virtual void PrintState(CStatePrinter* printer);
    virtual AQRTComponent* GetChild(size_t index) const;
    virtual AQRTComponent* GetStreamingChild(size_t n) const;
    virtual size_t GetIDFromParent() const;
    virtual EResult HandleProperty(EProperty id, const void* value);
    virtual void HostCallHandle(bool enter);
    virtual void PrintStateDetails(CStatePrinter* printer);

    EComponent GetLevel() const { return m_eLevel; }
    AQRTComponent* GetParent() const { return m_pParent; }
    const PropMasks& GetPropMasks() const { return m_masks; }

    // The nearest component at that level above this one (or this one); null when none.
    AQRTComponent* GetHalvionQRTComponent() const { return GetAncestor(kComp_HalvionQRT); }
    AQRTComponent* GetQRTStageComponent() const { return GetAncestor(kComp_Stage); }
    AQRTComponent* GetStageSectionComponent() const { return GetAncestor(kComp_Section); }
    AQRTComponent* GetAncestor(EComponent level) const;

    // Path lookups below this component: names joined by "/".
    AQRTComponent* GetChild(const char* path, EComponent level) const;
    AQRTComponent* GetQRTStage(const char* path) const { return GetChild(path, kComp_Stage); }
    AQRTComponent* GetStageSection(const char* path) const { return GetChild(path, kComp_Section); }
    AQRTComponent* GetSectionUnit(const char* path) const { return GetChild(path, kComp_Unit); }
    AQRTComponent* GetFilterDataSet(const char* path) const {
        return GetChild(path, kComp_DataSet);
    }
    bool IsPathRoot(const char* path) const;
    size_t GetChildID(const AQRTComponent* child) const;

    // Guards of every public operation that changes or runs a graph; they take no lock.
    EResult HostCallEnter(bool) { return eResult_NoError; }
    void HostCallLeave(bool) {}

    EResult TryProperty(EProperty id, const void* value, EPropSense sense);
    EResult TryProperty_ToChildren(EProperty id, const void* value);
    EResult TryProperty_ToParent(EProperty id, const void* value);
    // Releases the memory blocks a change left behind (the engine's buffer list).
    void Property_CleanUp();

protected:
    // The list that Property_CleanUp flushes; the engine object sets its own.
    void SetBufferList(CBufferList* list) { m_pBufferList = list; }
    const char* NameOrPlaceholder(const char* name, bool raw) const;

private:
    EComponent m_eLevel;
    AQRTComponent* m_pParent;
    PropMasks m_masks;
    CBufferList* m_pBufferList = nullptr;
};

// What a node's buffer handler binds to: the engine's buffers and their states. Indices at or
// past GetNumBuffers() have no address.
class IBufferPool {
public:
    virtual float* GetBuffer(size_t index) const = 0;
    virtual CBufferState* GetBufferState(size_t index) const = 0;

protected:
    ~IBufferPool() = default;
};

class CBufferHandler {
public:
    static constexpr size_t kNumPoolBuffers = 128;
    static constexpr size_t kNoBuffer = ~size_t(0);
    using BufferSet = std::bitset<kNumPoolBuffers>;

    CBufferHandler();

    // Binds every channel of outputs ∪ locked to a pool buffer: a locked channel keeps the buffer
    // `previous` bound to it; every other channel takes the lowest free buffer above the last one
    // taken, free meaning used neither by `previous` nor in `avoid`. `pool` may be null: the
    // indices are chosen and the addresses stay null until AttachPool.
    void FillBuffers(const ChanMask& outputs, const ChanMask& locked,
                     const CBufferHandler* previous, const IBufferPool* pool,
                     const BufferSet& avoid = BufferSet());
    // Looks up the addresses of the bound buffers and states.
    void AttachPool(const IBufferPool* pool);
    // The first writer of the block overwrites each bound buffer.
    void NewBlock();

    const BufferSet& GetUsed() const { return m_used; }
    size_t GetBufferIndex(size_t channel) const { return m_aiBuffer[channel]; }
    float* GetBuffer(size_t channel) const { return m_apBuffer[channel]; }
    CBufferState* GetBufferState(size_t channel) const { return m_apState[channel]; }
    float* const* GetBuffers() const { return m_apBuffer; }
    CBufferState* const* GetBufferStates() const { return m_apState; }
    // One past the highest buffer index used; 0 when none.
    size_t GetHighestUsed() const;
    // The channels without a buffer (no free buffer remained for them).
    ChanMask GetUnbound() const { return m_unbound; }

private:
    BufferSet m_used;
    size_t m_aiBuffer[64];
    float* m_apBuffer[64];
    CBufferState* m_apState[64];
    ChanMask m_unbound;
};

class AQRTNode : public AQRTComponent {
public:
    AQRTNode(EComponent level, AQRTComponent* parent);

    virtual void ProcessBlock() = 0;
    virtual EResult TraceStart() = 0;
    virtual EResult TraceChan(size_t channel, ESignalType type, bool& used) = 0;
    virtual EResult TraceEnd() = 0;
    virtual size_t GetNumInputs() const = 0;
    virtual size_t GetNumOutputs() const;
    virtual ChanMask GetOutChans() const = 0;
    virtual ChanMask GetLockedChans() const = 0;
    virtual size_t GetMaxSigWidth() const = 0;
    virtual bool IsFirst() const;
    virtual bool IsLast() const;

    EResult SetNext(AQRTNode* node);
    AQRTNode* GetNext() const { return m_pNext; }
    // Binds this node's outputs against the previous node's buffers, avoiding `avoid` too. The
    // engine object binds first, with every buffer free; each node after it avoids the buffers
    // of the node before it, which hold its inputs (the engine's layout has the last node avoid
    // the engine's buffers as well).
    void FillBuffers(const IBufferPool* pool,
                     const CBufferHandler::BufferSet& avoid = CBufferHandler::BufferSet());
    CBufferHandler& GetBufferHandler() { return m_bufferHandler; }
    const CBufferHandler& GetBufferHandler() const { return m_bufferHandler; }
    const CBufferHandler* GetPrevBufferHandler() const { return m_pPrevHandler; }

private:
    AQRTNode* m_pNext;
    CBufferHandler m_bufferHandler;
    const CBufferHandler* m_pPrevHandler = nullptr;
};

}  // namespace HalvionQRT2
