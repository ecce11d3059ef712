/*
 * Runs one signal processor on the channels a trace has given it. TraceStart and TraceChan collect
 * the channels, InitAllocStreaming turns them into sizes and memory, FillBuffers and FillCallData
 * bind the pointers, and InitStreamingData clears stale memory and initializes the processor
 * before ProcessBlock runs. Each signal block has its own SBPCallData while the input slots rotate
 * underneath, so block i sees the input from i blocks ago. External objects made by the processor
 * are first held as pending and become current in a separate step, so the one in use stays until
 * the switch.
 */
#include "mac/engine/graph/SectionUnit.h"
#include "mac/engine/graph/UnitFilter.h"

#include <cmath>
#include <cstring>

#include "mac/engine/core/SignalBlockProcessor.h"
#include "mac/common/Log.h"
#include "mac/engine/graph/HalvionQRT.h"
#include "mac/engine/graph/QRTStage.h"
#include "mac/engine/core/StatePrinter.h"

namespace HalvionQRT2 {

namespace {
// Tells that the processor left the result alone when asked for an external object. It differs
// from null, which AdoptPending takes as an order to drop the current object.
void* const kNoExternal = reinterpret_cast<void*>(~uintptr_t(0));

bool IsRealExternal(const void* p) {
    return p != nullptr && p != kNoExternal;
}

EResult UnitOutOfMemory(const char* what) {
    return Common::NewError("InitAllocStreaming", eResult_OutOfMemory, "No memory for the %s",
                            what);
}
}  // namespace

// Turns the mask into positions in the packed channel arrays: with channels 1 and 4 processed,
// values[1] is 0, values[4] is 1 and the rest are all ones.
void CSectionUnitChannelBinding::GetBinding(size_t values[64]) const {
    const ChanMask processed = m_pUnit->GetProcessedChan(m_nSide);
    size_t k = 0;
    for (size_t p = 0; p < 64; ++p)
        values[p] = processed.test(p) ? k++ : ~size_t(0);
}

CSectionUnit::CSectionUnit(CStageSection* section)
    : AQRTComponent(kComp_Unit, section),
      m_history(section->GetEngine()->GetBufferList()),
      m_saved(section->GetEngine()->GetBufferList()),
      m_pointers(section->GetEngine()->GetBufferList()),
      m_records(section->GetEngine()->GetBufferList()),
      m_instance(section->GetEngine()->GetBufferList()) {}

CSectionUnit::~CSectionUnit() {
    if (CHalvionQRT* engine = Engine(); engine != nullptr)
        engine->GetWorkBuffer().Release(m_nWorkRequest);
    ReleasePending();
    if (IsRealExternal(m_pCurrentExt) && m_pCurrentExtSBP != nullptr)
        m_pCurrentExtSBP->FreeExternalBuffer(m_pCurrentExt);
    QRTFree(m_handler.GetRWPtr());
    delete m_pFilter;
}

AQRTComponent* CSectionUnit::GetChild(size_t i) const {
    return i == 0 ? m_pFilter : nullptr;
}

CHalvionQRT* CSectionUnit::Engine() const {
    return static_cast<CHalvionQRT*>(GetHalvionQRTComponent());
}

CStageSection* CSectionUnit::Section() const {
    return static_cast<CStageSection*>(GetParent());
}

// The new filter and settings are built first and the old ones replaced only when both succeed, so
// a failed Init leaves the unit as it was.
EResult CSectionUnit::Init(const CSectionUnitDesc* desc) {
    if (desc == nullptr)
        return Common::NewError("Init", eResult_InvalidParameter, "No unit descriptor");
    const auto* section = static_cast<const CStageSectionDesc*>(desc->GetParent(kQRTDesc_Section));
    if (section == nullptr || section->m_pSBP == nullptr)
        return Common::NewError("Init", eResult_InvalidParameter, "Unit without a section");
    CUnitFilter* filter = nullptr;
    if (desc->GetCount() != 0) {
        filter = new (std::nothrow) CUnitFilter(this);
        if (filter == nullptr)
            return Common::NewError("Init", eResult_OutOfMemory, nullptr);
        if (EResult r = filter->Init(desc->GetElmt(0)); r != eResult_NoError) {
            delete filter;
            return r;
        }
    }
    SBPInitSpecs init{};
    init.pStaticSettings = desc->GetStaticSettings();
    void* settings = nullptr;
    size_t bytes = 0, baseBytes = 0;
    if (EResult r = section->m_pSBP->InitAllocUserSettings(init, settings, bytes, baseBytes);
        r != eResult_NoError) {
        delete filter;
        return r;
    }
    delete m_pFilter;
    m_pFilter = filter;
    QRTFree(m_handler.GetRWPtr());
    m_handler.Store(settings, bytes, baseBytes, false);
    m_pDesc = desc;
    m_pSBP = section->m_pSBP;
    return eResult_NoError;
}

const char* CSectionUnit::GetName(bool raw) const {
    return NameOrPlaceholder(m_pDesc != nullptr ? m_pDesc->GetName() : nullptr, raw);
}

// Gives the channels the processor is called with, which can be more than were traced: with input
// caps {0, 1}, forced channels and only channel 0 traced, both are returned and FillBuffers feeds
// silence to channel 1. Without output caps the processor writes the same channels it reads, so
// the input mask serves both sides.
ChanMask CSectionUnit::GetProcessedChan(int side) const {
    if (m_pDesc == nullptr || m_pSBP == nullptr)
        return ChanMask();
    const ChanMask inCaps = m_pDesc->GetChanCaps(0);
    const ChanMask in = inCaps.any() && m_pSBP->ForceChannels() ? inCaps : m_tracedIn;
    if (side == 0)
        return in;
    if (m_pSBP->IsMonitor())
        return ChanMask();
    const ChanMask outCaps = m_pDesc->GetChanCaps(1);
    if (outCaps.any())
        return m_pSBP->ForceChannels() ? outCaps : m_tracedOut;
    return in;
}

void CSectionUnit::GetChannelBinding(int side, size_t values[64]) const {
    CSectionUnitChannelBinding(this, side).GetBinding(values);
}

// Block 0 lives in m_call0 and the others in m_records, shifted by one. An index out of range
// gives block 0 here, whereas Record does not check, so its callers must stay below m_nBlocks.
const SBPCallData& CSectionUnit::GetCallData(size_t block) const {
    if (block == 0 || block >= m_nBlocks)
        return m_call0;
    return static_cast<const SBPCallData*>(m_records.GetCurrent())[block - 1];
}

SBPCallData* CSectionUnit::Record(size_t block) {
    return block == 0 ? &m_call0 : static_cast<SBPCallData*>(m_records.GetCurrent()) + (block - 1);
}

void CSectionUnit::TraceStart() {
    m_tracedIn.reset();
    m_tracedOut.reset();
}

// Asks the next node about each channel this unit could write and takes p only if one of them is
// wanted. The search goes on after a hit, since m_tracedOut and stageOutputs need the full set.
// Input caps, if there are any, limit which p is accepted.
EResult CSectionUnit::TraceChan(size_t p, AQRTNode* next, ESignalType type, ChanMask& stageOutputs,
                                ESignalType outType, bool& used) {
    used = false;
    if (m_pDesc == nullptr || m_pSBP == nullptr)
        return eResult_NoError;
    const ChanMask inCaps = m_pDesc->GetChanCaps(0);
    ChanMask candidates;
    if (inCaps.any() && !inCaps.test(p))
        return eResult_NoError;
    // A monitor has no output that could be wanted downstream, so it takes the channel without
    // asking.
    if (m_pSBP->IsMonitor()) {
        m_tracedIn.set(p);
        used = true;
        return eResult_NoError;
    }
    // With output caps {2, 3} an input on channel 0 is traced on to 2 and 3; without caps it stays
    // on its own channel.
    const ChanMask outCaps = m_pDesc->GetChanCaps(1);
    if (outCaps.any())
        candidates = outCaps;
    else
        candidates.set(p);
    for (size_t q = 0; q < 64; ++q) {
        if (!candidates.test(q))
            continue;
        bool qUsed = false;
        if (EResult r = next->TraceChan(q, outType, qUsed); r != eResult_NoError)
            return r;
        if (qUsed) {
            m_tracedOut.set(q);
            stageOutputs.set(q);
            m_tracedIn.set(p);
            used = true;
        }
    }
    return eResult_NoError;
}

// The processor is shown the current object and may give a new one, the same one, null or nothing.
// The outcome only becomes pending, in place of an earlier offer; on error both pending and
// current stay as they were.
EResult CSectionUnit::OfferExternal(const SBPExtMemAllocSpecs& specs) {
    void* result = kNoExternal;
    if (EResult r = m_pSBP->InitAllocExternalBuffer(specs, m_pCurrentExt, result);
        r != eResult_NoError) {
        return r;
    }
    ReleasePending();
    m_pPendingExt = result;
    m_pPendingExtSBP = m_pSBP;
    m_bPending = true;
    return eResult_NoError;
}

// An offer can name the current object again; freeing it here would pull it from under the running
// unit.
void CSectionUnit::ReleasePending() {
    if (m_bPending && IsRealExternal(m_pPendingExt) && m_pPendingExt != m_pCurrentExt &&
        m_pPendingExtSBP != nullptr) {
        m_pPendingExtSBP->FreeExternalBuffer(m_pPendingExt);
    }
    m_pPendingExt = nullptr;
    m_pPendingExtSBP = nullptr;
    m_bPending = false;
}

// A pending null drops and frees the current object, while kNoExternal leaves it in place. The
// processor is stored along with its object, because that one has to free it even if m_pSBP has
// changed since.
void CSectionUnit::AdoptPending() {
    if (!m_bPending)
        return;
    if (m_pPendingExt != kNoExternal && m_pPendingExt != m_pCurrentExt) {
        if (IsRealExternal(m_pCurrentExt) && m_pCurrentExtSBP != nullptr)
            m_pCurrentExtSBP->FreeExternalBuffer(m_pCurrentExt);
        m_pCurrentExt = m_pPendingExt;
        m_pCurrentExtSBP = m_pPendingExtSBP;
    }
    m_pPendingExt = nullptr;
    m_pPendingExtSBP = nullptr;
    m_bPending = false;
}

// Tracing must be complete, because channel counts and widths come from its masks and from the
// section's settled types. m_bStreaming stays false until the last step, so an error on the way
// leaves ProcessBlock idle.
EResult CSectionUnit::InitAllocStreaming() {
    CHalvionQRT* engine = Engine();
    CStageSection* section = Section();
    if (engine == nullptr || section == nullptr || m_pSBP == nullptr)
        return Common::NewError("InitAllocStreaming", eResult_InvalidOperation, "Unit not set up");
    const ASignalBlockProcessor& sbp = *m_pSBP;
    m_bStreaming = false;

    // 1. Clipping specs.
    m_call0 = SBPCallData{};
    SBPUnitSpecs& specs = m_call0;
    specs.pStaticSettings = m_pDesc->GetStaticSettings();
    specs.audioSpecs = engine->GetAudioSpecs();
    specs.pHostData = engine->GetHostData();
    m_nIn = GetProcessedChan(0).count();
    m_nOut = GetProcessedChan(1).count();
    specs.nInChans = m_nIn;
    specs.nInWidth = GetSigWidth(section->GetSigType(0));
    specs.nOutChans = m_nOut;
    specs.nOutWidth = GetSigWidth(section->GetSigType(1));
    specs.pInChanMask = &m_tracedIn;
    specs.pOutChanMask = &m_tracedOut;
    // Not known until step 3, as the filter has to prepare its data before its block count is
    // read.
    specs.nBlocks = 0;
    specs.pFilterExtBuffer = SBPUnitSpecs::NULL_EXT_BUFFER_REF;
    m_call0.in.pNullChanMask = SBPIOSpecs::EMPTY_CHAN_MASK_REF;
    m_call0.out.pNullChanMask = SBPIOSpecs::EMPTY_CHAN_MASK_REF;
    m_call0.pGain = SBPCallData::UNIT_GAIN_REF;

    // 2. The filter chooses and prepares its data.
    if (m_pFilter != nullptr) {
        if (EResult r = m_pFilter->InitAllocStreaming(); r != eResult_NoError)
            return r;
    }
    // 3. Signal blocks.
    const size_t b = sbp.GetNumBlocks(specs);
    const size_t d = m_pFilter != nullptr ? m_pFilter->GetNumBlocks() : 0;
    if (b != 0 && d != 0 && b != d)
        return Common::NewError("GetNumBlocks", eResult_InvalidOperation,
                                "Inconsistent number of signal blocks");
    // The processor's count goes first, then the filter's, then 1, with zero meaning no
    // preference: 0 and 4 give 4, 0 and 0 give 1. A pair such as 2 and 4 was refused above.
    m_nBlocks = b != 0 ? b : (d != 0 ? d : 1);
    specs.nBlocks = m_nBlocks;
    if (m_pFilter != nullptr)
        specs.pFilterExtBuffer = m_pFilter->GetExternalBuffer();
    const size_t K = m_nBlocks;

    // 4. Specs, settings and the external object.
    if (EResult r = sbp.ValidateSpecs(specs); r != eResult_NoError)
        return r;
    if (m_handler.GetNumAllocatedBytes() != 0) {
        if (EResult r = sbp.ValidateSettings(specs, m_handler.GetRWPtr(), m_handler.GetNumBytes());
            r != eResult_NoError) {
            return r;
        }
    }
    {
        // Only offered here; InitStreamingData makes it current, so the object in use is kept if a
        // later step fails.
        SBPExtMemAllocSpecs ext{};
        static_cast<SBPUnitSpecs&>(ext) = specs;
        ext.pUserSettings = m_handler.GetRWPtr();
        ext.nUserSettingsBytes = m_handler.GetNumBytes();
        if (EResult r = OfferExternal(ext); r != eResult_NoError)
            return r;
    }

    // 5. Sizes.
    m_nUnitBytes = QRTAlign(sbp.GetUnitInstanceBytes(specs));
    m_nBlockBytes = QRTAlign(sbp.GetBlockInstanceBytes(specs));
    m_nSavedFrames = sbp.GetNumSavedFrames(specs);
    m_nPrevFrames = sbp.GetNumPrevFrames(specs);
    // Bypass works from the same call records as Process, so the history must reach back at least
    // as far as the latency: 64 previous frames with a latency of 256 become 256.
    if (sbp.Bypassable()) {
        const size_t latency = sbp.GetNumLatencyFrames(specs);
        if (latency > m_nPrevFrames)
            m_nPrevFrames = latency;
    }
    const size_t B = specs.audioSpecs.nBlockFrames;
    // Previous frames rounded up to whole blocks: 300 frames with blocks of 128 give 427 / 128 =
    // 3.
    m_nHistBlocks = m_nPrevFrames == 0 ? 0 : SatAdd(m_nPrevFrames, B - 1) / B;

    // 6. Work buffer.
    if (EResult r = engine->GetWorkBuffer().Update(m_nWorkRequest, sbp.GetWorkBufferBytes(specs));
        r != eResult_NoError) {
        return r;
    }

    // 7. Block routine.
    m_bStore = !(K == 1 && m_nPrevFrames == 0);

    // 8. Memory; any product that overflows fails the layout.
    const size_t I = m_nIn, O = m_nOut, S = m_nSavedFrames;
    const size_t inW = specs.nInWidth, outW = specs.nOutWidth;
    // Every slot keeps the H blocks before it of its own, so that each call record finds the P
    // frames that preceded its block in front of it.
    m_nHistFrames = m_bStore ? SatMul(SatMul(SatAdd(m_nHistBlocks, 1), K), B) : 0;
    const size_t instanceBytes = SatAdd(m_nUnitBytes, SatMul(K, m_nBlockBytes));
    const size_t historyBytes = SatMul(SatMul(SatMul(I, inW), m_nHistFrames), sizeof(float));
    const size_t savedBytes = SatMul(SatMul(SatMul(SatMul(K, O), outW), S), sizeof(float));
    const size_t savedPerBlock = S > 0 ? O : 0;
    size_t pointerCount = SatMul(K, SatAdd(I, savedPerBlock));
    pointerCount = SatAdd(pointerCount, SatAdd(SatAdd(K, I), SatAdd(O, 1)));
    const size_t pointerBytes = SatMul(pointerCount, sizeof(void*));
    const size_t recordBytes = SatMul(K - 1, sizeof(SBPCallData));
    struct Need {
        CMemBuffer* buffer;
        size_t bytes;
        void** address;
        const char* what;
    };
    void* instance = nullptr;
    void* history = nullptr;
    void* saved = nullptr;
    void* pointers = nullptr;
    void* records = nullptr;
    const Need needs[] = {
        {&m_instance, instanceBytes, &instance, "instance data"},
        {&m_history, historyBytes, &history, "input history"},
        {&m_saved, savedBytes, &saved, "saved frames"},
        {&m_pointers, pointerBytes, &pointers, "pointer arrays"},
        {&m_records, recordBytes, &records, "call records"},
    };
    for (const Need& n : needs) {
        // All ones is where the saturating sums and products end up on overflow.
        if (n.bytes == ~size_t(0))
            return UnitOutOfMemory(n.what);
        size_t bytes = n.bytes;
        if (EResult r = n.buffer->GetVoidPtr(bytes, *n.address, eBufferOp_Exact);
            r != eResult_NoError) {
            return r;
        }
    }
    m_pHistory = static_cast<float*>(history);

    // 9. Bindings.
    if (EResult r = FillBuffers(); r != eResult_NoError)
        return r;
    m_bStreaming = true;
    return eResult_NoError;
}

// Divides the pointer buffer into slot table, outputs and slots, then aims them at sample memory.
// The arrays are packed: position k counts processed channels and is not a channel number, and the
// silent and discarded masks use k as well.
EResult CSectionUnit::FillBuffers() {
    CHalvionQRT* engine = Engine();
    CQRTStage* stage = static_cast<CQRTStage*>(GetQRTStageComponent());
    const CBufferHandler& outHandler = stage->GetBufferHandler();
    const CBufferHandler* inHandler = stage->GetPrevBufferHandler();
    const size_t K = m_nBlocks, I = m_nIn, O = m_nOut, S = m_nSavedFrames;
    const size_t B = m_call0.audioSpecs.nBlockFrames;
    const size_t savedPerBlock = S > 0 ? O : 0;

    m_silentIn.reset();
    m_discardedOut.reset();
    void** ptrs = static_cast<void**>(m_pointers.GetCurrent());
    m_ppSlots = reinterpret_cast<float**>(ptrs);  // K + 1 entries (as float**)
    m_ppFilterData = nullptr;
    m_ppOutputs = reinterpret_cast<float**>(ptrs + K + 1);
    float** slotArea = m_ppOutputs + O;
    m_ppSlotInputs = slotArea;
    auto slotInputs = [&](size_t i) { return slotArea + i * (I + savedPerBlock); };
    for (size_t i = 0; i <= K; ++i)
        reinterpret_cast<float***>(ptrs)[i] = slotInputs(i);

    // Outputs.
    const ChanMask outs = GetProcessedChan(1);
    size_t k = 0;
    for (size_t q = 0; q < 64; ++q) {
        if (!outs.test(q))
            continue;
        float* buffer = m_tracedOut.test(q) ? outHandler.GetBuffer(q) : nullptr;
        CBufferState* state = m_tracedOut.test(q) ? outHandler.GetBufferState(q) : nullptr;
        // A forced channel that nobody uses still needs somewhere to write: with outputs {0, 1}
        // forced and only 1 traced, position 0 gets the scratch buffer and bit 0 of
        // m_discardedOut.
        if (buffer == nullptr || state == nullptr) {
            buffer = engine->GetScratchBuffer();
            state = engine->GetScratchState();
            m_discardedOut.set(k);
        }
        m_ppOutputs[k] = buffer;
        m_apStates[k] = state;
        ++k;
    }
    for (; k < 64; ++k)
        m_apStates[k] = nullptr;

    // Saved frames of each signal block.
    float* saved = static_cast<float*>(m_saved.GetCurrent());
    const size_t outW = m_call0.nOutWidth, inW = m_call0.nInWidth;
    for (size_t i = 0; i < K && S > 0; ++i) {
        // Block 1, output 1 of 2, with 64 saved frames of width 2 starts at (1 * 2 + 1) * 64 * 2 =
        // 384 floats.
        for (size_t o = 0; o < O; ++o)
            slotInputs(i)[I + o] = saved + ((i * O + o) * S) * outW;
    }

    // Inputs: the physical slot K, then the history slots.
    const ChanMask ins = GetProcessedChan(0);
    k = 0;
    for (size_t p = 0; p < 64; ++p) {
        if (!ins.test(p))
            continue;
        float* buffer =
            m_tracedIn.test(p) && inHandler != nullptr ? inHandler->GetBuffer(p) : nullptr;
        if (buffer == nullptr) {
            buffer = engine->GetSilentBuffer();
            m_silentIn.set(k);
        }
        slotInputs(K)[k] = buffer;
        ++k;
    }
    for (size_t i = 0; i < K; ++i) {
        for (size_t c = 0; c < I; ++c) {
            // Points past the H blocks reserved in front of the slot's own block. With 1024
            // history frames, H = 3, B = 128 and width 1, channel 1 of slot 1 starts at 1024 + (1
            // * 4 + 3) * 128 = 1920.
            slotInputs(i)[c] =
                m_bStore
                    ? m_pHistory +
                          (c * m_nHistFrames + (i * (m_nHistBlocks + 1) + m_nHistBlocks) * B) * inW
                    : nullptr;
        }
    }
    // The first BlockStore advances this to slot 0. FillCallData reads it, so it must be set
    // before the loop.
    m_iNewest = K - 1;
    for (size_t i = 0; i < K; ++i)
        FillCallData(i);
    return eResult_NoError;
}

void CSectionUnit::FillCallData(size_t i) {
    CHalvionQRT* engine = Engine();
    SBPCallData* record = Record(i);
    // m_call0 supplies the specs for the other records, so it must not be reset itself.
    if (i != 0) {
        *record = SBPCallData{};
        static_cast<SBPUnitSpecs&>(*record) = m_call0;
    }
    const size_t K = m_nBlocks;
    const size_t I = m_nIn;
    const size_t savedPerBlock = m_nSavedFrames > 0 ? m_nOut : 0;
    record->pUserSettingsHandler = &m_handler;
    uint8_t* instance = static_cast<uint8_t*>(m_instance.GetCurrent());
    record->pUnitInstance = m_nUnitBytes > 0 ? instance : nullptr;
    record->pBlockInstance =
        m_nBlockBytes > 0 ? instance + m_nUnitBytes + i * m_nBlockBytes : nullptr;
    // The address of the member is passed, so AdoptPending takes effect without refilling the
    // records; pGain does the same for m_fTotalGain.
    record->pExtBuffer = &m_pCurrentExt;
    record->pWorkBuffer = &engine->GetWorkBuffer();
    record->pDSPHelper = &engine->GetDSPHelper();
    record->iBlock = i;
    record->pFilterData = m_pFilter != nullptr ? m_pFilter->GetData(i) : nullptr;
    float** const* slots = reinterpret_cast<float** const*>(m_ppSlots);
    if (!m_bStore)
        record->in.apChans = slots[K];
    else
        record->in.apChans = slots[(K + m_iNewest - i) % K];
    record->in.pNullChanMask = &m_silentIn;
    record->out.apChans = m_nOut > 0 ? m_ppOutputs : nullptr;
    record->out.pNullChanMask = &m_discardedOut;
    record->apBufferStates = m_apStates;
    // Indexed by i and not by the rotating slot: saved frames belong to a signal block and stay
    // put while the inputs move on.
    record->apSavedFrames = m_nSavedFrames > 0 ? slots[i] + I : nullptr;
    (void)savedPerBlock;
    record->pGain = m_pSBP->HasGain() ? &m_fTotalGain : SBPCallData::UNIT_GAIN_REF;
    record->pInBinding = &m_inBinding;
    record->pOutBinding = &m_outBinding;
    record->pStreamCounters = &engine->GetStreamCounters();
}

EResult CSectionUnit::InitStreamingData() {
    if (m_pFilter != nullptr) {
        if (EResult r = m_pFilter->InitStreamingData(); r != eResult_NoError)
            return r;
    }
    // Comes before Initialize, which reaches the external object through its record, and before
    // the early return, so a unit that is not streaming does not hold on to a pending object.
    AdoptPending();
    if (!m_bStreaming)
        return eResult_NoError;
    // A unit that did not run in the layout before (its section or stage switched on, its
    // outputs used again) starts from silence: its memory still holds what it last ran on, which
    // would come out as a burst of old sound.
    const uint64_t serial = Engine()->GetLayoutSerial();
    // Last run in layout 4 and now in 5 keeps its memory; last run in 3 and now in 5 is cleared.
    if (m_nStreamedLayout + 1 != serial) {
        for (CMemBuffer* b : {&m_history, &m_saved, &m_instance}) {
            if (void* p = b->GetCurrent(); p != nullptr)
                std::memset(p, 0, b->GetCurrentBytes());
        }
    }
    m_nStreamedLayout = serial;
    for (size_t i = 0; i < m_nBlocks; ++i)
        m_pSBP->Initialize(*Record(i));
    m_benchmark.Reset();
    return eResult_NoError;
}

// Advances to the next slot, gives it its history and copies in the new block. The history goes
// first: with K = 1 the old and new slot are the same, and the input copy would overwrite frames
// still needed.
void CSectionUnit::BlockStore() {
    const size_t K = m_nBlocks, I = m_nIn;
    const size_t B = m_call0.audioSpecs.nBlockFrames;
    const size_t w = m_call0.nInWidth;
    const size_t previous = m_iNewest;
    m_iNewest = (m_iNewest + 1) % K;
    float** const* slots = reinterpret_cast<float** const*>(m_ppSlots);
    float* const* newest = slots[m_iNewest];
    if (m_nPrevFrames > 0) {
        // The P frames before the new block: the end of the previous newest slot (with its own
        // frames before it), copied in front of the new slot.
        const size_t P = m_nPrevFrames;
        float* const* older = slots[previous];
        // For P = 300 and B = 128 the copy starts 172 frames before the older block and ends with
        // it, so part comes from that slot's own history. memmove is needed because the ranges
        // overlap when K = 1 and P exceeds B.
        for (size_t c = 0; c < I; ++c)
            std::memmove(newest[c] - P * w, older[c] + B * w - P * w, P * w * sizeof(float));
    }
    for (size_t i = 0; i < K; ++i)
        Record(i)->in.apChans = slots[(K + m_iNewest - i) % K];
    float* const* physical = slots[K];
    for (size_t c = 0; c < I; ++c)
        std::memcpy(newest[c], physical[c], B * w * sizeof(float));
}

void CSectionUnit::ProcessBlock() {
    if (!m_bStreaming)
        return;
    m_benchmark.Start();
    if (m_bStore)
        BlockStore();
    for (size_t i = 0; i < m_nBlocks; ++i) {
        if (m_bBypassed)
            m_pSBP->Bypass(*Record(i));
        else
            m_pSBP->Process(*Record(i));
    }
    m_benchmark.Stop();
}

EResult CSectionUnit::Bypass(bool on) {
    HostCallEnter(false);
    EResult r = eResult_NoError;
    if (!on || (m_pSBP != nullptr && m_pSBP->Bypassable()))
        m_bBypassed = on;
    else
        r = Common::NewError("Bypass", eResult_InvalidOperation, "Unit cannot be bypassed");
    HostCallLeave(false);
    return r;
}

EResult CSectionUnit::SetGain(float gain) {
    HostCallEnter(false);
    EResult r = eResult_NoError;
    const float old = m_fGain;
    if (!(gain == old)) {
        r = TryProperty(kProp_UnitGain, &gain, kSense_Origin);
        if (r != eResult_NoError)
            TryProperty(kProp_UnitGain, &old, kSense_Origin);
        Property_CleanUp();
    }
    HostCallLeave(false);
    return r;
}

// Keeps m_fTotalGain equal to unit gain times section gain: 0.5 and 2 give 1. On a section change
// the incoming value is used instead of GetGain, so it does not matter whether the section has
// stored it yet.
EResult CSectionUnit::HandleProperty(EProperty id, const void* value) {
    const bool hasGain = m_pSBP != nullptr && m_pSBP->HasGain();
    if (id == kProp_UnitGain) {
        const float g = *static_cast<const float*>(value);
        if (!hasGain && g != 1.0f) {
            return Common::NewError("HandleProperty", eResult_InvalidOperation,
                                    "Signal block processor does not handle gain");
        }
        m_fGain = g;
        m_fTotalGain = g * Section()->GetGain();
        return eResult_NoError;
    }
    if (id == kProp_SectionGain) {
        const float total = *static_cast<const float*>(value) * m_fGain;
        if (!hasGain && total != 1.0f) {
            return Common::NewError("HandleProperty", eResult_InvalidOperation,
                                    "Signal block processor does not handle gain");
        }
        m_fTotalGain = total;
        return eResult_NoError;
    }
    return AQRTComponent::HandleProperty(id, value);
}

// Checks settings without storing them. While streaming it also leaves an external object pending,
// which WriteSettingsBytes adopts once the settings are stored.
EResult CSectionUnit::ValidateUserSettings(const void* settings, size_t bytes) {
    CHalvionQRT* engine = Engine();
    if (m_pSBP == nullptr || engine == nullptr)
        return Common::NewError("ValidateUserSettings", eResult_InvalidOperation,
                                "Unit not set up");
    SBPUnitSpecs specs = m_call0;
    specs.pStaticSettings = m_pDesc->GetStaticSettings();
    specs.audioSpecs = engine->GetAudioSpecs();
    specs.pHostData = engine->GetHostData();
    if (EResult r = m_pSBP->ValidateSettings(specs, settings, bytes); r != eResult_NoError)
        return r;
    if (!m_bStreaming)
        return eResult_NoError;
    SBPExtMemAllocSpecs ext{};
    static_cast<SBPUnitSpecs&>(ext) = specs;
    ext.pUserSettings = settings;
    ext.nUserSettingsBytes = bytes;
    return OfferExternal(ext);
}

// Validation comes first, so refused settings leave the stored bytes untouched. The pending object
// becomes current only after the settings it was made for are in place.
EResult CSectionUnit::WriteSettingsBytes(const void* settings, size_t bytes) {
    HostCallEnter(false);
    EResult r = ValidateUserSettings(settings, bytes);
    if (r == eResult_NoError) {
        if (m_handler.GetRWPtr() != nullptr && bytes <= m_handler.GetNumAllocatedBytes()) {
            std::memcpy(m_handler.GetRWPtr(), settings, bytes);
            m_handler.Rewrite(bytes);
        } else {
            void* copy = QRTDuplicate(settings, bytes);
            // Null is a failure only for a non-zero size. The old buffer is freed after the copy
            // exists, so running out of memory keeps the old settings.
            if (copy == nullptr && bytes != 0) {
                r = Common::NewError("Write", eResult_OutOfMemory, "No memory for the settings");
            } else {
                QRTFree(m_handler.GetRWPtr());
                m_handler.Store(copy, bytes, bytes, true);
            }
        }
        if (r == eResult_NoError)
            AdoptPending();
    }
    HostCallLeave(false);
    return r;
}

// Clears the input history and saved frames directly; instance data is not zeroed here but left to
// the processor's own Flush, called for each signal block.
void CSectionUnit::Flush() {
    if (void* h = m_history.GetCurrent(); h != nullptr)
        std::memset(h, 0, m_history.GetCurrentBytes());
    if (void* s = m_saved.GetCurrent(); s != nullptr)
        std::memset(s, 0, m_saved.GetCurrentBytes());
    if (m_pSBP != nullptr && m_bStreaming) {
        for (size_t i = 0; i < m_nBlocks; ++i)
            m_pSBP->Flush(*Record(i));
    }
}

void CSectionUnit::GetDSPHelperNeeds(DSP::CHelper::CFeatureSet& features) {
    if (m_pSBP != nullptr)
        m_pSBP->GetDSPHelperNeeds(m_call0, features);
    AQRTComponent::GetDSPHelperNeeds(features);
}

void CSectionUnit::PrintStateDetails(CStatePrinter* printer) {
    if (m_bBypassed)
        printer->PrintString("Unit is bypassed");
    // No caps means no limit: inputs are then shown as all channels, and outputs without caps
    // repeat the input caps.
    const ChanMask inCaps =
        m_pDesc != nullptr && m_pDesc->GetChanCaps(0).any() ? m_pDesc->GetChanCaps(0) : ~ChanMask();
    const ChanMask outCaps =
        m_pDesc != nullptr && m_pDesc->GetChanCaps(1).any() ? m_pDesc->GetChanCaps(1) : inCaps;
    printer->PrintObjectState("Input caps", &inCaps,
                              RunTimeTypeProperties::DescriptionOf<ChanMask>());
    printer->PrintObjectState("Output caps", &outCaps,
                              RunTimeTypeProperties::DescriptionOf<ChanMask>());
    printer->PrintObjectState("Inputs", &m_tracedIn,
                              RunTimeTypeProperties::DescriptionOf<ChanMask>());
    printer->PrintObjectState("Outputs", &m_tracedOut,
                              RunTimeTypeProperties::DescriptionOf<ChanMask>());
    printer->Print("%-16s: %g", "Gain", double(m_fGain));
    if (m_pSBP != nullptr && m_handler.GetRWPtr() != nullptr)
        m_pSBP->PrintState(printer, m_handler.GetRWPtr(), m_handler.GetNumBytes());
}

}  // namespace HalvionQRT2
