// The engine library's entry points and the engine object: the root of a running graph, the
// first and last node of its chain, owner of the channel buffer pool, the work buffer, the DSP
// helper and the layout, and the cutter of the host's buffers into blocks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mac/common/SysMem.h"
#include "mac/engine/core/DSPHelper.h"
#include "mac/engine/graph/QRTComponent.h"
#include "mac/engine/graph/QRTDescriptor.h"
#include "mac/engine/core/QRTMemory.h"

namespace HalvionQRT2 {

// A forward declaration is enough because this header holds and returns pointers to stages and
// never looks inside one.
class CQRTStage;

enum EQRTSide : int32_t {
    kQRTSide_Input = 0,
    kQRTSide_Output = 1,
};

// The pool interface is inherited privately, so outside code cannot convert an engine to
// IBufferPool; the engine's own members can still pass themselves as the pool to
// AQRTNode::FillBuffers.
class CHalvionQRT : public AQRTNode, private IBufferPool {
public:
    // The defaults describe one channel each way, no enabled stages, and blocks of 512 frames at
    // 48000 Hz, about 10.7 ms per block.
    struct CLayoutSettings {
        uint64_t uInChans = 1;
        uint64_t uOutChans = 1;
        uint64_t uEnabledStages = 0;
        SBPAudioSpecs audioSpecs{512, 9, 48000};

        EResult SetBlockSize(uint64_t frames);
    };

    class CHostCallHandler {
    public:
        EResult Initialize();
        void Uninitialize();
        EResult Enter() {
            // Relaxed order keeps the count itself exact across threads but publishes no other
            // data, so a reader of GetCalls must not infer from the number that other memory is up
            // to date.
            m_nCalls.fetch_add(1, std::memory_order_relaxed);
            return eResult_NoError;
        }
        EResult Leave() {
            // Must be paired with an earlier Enter, since nothing stops the count from going below
            // zero.
            m_nCalls.fetch_sub(1, std::memory_order_relaxed);
            return eResult_NoError;
        }
        int32_t GetCalls() const { return m_nCalls.load(std::memory_order_relaxed); }

    private:
        std::atomic<int32_t> m_nCalls{0};
        int32_t m_bInitialized = 0;
        void* m_pAllocation = nullptr;
    };

    static EResult Create(CHalvionQRT** out);
    static EResult Release(CHalvionQRT* engine);
    void Uninitialize();

    EResult SetDescriptor(unsigned long id, void* host);
    EResult SetChannels(uint64_t inputs, uint64_t outputs);
    EResult SetFrequency(uint64_t rate);
    EResult SetBlockSize(uint64_t frames);
    EResult SetEnabledStages(const char** names, unsigned long* count);
    EResult SetEnabledStages(uint64_t stages, bool force);
    uint64_t GetChannels(EQRTSide side) const {
        return side == kQRTSide_Input ? m_layout.uInChans : m_layout.uOutChans;
    }
    uint64_t GetFrequency() const { return m_layout.audioSpecs.uAudioFrequency; }
    uint64_t GetBlockSize() const { return m_layout.audioSpecs.nBlockFrames; }
    uint64_t GetEnabledStages() const { return m_layout.uEnabledStages; }
    EResult ClearBuffers();
    EResult Process(const float* in, unsigned long frames, float* out);
    // Drops the graph; the engine is its own chain afterwards (no new layout when final).
    void ReleaseProcess(bool final = false);

    // What the graph's components share.
    CBufferList* GetBufferList() { return &m_bufferList; }
    CWorkBuffer& GetWorkBuffer() { return m_workBuffer; }
    DSP::CHelper& GetDSPHelper() { return m_helper; }
    const SBPAudioSpecs& GetAudioSpecs() const { return m_layout.audioSpecs; }
    void* GetHostData() const { return m_pHost; }
    const StreamCounters& GetStreamCounters() const { return m_counters; }
    // Counts the layouts that reached their units' streaming data, so that a unit can tell
    // whether it ran in the layout before.
    uint64_t GetLayoutSerial() const { return m_nLayoutSerial; }
    // The last two pool buffers are set apart by position: with m_nBuffers at 10, index 8 is the
    // scratch buffer and index 9 the silent one. Both getters need a pool of at least two buffers,
    // because the subtraction is unsigned.
    float* GetScratchBuffer() const { return GetBuffer(m_nBuffers - 2); }
    // The scratch buffer's state is a member of the engine and not an entry of m_pStates, so its
    // address stays the same for the engine's whole life.
    CBufferState* GetScratchState() { return &m_scratchState; }
    float* GetSilentBuffer() const { return GetBuffer(m_nBuffers - 1); }
    size_t GetNumPoolBuffers() const { return m_nBuffers; }
    size_t GetSignalWidth() const { return m_nWidth; }
    bool HasLayout() const { return m_bHasLayout; }
    ChanMask GetUsedInputs() const { return m_usedInputs; }
    ChanMask GetDeliveredOutputs() const { return m_deliveredOutputs; }
    size_t GetNumStages() const { return m_nStages; }
    // An index past the last stage gives null, so a caller may count upwards until it gets null.
    CQRTStage* GetStage(size_t i) const { return i < m_nStages ? m_apStages[i] : nullptr; }
    const CHalvionQRTDesc* GetDescriptor() const { return m_pDesc; }
    CHostCallHandler& GetHostCallHandler() { return m_hostCalls; }

    // Components.
    const char* GetName(bool raw) const override;
    uint64_t GetEnabledChildren() const override { return m_layout.uEnabledStages; }
    // A stage's SetEnabled ends up here: it reads the mask from GetEnabledChildren, changes its
    // own bit and hands back the whole mask. With mask 5, enabling stage 1 asks for mask 7,
    // without force.
    EResult SetEnabledChildren(uint64_t mask) override { return SetEnabledStages(mask, false); }
    // Streaming and enabled stages are the same set at this level, so walks through
    // GetStreamingChild skip disabled stages.
    uint64_t GetStreamingChildren() const override { return m_layout.uEnabledStages; }
    // Declaring this override hides the base class's lookup by path and level; the
    // using-declaration below makes it visible again.
    AQRTComponent* GetChild(size_t i) const override;
    using AQRTComponent::GetChild;
    EResult HandleProperty(EProperty id, const void* value) override;
    void HostCallHandle(bool enter) override;
    void Flush() override;
    void PrintStateDetails(CStatePrinter* printer) override;

    // The node.
    void ProcessBlock() override;
    EResult TraceStart() override;
    EResult TraceChan(size_t channel, ESignalType type, bool& used) override;
    EResult TraceEnd() override { return eResult_NoError; }
    // The directions are swapped compared with the host's view: as the chain's end the engine
    // takes in what is delivered to the host, and as its start it gives out the host inputs in
    // use. With 2 delivered outputs and 1 used input, it has 2 inputs and 1 output.
    size_t GetNumInputs() const override { return m_deliveredOutputs.count(); }
    size_t GetNumOutputs() const override { return m_usedInputs.count(); }
    // Must stay the same mask that GetNumOutputs counts, because FillBuffers binds one buffer per
    // bit set here.
    ChanMask GetOutChans() const override { return m_usedInputs; }
    // No channel is locked, so FillBuffers looks for a free buffer for each used input and takes
    // none over from another node.
    ChanMask GetLockedChans() const override { return ChanMask(); }
    size_t GetMaxSigWidth() const override { return 1; }
    // Marks where the ring of nodes closes: the node whose successor is the engine reports itself
    // as last.
    bool IsFirst() const override { return true; }

    // The pool (IBufferPool).
    float* GetBuffer(size_t index) const override;
    CBufferState* GetBufferState(size_t index) const override;

    void GetBufferNeeds(size_t& buffers, size_t& width) const;

private:
    // Constructor and destructor are private, so outside code has to go through Create and Release
    // and cannot place an engine on the stack or delete it.
    CHalvionQRT();
    ~CHalvionQRT() override;

    EResult OfferLayout(EProperty id, const void* value, const void* old);
    EResult TryLayout();
    void BuildNodeChain();
    EResult TraceFormat();
    EResult AllocateBuffers(size_t buffers, size_t width);
    void BindBuffers();
    void ClearLayout();
    // After a layout change: cursors that differ, or that lie past a block that has shrunk,
    // restart at frame 0 with one block of latency.
    void CheckIOCursors();
    void BlockLoop(const float* const* in, size_t inStride, size_t frames, float* const* out,
                   size_t outStride);
    void DestroyStages(CQRTStage** stages, size_t count);

    CHalvionQRTDesc* m_pDesc = nullptr;
    void* m_pHost = nullptr;
    CHostCallHandler m_hostCalls;
    size_t m_nStages = 0;
    uint64_t m_uPresent = 0;
    // One slot for each bit of the 64-bit stage masks; bit i stands for slot i.
    CQRTStage* m_apStages[64] = {};
    CBufferList m_bufferList;
    // The buffers that take the list's address are declared after it. Members are destroyed in
    // reverse order, so the list outlives them; keep this order.
    CMemBuffer m_pool{&m_bufferList};
    CMemBuffer m_stateBuffer{&m_bufferList};
    CWorkBuffer m_workBuffer;
    DSP::CHelper m_helper{&m_bufferList};
    CLayoutSettings m_layout;
    // The starting latency equals one block of the default layout, so the two values belong
    // together.
    size_t m_nInCursor = 0, m_nOutCursor = 0, m_nLatency = 512;
    StreamCounters m_counters{};
    uint64_t m_nLayoutSerial = 0;
    uint32_t m_uFlags = 1;
    ChanMask m_usedInputs, m_deliveredOutputs;
    size_t m_nWidth = 1, m_nPoolCapacity = 0, m_nBuffers = 0, m_nBufferFloats = 0;
    size_t m_nStateCapacity = 0;
    float* m_pPool = nullptr;
    CBufferState* m_pStates = nullptr;
    CBufferState m_scratchState{1, 1};
    const float* m_apIn[64] = {};
    float* m_apOut[64] = {};
    float* m_apIOIn[64] = {};
    const float* m_apIOOut[64] = {};
    size_t m_nIOIn = 0, m_nIOOut = 0;
    bool m_bHasLayout = false;
    Common::CBenchmark m_benchmark;
};

EResult Initialize();
EResult QRTCreate(CHalvionQRT** out);
EResult QRTRelease(CHalvionQRT* engine);
// Holds plain pointers: removing an entry or clearing the vector does not destroy an engine.
extern std::vector<CHalvionQRT*> g_vpHalvionQRT;

}  // namespace HalvionQRT2
