// A unit for one signal block processor, for tests, the render tool, the benchmark and the fuzz
// target: it takes a kind, the audio specs, the unit's system channel masks, static and user
// settings, calls the processor's queries in the order a unit does, allocates what they ask
// (32-byte aligned, the shared work buffer and the DSP helper's tables included), keeps the
// input history and the saved frames, and runs Initialize, Process or Bypass per block, and Flush.
//
// Null-marked outputs keep buffers of their own, so a test sees whether a block wrote them.
#pragma once

#include <cstddef>
#include <vector>

#include "mac/engine/core/SignalBlockProcessor.h"

namespace HalvionQRT2::Test {

struct TestUnitSetup {
    ESignalBlockProcessor kind = eSBP_PassThrough;
    // A processor of the test's own, used instead of the kind when set.
    const ASignalBlockProcessor* pProcessor = nullptr;
    SBPAudioSpecs audio{512, 9, 48000};
    ChanMask inMask{0b1};   // system channels of the unit's inputs
    ChanMask outMask{0b1};  // and of its outputs
    size_t nInWidth = 1;
    size_t nOutWidth = 1;
    const void* pStaticSettings = nullptr;  // copied at Create
    size_t nStaticBytes = 0;
    float gain = 1.0f;
    // Memory beyond this is refused with code 1 (a test machine's limit, not the engine's).
    size_t nMaxBytes = size_t(256) << 20;
};

class CTestUnit {
public:
    CTestUnit();
    ~CTestUnit();
    CTestUnit(const CTestUnit&) = delete;
    CTestUnit& operator=(const CTestUnit&) = delete;

    // Finds the processor and lets it make its default user settings.
    EResult Create(const TestUnitSetup& setup);
    // New user settings from the host: validated (against the current layout once started),
    // copied into engine memory, and flagged as changed.
    EResult SetUserSettings(const void* settings, size_t bytes);
    // The streaming set-up and start: queries, allocation, Initialize per signal block.
    EResult Start();

    // The current block of input k (the history lies before it), output k, their states.
    float* Input(size_t k) const { return m_inputs[k] + m_nHistory * m_specs.nInWidth; }
    float* Output(size_t k) const { return m_outputs[k]; }
    float* Saved(size_t k) const { return m_saved.empty() ? nullptr : m_saved[k]; }
    CBufferState& State(size_t k) { return m_states[k]; }
    ChanMask& InNullMask() { return m_inNull; }
    ChanMask& OutNullMask() { return m_outNull; }
    void SetGain(float gain) { m_gain = gain; }

    // One engine block; output states are set back to "overwrite" afterwards.
    void Run(bool bypass = false);
    void Flush();
    void PrintState(CStatePrinter* printer) const;

    const ASignalBlockProcessor* Processor() const { return m_pProcessor; }
    const SBPUnitSpecs& Specs() const { return m_specs; }
    size_t BlockFrames() const { return m_specs.audioSpecs.nBlockFrames; }
    size_t HistoryFrames() const { return m_nHistory; }
    size_t SavedFrames() const { return m_nSaved; }
    CUserSettingsHandler& Handler() { return m_handler; }
    CWorkBuffer& WorkBuffer() { return m_workBuffer; }

private:
    void ReleaseStreaming();
    void* Allocate(size_t bytes);

    TestUnitSetup m_setup;
    std::vector<uint8_t> m_static;
    CSBPStaticSettings m_staticHolder{nullptr, 0};
    const ASignalBlockProcessor* m_pProcessor = nullptr;
    SBPUnitSpecs m_specs{};
    ChanMask m_inMask, m_outMask, m_inNull, m_outNull;
    float m_gain = 1.0f;

    CUserSettingsHandler m_handler;
    size_t m_nValidateBytes = 0;
    void* m_pExternal = nullptr;

    CBufferList m_list;
    CWorkBuffer m_workBuffer;
    size_t m_nWorkRequest = CWorkBuffer::kNone;
    DSP::CHelper m_helper{&m_list};
    StreamCounters m_counters{};

    bool m_bStarted = false;
    size_t m_nHistory = 0;
    size_t m_nSaved = 0;
    void* m_pUnitInstance = nullptr;
    std::vector<void*> m_blockInstances;
    std::vector<float*> m_inputs, m_outputs, m_saved, m_inPointers;
    std::vector<CBufferState> m_states;
    std::vector<CBufferState*> m_statePointers;
    std::vector<void*> m_allocations;
};

}  // namespace HalvionQRT2::Test
