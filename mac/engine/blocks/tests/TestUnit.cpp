/*
 * Drives one signal block processor through the life of a unit: settings, queries, allocation,
 * Initialize, then Process or Bypass per engine block, and Flush. Create must come first, as it
 * sets the processor and the specs that Start hands to each query. Start rebuilds the streaming
 * memory on every call and marks the unit as started only after its last step that can fail; until
 * then Run and Flush return at once. Run keeps each input buffer as history followed by the
 * current block, and moves the newest frames to the front when the block is done.
 */
#include "mac/engine/blocks/tests/TestUnit.h"

#include <cstring>

#include "mac/common/SysMem.h"

namespace HalvionQRT2::Test {

namespace {
// Marks "the processor did not touch the pointer" in Start. Null cannot serve for this, because a
// processor may hand back null to say that it now has no external buffer.
void* const kExternalUnchanged = reinterpret_cast<void*>(~uintptr_t(0));
}

CTestUnit::CTestUnit() {}

// Only the streaming memory is in m_allocations; the work buffer, the external buffer and the user
// settings outlive a restart, so each is given back here by its own route.
CTestUnit::~CTestUnit() {
    ReleaseStreaming();
    m_workBuffer.Release(m_nWorkRequest);
    if (m_pProcessor != nullptr && m_pExternal != nullptr) {
        m_pProcessor->FreeExternalBuffer(m_pExternal);
    }
    QRTFree(m_handler.GetRWPtr());
}

// A request of 0 bytes still gets 32, so null means only that memory ran out. The block is zeroed
// and recorded in m_allocations, which owns it until ReleaseStreaming.
void* CTestUnit::Allocate(size_t bytes) {
    const size_t aligned = QRTAlign(bytes);
    void* p = QRTAlloc(aligned == 0 ? 32 : aligned);
    if (p != nullptr) {
        SysMem::Zero(p, aligned == 0 ? 32 : aligned);
        m_allocations.push_back(p);
    }
    return p;
}

// The instance, input, output and saved pointers all refer to memory owned by m_allocations, so
// they are dropped with it and not freed one by one. Settings, external buffer and stream counters
// stay as they are.
void CTestUnit::ReleaseStreaming() {
    for (void* p : m_allocations)
        QRTFree(p);
    m_allocations.clear();
    m_blockInstances.clear();
    m_inputs.clear();
    m_outputs.clear();
    m_saved.clear();
    m_inPointers.clear();
    m_pUnitInstance = nullptr;
    m_bStarted = false;
}

EResult CTestUnit::Create(const TestUnitSetup& setup) {
    m_setup = setup;
    m_gain = setup.gain;
    m_pProcessor = setup.pProcessor;
    if (m_pProcessor == nullptr) {
        if (EResult r = ASignalBlockProcessor::GetSBP(setup.kind, m_pProcessor);
            r != eResult_NoError) {
            return r;
        }
    }
    // With no static settings both ends of the range are null, which gives an empty vector
    // whatever nStaticBytes says.
    m_static.assign(static_cast<const uint8_t*>(setup.pStaticSettings),
                    static_cast<const uint8_t*>(setup.pStaticSettings) +
                        (setup.pStaticSettings ? setup.nStaticBytes : 0));
    // The holder is a view into m_static, and m_specs in turn points at the holder and the two
    // masks. These members must stay in place while the specs are in use.
    m_staticHolder.SetView(m_static.empty() ? nullptr : m_static.data(), m_static.size());
    m_inMask = setup.inMask;
    m_outMask = setup.outMask;

    m_specs = SBPUnitSpecs{};
    m_specs.pStaticSettings = m_static.empty() ? nullptr : &m_staticHolder;
    m_specs.audioSpecs = setup.audio;
    m_specs.nInChans = m_inMask.count();
    m_specs.nInWidth = setup.nInWidth;
    m_specs.nOutChans = m_outMask.count();
    m_specs.nOutWidth = setup.nOutWidth;
    m_specs.pInChanMask = &m_inMask;
    m_specs.pOutChanMask = &m_outMask;
    // A provisional count for the queries made before Start, which asks the processor for the real
    // one.
    m_specs.nBlocks = 1;
    m_specs.pFilterExtBuffer = SBPUnitSpecs::NULL_EXT_BUFFER_REF;

    void* settings = nullptr;
    size_t bytes = 0, baseBytes = 0;
    if (EResult r = m_pProcessor->InitAllocUserSettings(m_specs, settings, bytes, baseBytes);
        r != eResult_NoError) {
        return r;
    }
    m_handler.Store(settings, bytes, baseBytes, false);
    // Start validates the default settings over their base bytes only, while the handler keeps the
    // full size too.
    m_nValidateBytes = baseBytes;
    return eResult_NoError;
}

EResult CTestUnit::SetUserSettings(const void* settings, size_t bytes) {
    if (m_pProcessor == nullptr) {
        return eResult_InvalidOperation;
    }
    // Before the start there is no settled layout to check against, so the settings are stored
    // unchecked and Start validates them.
    if (m_bStarted) {
        if (EResult r = m_pProcessor->ValidateSettings(m_specs, settings, bytes);
            r != eResult_NoError) {
            return r;
        }
    }
    // Copying before the old settings are freed keeps them in force if memory runs out, and lets
    // the caller pass the current settings themselves.
    void* copy = QRTDuplicate(settings, bytes);
    if (copy == nullptr && bytes != 0) {
        return Common::NewError("SetUserSettings", eResult_OutOfMemory, "No memory for settings");
    }
    QRTFree(m_handler.GetRWPtr());
    m_handler.Store(copy, bytes, bytes, true);
    m_nValidateBytes = bytes;
    return eResult_NoError;
}

EResult CTestUnit::Start() {
    if (m_pProcessor == nullptr) {
        return eResult_InvalidOperation;
    }
    // Clears m_bStarted as well, so a Start that fails further down leaves the unit stopped.
    ReleaseStreaming();
    const ASignalBlockProcessor& p = *m_pProcessor;
    const size_t blocks = p.GetNumBlocks(m_specs);
    // The block count goes into the specs before the remaining queries, since they all receive
    // m_specs. A count of 0 is raised to 1.
    m_specs.nBlocks = blocks != 0 ? blocks : 1;
    if (EResult r = p.ValidateSpecs(m_specs); r != eResult_NoError) {
        return r;
    }
    if (m_handler.GetRWPtr() != nullptr) {
        if (EResult r = p.ValidateSettings(m_specs, m_handler.GetRWPtr(), m_nValidateBytes);
            r != eResult_NoError) {
            return r;
        }
    }
    SBPExtMemAllocSpecs ext{};
    static_cast<SBPUnitSpecs&>(ext) = m_specs;
    ext.pUserSettings = m_handler.GetRWPtr();
    ext.nUserSettingsBytes = m_handler.GetNumBytes();
    void* pending = kExternalUnchanged;
    if (EResult r = p.InitAllocExternalBuffer(ext, m_pExternal, pending); r != eResult_NoError) {
        return r;
    }
    const size_t unitBytes = p.GetUnitInstanceBytes(m_specs);
    const size_t blockBytes = p.GetBlockInstanceBytes(m_specs);
    m_nSaved = p.GetNumSavedFrames(m_specs);
    const size_t prev = p.GetNumPrevFrames(m_specs);
    // Latency counts only for a processor that can be bypassed. The history is the larger of the
    // two needs: 64 previous frames and a latency of 128 give 128.
    const size_t latency = p.Bypassable() ? p.GetNumLatencyFrames(m_specs) : 0;
    m_nHistory = prev > latency ? prev : latency;
    const size_t workBytes = p.GetWorkBufferBytes(m_specs);

    const size_t frames = m_specs.audioSpecs.nBlockFrames;
    // Sizes are in bytes, 4 per float sample. Without history, a block of 512 frames of width 1
    // takes 2048 bytes per input.
    const size_t inBytes = SatMul(SatMul(SatAdd(m_nHistory, frames), m_specs.nInWidth), 4);
    const size_t outBytes = SatMul(SatMul(frames, m_specs.nOutWidth), 4);
    const size_t savedBytes = SatMul(SatMul(m_nSaved, m_specs.nOutWidth), 4);
    size_t total = QRTAlign(unitBytes);
    total = SatAdd(total, SatMul(QRTAlign(blockBytes), m_specs.nBlocks));
    total = SatAdd(total, SatMul(QRTAlign(inBytes), m_specs.nInChans));
    total = SatAdd(total, SatMul(QRTAlign(outBytes), m_specs.nOutChans));
    total = SatAdd(total, SatMul(QRTAlign(savedBytes), m_specs.nOutChans));
    total = SatAdd(total, workBytes);
    // Every failure from here on must go through this: it frees an external buffer the processor
    // has just made, but leaves the one from an earlier Start in m_pExternal.
    auto failed = [&](EResult r) {
        if (pending != kExternalUnchanged && pending != nullptr)
            p.FreeExternalBuffer(pending);
        ReleaseStreaming();
        return r;
    };
    if (total > m_setup.nMaxBytes || m_specs.nInChans > 64 || m_specs.nOutChans > 64) {
        return failed(Common::NewError("Start", eResult_OutOfMemory,
                                       "The unit's memory (%zu bytes) is beyond the test limit",
                                       total));
    }
    auto take = [&](size_t bytes, void*& to) { return (to = Allocate(bytes)) != nullptr; };
    bool ok = unitBytes == 0 || take(unitBytes, m_pUnitInstance);
    // Each block gets an entry, null if the processor wants no instance memory, so that
    // m_blockInstances can be indexed by block.
    for (size_t b = 0; ok && b < m_specs.nBlocks; ++b) {
        void* bi = nullptr;
        ok = blockBytes == 0 || take(blockBytes, bi);
        m_blockInstances.push_back(bi);
    }
    for (size_t k = 0; ok && k < m_specs.nInChans; ++k) {
        void* q = nullptr;
        ok = take(inBytes, q);
        m_inputs.push_back(static_cast<float*>(q));
    }
    for (size_t k = 0; ok && k < m_specs.nOutChans; ++k) {
        void* q = nullptr;
        ok = take(outBytes, q);
        m_outputs.push_back(static_cast<float*>(q));
        // m_saved has one buffer per output or stays empty; Saved and Run rely on that to pass
        // null.
        if (ok && m_nSaved != 0) {
            ok = take(savedBytes, q);
            m_saved.push_back(static_cast<float*>(q));
        }
    }
    if (!ok) {
        return failed(Common::NewError("Start", eResult_OutOfMemory, "No memory for the unit"));
    }
    if (EResult r = m_workBuffer.Update(m_nWorkRequest, workBytes); r != eResult_NoError) {
        return failed(r);
    }
    DSP::CHelper::CFeatureSet needs;
    p.GetDSPHelperNeeds(m_specs, needs);
    if (EResult r = m_helper.SetFeatureNeeds(needs); r != eResult_NoError) {
        return failed(r);
    }
    m_list.Flush();

    // No later step returns an error, so the old external buffer can now be replaced. An untouched
    // pointer keeps it; a null one frees it and leaves none.
    if (pending != kExternalUnchanged) {
        if (m_pExternal != nullptr)
            p.FreeExternalBuffer(m_pExternal);
        m_pExternal = pending;
    }
    m_states.assign(m_specs.nOutChans, CBufferState{1, 0});
    // The pointers refer to elements of m_states, which assign may have moved, so they are built
    // again after it.
    m_statePointers.clear();
    for (CBufferState& s : m_states)
        m_statePointers.push_back(&s);
    m_inPointers.resize(m_specs.nInChans);
    // The counters run on across restarts; these two record where in the stream the new set-up
    // begins.
    m_counters.nFramesAtChange = m_counters.nFrames;
    m_counters.nBlocksAtChange = m_counters.nBlocks;
    m_bStarted = true;
    for (size_t b = 0; b < m_specs.nBlocks; ++b) {
        SBPStateData state{};
        static_cast<SBPUnitSpecs&>(state) = m_specs;
        state.pUserSettingsHandler = &m_handler;
        state.pUnitInstance = m_pUnitInstance;
        state.pBlockInstance = m_blockInstances[b];
        state.pExtBuffer = &m_pExternal;
        state.pWorkBuffer = &m_workBuffer;
        state.pDSPHelper = &m_helper;
        state.iBlock = b;
        p.Initialize(state);
    }
    return eResult_NoError;
}

void CTestUnit::Run(bool bypass) {
    if (!m_bStarted) {
        return;
    }
    const size_t frames = m_specs.audioSpecs.nBlockFrames;
    const size_t w = m_specs.nInWidth;
    for (size_t k = 0; k < m_specs.nInChans; ++k) {
        m_inPointers[k] = Input(k);
        // The samples are cleared to agree with the null mark, because they may become history for
        // later blocks, when the mark could be gone.
        if (m_inNull.test(k)) {
            std::memset(Input(k), 0, frames * w * sizeof(float));
        }
    }
    SBPCallData call{};
    static_cast<SBPUnitSpecs&>(call) = m_specs;
    call.pUserSettingsHandler = &m_handler;
    call.pUnitInstance = m_pUnitInstance;
    call.pExtBuffer = &m_pExternal;
    call.pWorkBuffer = &m_workBuffer;
    call.pDSPHelper = &m_helper;
    call.in.apChans = m_inPointers.data();
    call.in.pNullChanMask = &m_inNull;
    call.out.apChans = m_outputs.empty() ? nullptr : m_outputs.data();
    call.out.pNullChanMask = &m_outNull;
    call.apBufferStates = m_statePointers.data();
    call.apSavedFrames = m_saved.empty() ? nullptr : m_saved.data();
    // A processor without gain gets the unit gain reference, so a value from SetGain does not
    // reach it.
    call.pGain = m_pProcessor->HasGain() ? &m_gain : SBPCallData::UNIT_GAIN_REF;
    call.pStreamCounters = &m_counters;
    // The signal blocks run in index order on the same buffers, and the output states are not
    // reset between them, so each one meets what the one before left there.
    for (size_t b = 0; b < m_specs.nBlocks; ++b) {
        call.pBlockInstance = m_blockInstances[b];
        call.iBlock = b;
        if (bypass) {
            m_pProcessor->Bypass(call);
        } else {
            m_pProcessor->Process(call);
        }
    }
    // The last m_nHistory frames become the next block's history.
    if (m_nHistory != 0) {
        for (size_t k = 0; k < m_specs.nInChans; ++k) {
            // Source and target overlap when the history is longer than a block: with 4 history
            // frames and 2 new ones, frames 2 to 5 move to 0 to 3. The current block itself is not
            // overwritten, so tests can still read Input after Run.
            std::memmove(m_inputs[k], m_inputs[k] + frames * w, m_nHistory * w * sizeof(float));
        }
    }
    for (CBufferState& s : m_states)
        s = CBufferState{1, 0};
    // Advanced after the calls, so during a block the counters give the frames and blocks
    // completed before it.
    m_counters.nFrames += frames;
    ++m_counters.nBlocks;
}

// Silences history, current input and saved frames before each signal block clears its own state.
// Settings, gain, counters and output buffers are not changed.
void CTestUnit::Flush() {
    if (!m_bStarted) {
        return;
    }
    const size_t frames = m_specs.audioSpecs.nBlockFrames;
    for (float* in : m_inputs) {
        std::memset(in, 0, (m_nHistory + frames) * m_specs.nInWidth * sizeof(float));
    }
    for (float* s : m_saved) {
        std::memset(s, 0, m_nSaved * m_specs.nOutWidth * sizeof(float));
    }
    for (size_t b = 0; b < m_specs.nBlocks; ++b) {
        SBPStateData state{};
        static_cast<SBPUnitSpecs&>(state) = m_specs;
        state.pUserSettingsHandler = &m_handler;
        state.pUnitInstance = m_pUnitInstance;
        state.pBlockInstance = m_blockInstances[b];
        state.pExtBuffer = &m_pExternal;
        state.pWorkBuffer = &m_workBuffer;
        state.pDSPHelper = &m_helper;
        state.iBlock = b;
        m_pProcessor->Flush(state);
    }
}

// Needs only the processor and its settings, so it also works before Start.
void CTestUnit::PrintState(CStatePrinter* printer) const {
    if (m_pProcessor != nullptr) {
        m_pProcessor->PrintState(printer, m_handler.GetRWPtr(), m_handler.GetNumBytes());
    }
}

}  // namespace HalvionQRT2::Test
