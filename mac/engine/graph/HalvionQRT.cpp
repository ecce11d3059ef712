/*
 * Runs the audio engine, which is itself a node in a ring with its enabled stages. Setters offer a
 * changed value through OfferLayout; HandleProperty stores it in m_layout and TryLayout rebuilds
 * everything that depends on it: the ring, channel tracing, buffers, the I/O table and the stages'
 * streaming data. When that fails the old value is offered again. Process then moves interleaved
 * host audio through the I/O table in BlockLoop and runs ProcessBlock for each full block.
 * m_bHasLayout joins the two halves: while it is false, Process delivers silence.
 */
#include "mac/engine/graph/HalvionQRT.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "mac/common/Log.h"
#include "mac/engine/graph/QRTStage.h"
#include "mac/engine/core/StatePrinter.h"
#include "mac/engine/primitives/SignalPrimitives.h"

namespace HalvionQRT2 {

// Engines handed out by QRTCreate and not yet released. QRTRelease accepts only pointers found
// here.
std::vector<CHalvionQRT*> g_vpHalvionQRT;

EResult Initialize() {
    if (EResult r = SignalPrimitives::Initialize(); r != eResult_NoError)
        return r;
    return eResult_NoError;
}

EResult QRTCreate(CHalvionQRT** out) {
    if (out == nullptr)
        return Common::NewError("QRTCreate", eResult_InvalidParameter, "No result pointer");
    *out = nullptr;
    CHalvionQRT* engine = nullptr;
    if (EResult r = CHalvionQRT::Create(&engine); r != eResult_NoError)
        return r;
    try {
        g_vpHalvionQRT.push_back(engine);
    } catch (...) {
        // An engine that cannot be listed could not be released through QRTRelease later, so it is
        // destroyed here and the caller's pointer stays null.
        CHalvionQRT::Release(engine);
        return Common::NewError("PushBack", eResult_OutOfMemory, "Out of memory");
    }
    *out = engine;
    return eResult_NoError;
}

EResult QRTRelease(CHalvionQRT* engine) {
    auto it = std::find(g_vpHalvionQRT.begin(), g_vpHalvionQRT.end(), engine);
    if (engine == nullptr || it == g_vpHalvionQRT.end())
        return Common::NewError("QRTRelease", eResult_NotFound, "Unknown QRT object");
    // The entry goes only after a successful release, so an engine that failed to release could
    // still be found and released again.
    if (EResult r = CHalvionQRT::Release(engine); r != eResult_NoError)
        return r;
    g_vpHalvionQRT.erase(it);
    return eResult_NoError;
}

// ---- layout settings and host calls ----

EResult CHalvionQRT::CLayoutSettings::SetBlockSize(uint64_t frames) {
    // Zero needs its own test because 0 & (0 - 1) is 0 and would pass as a power of two. For 512,
    // 512 & 511 is 0 and the loop below ends at 9. Sizes 1 and 2 pass here and are refused by the
    // lower limit of 4. Both fields are written after the checks, so a refused size changes
    // nothing.
    if (frames == 0 || (frames & (frames - 1)) != 0) {
        return Common::NewError("SetBlockSize", eResult_InvalidParameter,
                                "Block size must be a power of 2");
    }
    if (frames < 4)
        return Common::NewError("SetBlockSize", eResult_OutOfBounds, "Block size must be > %u", 4u);
    unsigned long log2 = 0;
    while ((uint64_t(1) << log2) < frames)
        ++log2;
    audioSpecs.nBlockFrames = static_cast<unsigned long>(frames);
    audioSpecs.nLog2BlockSize = log2;
    return eResult_NoError;
}

EResult CHalvionQRT::CHostCallHandler::Initialize() {
    m_pAllocation = QRTAlloc(4);
    if (m_pAllocation == nullptr)
        return Common::NewError("Initialize", eResult_OutOfMemory, "Out of memory");
    m_bInitialized = 1;
    return eResult_NoError;
}

void CHalvionQRT::CHostCallHandler::Uninitialize() {
    QRTFree(m_pAllocation);
    m_pAllocation = nullptr;
    m_bInitialized = 0;
}

// ---- engine ----

CHalvionQRT::CHalvionQRT() : AQRTNode(kComp_HalvionQRT, nullptr) {
    // The engine owns the buffer list and registers it with itself; flushing that list after a
    // change is what lets go of replaced blocks.
    SetBufferList(&m_bufferList);
}

CHalvionQRT::~CHalvionQRT() {
    ReleaseProcess(true);
}

// `out` must not be null; QRTCreate checks this beforehand. The result is set only when the host
// call handler is ready too.
EResult CHalvionQRT::Create(CHalvionQRT** out) {
    *out = nullptr;
    CHalvionQRT* engine = new (std::nothrow) CHalvionQRT();
    if (engine == nullptr)
        return Common::NewError("Initialize", eResult_OutOfMemory, "Out of memory");
    if (EResult r = engine->m_hostCalls.Initialize(); r != eResult_NoError) {
        delete engine;
        return r;
    }
    *out = engine;
    return eResult_NoError;
}

EResult CHalvionQRT::Release(CHalvionQRT* engine) {
    if (engine == nullptr)
        return eResult_NoError;
    engine->Uninitialize();
    delete engine;
    return eResult_NoError;
}

// The destructor calls ReleaseProcess again, which then returns at once because neither a
// descriptor nor stages are left.
void CHalvionQRT::Uninitialize() {
    ReleaseProcess(true);
    m_hostCalls.Uninitialize();
}

const char* CHalvionQRT::GetName(bool raw) const {
    return NameOrPlaceholder(m_pDesc != nullptr ? m_pDesc->GetName() : nullptr, raw);
}

AQRTComponent* CHalvionQRT::GetChild(size_t i) const {
    return GetStage(i);
}

void CHalvionQRT::HostCallHandle(bool enter) {
    if (enter)
        m_hostCalls.Enter();
    else
        m_hostCalls.Leave();
}

void CHalvionQRT::DestroyStages(CQRTStage** stages, size_t count) {
    // Entries may be null, so callers can pass the full 64 slots without knowing how many are
    // filled.
    for (size_t i = 0; i < count; ++i) {
        delete stages[i];
        stages[i] = nullptr;
    }
}

// Drops all stages and the descriptor's lock. With `final` set no new layout is built, as the
// engine is about to go away; otherwise an engine that had a layout gets one in which its inputs
// lead straight to its outputs.
void CHalvionQRT::ReleaseProcess(bool final) {
    if (m_pDesc == nullptr && m_nStages == 0)
        return;
    DestroyStages(m_apStages, 64);
    m_nStages = 0;
    m_uPresent = 0;
    m_layout.uEnabledStages = 0;
    if (m_pDesc != nullptr)
        m_pDesc->Unlock();
    m_pDesc = nullptr;
    SetNext(this);
    // The chain holds only the engine now; a layout for it follows.
    if (!final && m_bHasLayout && TryLayout() != eResult_NoError)
        ClearLayout();
    // Flushed last, after the relayout, so that blocks which the new layout replaced go as well.
    m_bufferList.Flush();
}

// Swaps the whole set of stages or changes nothing. The old stages are set aside, not destroyed,
// until the new ones are initialised and a layout with them is accepted. An id of ~0ul removes the
// descriptor instead.
EResult CHalvionQRT::SetDescriptor(unsigned long id, void* host) {
    HostCallEnter(false);
    EResult r = eResult_NoError;
    if (id == ~0ul) {
        ReleaseProcess();
    } else {
        ADescriptor* d = nullptr;
        r = HalvionQRT2::GetDescriptor(id, d);
        if (r == eResult_NoError && d->GetType() != kQRTDesc_HalvionQRT) {
            r = Common::NewError("SetDescriptor", eResult_InvalidOperation,
                                 "Invalid descriptor: root descriptor is not a HalvionQRT "
                                 "descriptor");
        }
        if (r == eResult_NoError) {
            auto* desc = static_cast<CHalvionQRTDesc*>(d);
            // Locked before its elements are read. The lock stays for as long as the descriptor is
            // in m_pDesc, and is given back on the failure path below.
            desc->Lock();
            CQRTStage* oldStages[64];
            std::copy(m_apStages, m_apStages + 64, oldStages);
            const size_t oldCount = m_nStages;
            const uint64_t oldPresent = m_uPresent;
            const CLayoutSettings oldLayout = m_layout;
            std::fill(m_apStages, m_apStages + 64, nullptr);
            m_nStages = 0;
            m_uPresent = 0;
            for (size_t i = 0; i < desc->GetCount() && i < 64 && r == eResult_NoError; ++i) {
                CQRTStage* stage = new (std::nothrow) CQRTStage(this);
                if (stage == nullptr) {
                    r = Common::NewError("SetDescriptor", eResult_OutOfMemory, "Out of memory");
                    break;
                }
                m_apStages[i] = stage;
                // The stage is entered in the table before Init runs, so a stage whose Init fails
                // is destroyed together with the others.
                m_nStages = i + 1;
                m_uPresent |= uint64_t(1) << i;
                r = stage->Init(desc->GetElmt(i));
            }
            void* oldHost = m_pHost;
            if (r == eResult_NoError) {
                m_pHost = host;
                // The new stages start disabled, so the first layout is the bare engine and the
                // host must enable stages afterwards. This call opens a second host call inside
                // the one already open.
                r = SetEnabledStages(0, true);
                if (r != eResult_NoError)
                    m_pHost = oldHost;
            }
            if (r == eResult_NoError) {
                // From here on nothing can fail, so the old stages and the old descriptor's lock
                // can go.
                DestroyStages(oldStages, 64);
                if (m_pDesc != nullptr)
                    m_pDesc->Unlock();
                m_pDesc = desc;
            } else {
                // The failed attempt may already have relinked the ring and changed the layout.
                // Stages, count, present mask and settings are put back together, and then the
                // layout is built again from them.
                DestroyStages(m_apStages, 64);
                std::copy(oldStages, oldStages + 64, m_apStages);
                m_nStages = oldCount;
                m_uPresent = oldPresent;
                m_layout = oldLayout;
                if (TryLayout() != eResult_NoError)
                    ClearLayout();
                desc->Unlock();
            }
        }
    }
    m_bufferList.Flush();
    HostCallLeave(false);
    return r;
}

// Offers `value` and, if it is refused, offers `old`. Both must point to the type that
// HandleProperty reads for this id: CLayoutSettings for kProp_Layout, uint64_t for the others used
// here. The first error is returned even when the old value was restored.
EResult CHalvionQRT::OfferLayout(EProperty id, const void* value, const void* old) {
    HostCallEnter(false);
    EResult r = TryProperty(id, value, kSense_Origin);
    if (r != eResult_NoError) {
        // The old value restores the old layout; when even that cannot be built, the engine
        // stays without a layout (silence) until a setter succeeds.
        if (TryProperty(id, old, kSense_Origin) != eResult_NoError)
            ClearLayout();
    }
    Property_CleanUp();
    if (r == eResult_NoError) {
        // Marks where the present settings began, so that later counts can be taken relative to
        // the last change.
        m_counters.nFramesAtChange = m_counters.nFrames;
        m_counters.nBlocksAtChange = m_counters.nBlocks;
    }
    HostCallLeave(false);
    return r;
}

EResult CHalvionQRT::SetChannels(uint64_t inputs, uint64_t outputs) {
    // Empty masks are refused before anything is offered, so such a call does not interrupt the
    // layout in force.
    if (inputs == 0)
        return Common::NewError("SetIChan", eResult_InvalidParameter,
                                "Empty channel mask not allowed");
    if (outputs == 0)
        return Common::NewError("SetOChan", eResult_InvalidParameter,
                                "Empty channel mask not allowed");
    CLayoutSettings next = m_layout;
    next.uInChans = inputs;
    next.uOutChans = outputs;
    const CLayoutSettings old = m_layout;
    return OfferLayout(kProp_Layout, &next, &old);
}

EResult CHalvionQRT::SetFrequency(uint64_t rate) {
    // Copied into a 64-bit variable because the field is an unsigned long, whose size varies by
    // platform, while HandleProperty reads the value through a uint64_t pointer.
    const uint64_t old = m_layout.audioSpecs.uAudioFrequency;
    return OfferLayout(kProp_Frequency, &rate, &old);
}

EResult CHalvionQRT::SetBlockSize(uint64_t frames) {
    const uint64_t old = m_layout.audioSpecs.nBlockFrames;
    return OfferLayout(kProp_BlockSize, &frames, &old);
}

EResult CHalvionQRT::SetEnabledStages(uint64_t stages, bool) {
    // Bits of absent stages are dropped without an error: with stages 0 to 2 present, a request of
    // 0b1010 becomes 0b0010.
    const uint64_t requested = stages & m_uPresent;
    const uint64_t old = m_layout.uEnabledStages & m_uPresent;
    return OfferLayout(kProp_EnabledStages, &requested, &old);
}

// `count` gives the number of names on entry and the number of different stages found on return;
// it stays as it was on failure. Unknown and repeated names are skipped, so two equal names and
// one unknown give 1. A null list or count asks for no stages at all.
EResult CHalvionQRT::SetEnabledStages(const char** names, unsigned long* count) {
    uint64_t mask = 0;
    unsigned long found = 0;
    const unsigned long n = count != nullptr ? *count : 0;
    for (unsigned long i = 0; names != nullptr && i < n; ++i) {
        AQRTComponent* stage = GetQRTStage(names[i]);
        if (stage == nullptr)
            continue;
        const size_t id = stage->GetIDFromParent();
        if (id < 64 && !((mask >> id) & 1)) {
            mask |= uint64_t(1) << id;
            ++found;
        }
    }
    EResult r = SetEnabledStages(mask, false);
    if (r == eResult_NoError && count != nullptr)
        *count = found;
    return r;
}

// Stores the value in m_layout and rebuilds. A refused value returns before the store, but a
// failure in TryLayout leaves the new value in place, which is why OfferLayout has to offer the
// old one afterwards.
EResult CHalvionQRT::HandleProperty(EProperty id, const void* value) {
    switch (id) {
        case kProp_Layout: {
            const auto& next = *static_cast<const CLayoutSettings*>(value);
            CLayoutSettings checked = m_layout;
            if (next.uInChans == 0)
                return Common::NewError("SetIChan", eResult_InvalidParameter,
                                        "Empty channel mask not allowed");
            if (next.uOutChans == 0)
                return Common::NewError("SetOChan", eResult_InvalidParameter,
                                        "Empty channel mask not allowed");
            if (EResult r = checked.SetBlockSize(next.audioSpecs.nBlockFrames);
                r != eResult_NoError)
                return r;
            // The block sizes come from `checked`, whose logarithm was computed from the frame
            // count; the one in `next` is not relied on. The frequency is then taken from `next`,
            // because `checked` still has the old one.
            m_layout = next;
            m_layout.audioSpecs = checked.audioSpecs;
            m_layout.audioSpecs.uAudioFrequency = next.audioSpecs.uAudioFrequency;
            break;
        }
        case kProp_InChans:
            if (*static_cast<const uint64_t*>(value) == 0)
                return Common::NewError("SetIChan", eResult_InvalidParameter,
                                        "Empty channel mask not allowed");
            m_layout.uInChans = *static_cast<const uint64_t*>(value);
            break;
        case kProp_OutChans:
            if (*static_cast<const uint64_t*>(value) == 0)
                return Common::NewError("SetOChan", eResult_InvalidParameter,
                                        "Empty channel mask not allowed");
            m_layout.uOutChans = *static_cast<const uint64_t*>(value);
            break;
        case kProp_Frequency: {
            const uint64_t rate = *static_cast<const uint64_t*>(value);
            // 1000 Hz itself is accepted. The upper limit keeps the rate within 32 bits.
            if (rate < 1000 || rate > 0xFFFFFFFFu) {
                return Common::NewError("HandleProperty", eResult_OutOfBounds,
                                        "Audio frequency must be > %u Hz", 1000u);
            }
            m_layout.audioSpecs.uAudioFrequency = static_cast<unsigned long>(rate);
            break;
        }
        case kProp_BlockSize:
            if (EResult r = m_layout.SetBlockSize(*static_cast<const uint64_t*>(value));
                r != eResult_NoError) {
                return r;
            }
            break;
        case kProp_EnabledStages:
            m_layout.uEnabledStages = *static_cast<const uint64_t*>(value) & m_uPresent;
            break;
        // The engine has nothing of its own to store for these, but the layout is still rebuilt
        // below.
        case kProp_EnabledSections:
        case kProp_EnabledUnits:
        case kProp_FilterSetID:
        case kProp_FilterData:
            break;
        default:
            return AQRTComponent::HandleProperty(id, value);
    }
    return TryLayout();
}

// ---- layout ----

void CHalvionQRT::ClearLayout() {
    // Without channels in the I/O table and with the flag down, Process takes its silent path.
    m_bHasLayout = false;
    m_nIOIn = m_nIOOut = 0;
}

// Links the engine and the enabled stages into a ring in table order. With stages 0 and 2 enabled
// out of three it runs engine, stage 0, stage 2, engine. With none enabled the engine is its own
// successor, which the loops over the ring rely on.
void CHalvionQRT::BuildNodeChain() {
    AQRTNode* node = this;
    for (size_t i = 0; i < m_nStages; ++i) {
        if ((m_layout.uEnabledStages >> i) & 1) {
            node->SetNext(m_apStages[i]);
            node = m_apStages[i];
        }
    }
    node->SetNext(this);
}

EResult CHalvionQRT::TraceStart() {
    m_usedInputs.reset();
    m_deliveredOutputs.reset();
    return eResult_NoError;
}

// The engine closes the ring, so this is where a channel arrives after the last stage. It counts
// as used only if the host asked for that output; a spectrum cannot be delivered and fails the
// layout.
EResult CHalvionQRT::TraceChan(size_t channel, ESignalType type, bool& used) {
    used = false;
    if (type != kSig_Wave) {
        return Common::NewError("TraceChan", eResult_InvalidParameter,
                                "Unexpected non wave signal at the end of the processing chain");
    }
    if (channel < 64 && ((m_layout.uOutChans >> channel) & 1)) {
        m_deliveredOutputs.set(channel);
        used = true;
    }
    return eResult_NoError;
}

// Three passes: each node resets, each enabled input channel is sent into the first node as
// samples, and each node finishes. The first and last pass include the engine, hence the do loops
// that start at `this`.
EResult CHalvionQRT::TraceFormat() {
    AQRTNode* node = this;
    do {
        if (EResult r = node->TraceStart(); r != eResult_NoError)
            return r;
        node = node->GetNext();
    } while (node != this);
    ChanMask used;
    for (size_t p = 0; p < 64; ++p) {
        if (!((m_layout.uInChans >> p) & 1))
            continue;
        bool u = false;
        if (EResult r = GetNext()->TraceChan(p, kSig_Wave, u); r != eResult_NoError)
            return r;
        if (u)
            used.set(p);
    }
    // Stored after the tracing. Inputs that nobody used get the scratch buffer in TryLayout.
    m_usedInputs = used;
    node = this;
    do {
        if (EResult r = node->TraceEnd(); r != eResult_NoError)
            return r;
        node = node->GetNext();
    } while (node != this);
    return eResult_NoError;
}

void CHalvionQRT::BindBuffers() {
    // The engine binds first with every buffer free; each node after it avoids the buffers of
    // the node before it (its inputs); the last node also avoids the engine's own buffers, so
    // that new input never lands in output still to be read out. Locked channels keep the
    // buffer of the node before them.
    AQRTNode::FillBuffers(nullptr);
    for (AQRTNode* node = GetNext(); node != this; node = node->GetNext()) {
        if (node->IsLast())
            node->FillBuffers(nullptr, GetBufferHandler().GetUsed());
        else
            node->FillBuffers(nullptr);
    }
}

// Finds one buffer count and one width that serve every node in the ring, so each buffer in the
// pool has the same size.
void CHalvionQRT::GetBufferNeeds(size_t& buffers, size_t& width) const {
    size_t highest = 0;
    width = 1;
    const AQRTNode* node = this;
    do {
        highest = std::max(highest, node->GetBufferHandler().GetHighestUsed());
        width = std::max(width, node->GetMaxSigWidth());
        node = node->GetNext();
    } while (node != this);
    // Two extra buffers follow those of the nodes. Index m_nBuffers - 2 is one of them and gets a
    // separate state in GetBufferState.
    buffers = highest + 2;
}

// Grows the pool and the state table when needed and keeps them when the request is smaller. For
// example, 6 buffers of 512 frames at width 2 take 6144 floats or 24576 bytes. The products
// saturate, so an impossible size arrives as ~size_t(0) and is refused instead of wrapping to a
// small one.
EResult CHalvionQRT::AllocateBuffers(size_t buffers, size_t width) {
    const size_t B = m_layout.audioSpecs.nBlockFrames;
    const size_t perBuffer = SatMul(B, width);
    const size_t floats = SatMul(buffers, perBuffer);
    const size_t bytes = SatMul(floats, sizeof(float));
    if (bytes == ~size_t(0))
        return Common::NewError("AllocateBuffers", eResult_OutOfMemory, "Buffer pool too large");
    if (floats > m_nPoolCapacity || m_pPool == nullptr) {
        size_t n = bytes;
        void* p = nullptr;
        if (EResult r = m_pool.GetVoidPtr(n, p, eBufferOp_Exact); r != eResult_NoError)
            return r;
        m_pPool = static_cast<float*>(p);
        m_nPoolCapacity = floats;
    }
    if (buffers > m_nStateCapacity || m_pStates == nullptr) {
        size_t n = SatMul(buffers, sizeof(CBufferState));
        void* p = nullptr;
        if (EResult r = m_stateBuffer.GetVoidPtr(n, p, eBufferOp_Exact); r != eResult_NoError)
            return r;
        m_pStates = static_cast<CBufferState*>(p);
        m_nStateCapacity = buffers;
    }
    for (size_t i = 0; i < buffers; ++i)
        m_pStates[i] = CBufferState{1, 0};
    m_nBuffers = buffers;
    m_nWidth = width;
    m_nBufferFloats = perBuffer;
    // Memory from the pool may hold old audio, so the silent buffer is cleared for each layout,
    // after the sizes it depends on are set.
    std::memset(GetSilentBuffer(), 0, perBuffer * sizeof(float));
    return eResult_NoError;
}

float* CHalvionQRT::GetBuffer(size_t index) const {
    if (m_pPool == nullptr || index >= m_nBuffers)
        return nullptr;
    return m_pPool + index * m_nBufferFloats;
}

CBufferState* CHalvionQRT::GetBufferState(size_t index) const {
    if (m_pStates == nullptr || index >= m_nBuffers)
        return nullptr;
    // This index is answered from m_scratchState, so whatever a node writes there stays out of the
    // state table.
    if (index == m_nBuffers - 2)
        return const_cast<CBufferState*>(&m_scratchState);
    return &m_pStates[index];
}

// Builds the layout from m_layout in a fixed order: the ring before tracing, tracing before
// binding, binding before the pool can be sized, and the pool before pointers into it are taken.
// Any early return leaves m_bHasLayout false.
EResult CHalvionQRT::TryLayout() {
    m_bHasLayout = false;
    for (size_t i = 0; i < m_nStages; ++i)
        m_apStages[i]->StopStreaming();
    BuildNodeChain();
    if (EResult r = TraceFormat(); r != eResult_NoError)
        return r;
    BindBuffers();
    size_t buffers = 0, width = 1;
    GetBufferNeeds(buffers, width);
    if (EResult r = AllocateBuffers(buffers, width); r != eResult_NoError)
        return r;
    AQRTNode* node = this;
    do {
        node->GetBufferHandler().AttachPool(this);
        node = node->GetNext();
    } while (node != this);

    // The I/O table.
    const AQRTNode* last = this;
    while (last->GetNext() != this)
        last = last->GetNext();
    // Host channels are packed in ascending order of the mask: an input mask of 0b101 makes host
    // channel 0 system channel 0 and host channel 1 system channel 2. Entries are never null, so
    // BlockLoop can copy without tests. Unused inputs are written to scratch, and outputs nobody
    // fills are read from silence.
    m_nIOIn = m_nIOOut = 0;
    for (size_t p = 0; p < 64; ++p) {
        if ((m_layout.uInChans >> p) & 1) {
            float* b = m_usedInputs.test(p) ? GetBufferHandler().GetBuffer(p) : nullptr;
            m_apIOIn[m_nIOIn++] = b != nullptr ? b : GetScratchBuffer();
        }
        if ((m_layout.uOutChans >> p) & 1) {
            const float* b = last->GetBufferHandler().GetBuffer(p);
            m_apIOOut[m_nIOOut++] = b != nullptr ? b : GetSilentBuffer();
        }
    }
    for (node = GetNext(); node != this; node = node->GetNext()) {
        if (EResult r = node->InitAllocStreaming(); r != eResult_NoError)
            return r;
    }
    // The table needs are gathered after the nodes have allocated, and the tables are ready before
    // InitStreamingData runs below.
    DSP::CHelper::CFeatureSet features;
    GetDSPHelperNeeds(features);
    if (EResult r = m_helper.SetFeatureNeeds(features); r != eResult_NoError)
        return r;
    m_counters.nFramesAtChange = m_counters.nFrames;
    m_counters.nBlocksAtChange = m_counters.nBlocks;
    ++m_nLayoutSerial;
    for (node = GetNext(); node != this; node = node->GetNext()) {
        if (EResult r = node->InitStreamingData(); r != eResult_NoError)
            return r;
    }
    m_benchmark.Reset();
    // Asks BlockLoop to check its cursors against the new block size before it next copies
    // anything.
    m_uFlags |= 1;
    m_bHasLayout = true;
    return eResult_NoError;
}

// ---- processing ----

void CHalvionQRT::ProcessBlock() {
    m_benchmark.Start();
    for (AQRTNode* node = GetNext(); node != this; node = node->GetNext())
        node->ProcessBlock();
    m_counters.nFrames += m_layout.audioSpecs.nBlockFrames;
    ++m_counters.nBlocks;
    m_benchmark.Stop();
}

void CHalvionQRT::CheckIOCursors() {
    const size_t B = m_layout.audioSpecs.nBlockFrames;
    // Equal cursors beyond a smaller block would index past its buffers.
    if (m_nInCursor != m_nOutCursor || m_nInCursor > B) {
        // With both cursors at 0 a whole block of output goes out before the first input has been
        // processed, which makes the latency one block.
        m_nInCursor = m_nOutCursor = 0;
        m_nLatency = B;
    }
}

// Moves `frames` frames each way and processes whenever both sides of the block are used up. With
// blocks of 4 and a call of 6 from cursors at 0: 4 out, 4 in, process, 2 out, 2 in, and both
// cursors end at 2. A call of 4 ends with both at 4, and the block is processed at the start of
// the next call.
void CHalvionQRT::BlockLoop(const float* const* in, size_t inStride, size_t frames,
                            float* const* out, size_t outStride) {
    const size_t B = m_layout.audioSpecs.nBlockFrames;
    if (m_uFlags & 1) {
        CheckIOCursors();
        m_uFlags &= ~1u;
    }
    size_t r = frames, w = frames;
    size_t ci = m_nInCursor, co = m_nOutCursor;
    // The loop advances these copies; the caller's arrays stay as they were.
    for (size_t j = 0; j < m_nIOOut; ++j)
        m_apOut[j] = out[j];
    for (size_t i = 0; i < m_nIOIn; ++i)
        m_apIn[i] = in[i];
    while (r != 0 || w != 0) {
        if (const size_t n = std::min(r, B - co); n > 0) {
            for (size_t j = 0; j < m_nIOOut; ++j) {
                const float* src = m_apIOOut[j] + co;
                float* dst = m_apOut[j];
                for (size_t f = 0; f < n; ++f)
                    dst[f * outStride] = src[f];
                m_apOut[j] = dst + n * outStride;
            }
            co += n;
            r -= n;
        } else if (const size_t m = std::min(w, B - ci); m > 0) {
            for (size_t i = 0; i < m_nIOIn; ++i) {
                const float* src = m_apIn[i];
                float* dst = m_apIOIn[i] + ci;
                for (size_t f = 0; f < m; ++f)
                    dst[f] = src[f * inStride];
                m_apIn[i] = src + m * inStride;
            }
            ci += m;
            w -= m;
        } else {
            ProcessBlock();
            ci = co = 0;
        }
    }
    m_nInCursor = ci;
    m_nOutCursor = co;
}

// Both buffers are interleaved, channel i starting at offset i with a stride of the channel count.
// Either may be null: missing input is silence, and missing output is dropped.
EResult CHalvionQRT::Process(const float* in, unsigned long frames, float* out) {
    HostCallEnter(false);
    SignalPrimitives::Intel::CPUStateChange(true);
    const size_t I = ChanMask(m_layout.uInChans).count();
    const size_t O = ChanMask(m_layout.uOutChans).count();
    // The counts are compared as well, so the host's stride and the I/O table agree before any
    // pointer is formed.
    if (!m_bHasLayout || I != m_nIOIn || O != m_nIOOut) {
        // Without a layout the input is consumed and the output is silence.
        if (out != nullptr)
            std::memset(out, 0, size_t(frames) * O * sizeof(float));
    } else {
        float* outs[64];
        float discard[1];
        for (size_t j = 0; j < O; ++j)
            outs[j] = out != nullptr ? out + j : discard;
        // A stride of 0 keeps each write on the single float in `discard` when the host wants no
        // output.
        const size_t outStride = out != nullptr ? O : 0;
        const float* ins[64];
        if (in != nullptr) {
            for (size_t i = 0; i < I; ++i)
                ins[i] = in + i;
            BlockLoop(ins, I, frames, outs, outStride);
        } else {
            const float* silent = GetSilentBuffer();
            // The silent buffer is read with a stride of 1 and holds this many floats, so a longer
            // call is cut into pieces that do not run past its end.
            const size_t chunk = m_nBufferFloats;
            size_t left = frames;
            while (left > 0) {
                const size_t n = std::min(left, chunk);
                for (size_t i = 0; i < I; ++i)
                    ins[i] = silent;
                BlockLoop(ins, 1, n, outs, outStride);
                // BlockLoop advanced only its own copies, so the output pointers move on here by n
                // interleaved frames.
                for (size_t j = 0; j < O && out != nullptr; ++j)
                    outs[j] += n * O;
                left -= n;
            }
        }
    }
    SignalPrimitives::Intel::CPUStateChange(false);
    HostCallLeave(false);
    return eResult_NoError;
}

// Clears the pool's whole capacity, not just the part now in use, and restarts the cursors before
// passing the flush on.
void CHalvionQRT::Flush() {
    if (m_pPool != nullptr)
        std::memset(m_pPool, 0, m_nPoolCapacity * sizeof(float));
    const size_t B = m_layout.audioSpecs.nBlockFrames;
    m_nInCursor = 0;
    // The output starts so that the latency is kept: with blocks of 512, a latency of 512 gives
    // cursor 0 and one of 128 gives 384. A latency above the block size starts at 0.
    m_nOutCursor = m_nLatency <= B ? B - m_nLatency : 0;
    AQRTComponent::Flush();
}

EResult CHalvionQRT::ClearBuffers() {
    HostCallEnter(false);
    Flush();
    HostCallLeave(false);
    return eResult_NoError;
}

void CHalvionQRT::PrintStateDetails(CStatePrinter* printer) {
    const auto* maskType = RunTimeTypeProperties::DescriptionOf<ChanMask>();
    const ChanMask ins(m_layout.uInChans), outs(m_layout.uOutChans);
    printer->PrintObjectState("Inputs", &ins, maskType);
    printer->PrintObjectState("Outputs", &outs, maskType);
    printer->PrintObjectState("Audio specs", &m_layout.audioSpecs,
                              RunTimeTypeProperties::DescriptionOf<SBPAudioSpecs>());
    // Follows the ring, so disabled stages do not appear in the printout.
    for (AQRTNode* node = GetNext(); node != this; node = node->GetNext())
        node->PrintState(printer);
}

}  // namespace HalvionQRT2
