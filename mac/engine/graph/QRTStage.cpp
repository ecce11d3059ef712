/*
 * Routes channels through a stage and runs the units that turn out to be needed. A trace begins
 * with TraceStart, which clears the former result, goes on with TraceChan for single channels and
 * signal types, and closes with TraceEnd, which needs the complete output and lock masks. In
 * TraceChan the stage asks its sections, these ask their units, and the answer depends on whether
 * the following node wants the result. That answer sets the streaming masks, which ProcessBlock
 * follows later. Enable masks and gains change through TryProperty and HandleProperty, and the old
 * value is sent again on failure.
 */
#include "mac/engine/graph/QRTStage.h"

#include <new>

#include "mac/engine/core/SignalBlockProcessor.h"
#include "mac/common/Log.h"
#include "mac/engine/graph/HalvionQRT.h"
#include "mac/engine/core/StatePrinter.h"

namespace HalvionQRT2 {

namespace {
// Accepted types are also used as an index into aTraced and aUsed, so this range must stay within
// the three entries of those arrays.
bool IsTracedType(ESignalType t) {
    return t >= kSig_Wave && t <= kSig_FreqComplex;
}

EResult StageOutOfMemory(const char* function) {
    return Common::NewError(function, eResult_OutOfMemory, "Out of memory");
}
}  // namespace

// ---- section ----

CStageSection::CStageSection(CQRTStage* stage) : AQRTComponent(kComp_Section, stage) {}

CStageSection::~CStageSection() {
    DestroyUnits();
}

CHalvionQRT* CStageSection::GetEngine() const {
    return static_cast<CHalvionQRT*>(GetHalvionQRTComponent());
}

// Walks all 64 slots instead of m_nUnits, so it also works on a half-built section; deleting a
// null slot does nothing. The masks are cleared too, so no set bit refers to a deleted unit.
void CStageSection::DestroyUnits() {
    for (size_t i = 0; i < 64; ++i) {
        delete m_apUnits[i];
        m_apUnits[i] = nullptr;
    }
    m_nUnits = 0;
    m_uPresent = 0;
    m_uEnabled = 0;
    m_uStreaming = 0;
}

// Earlier units are removed first, even when the new descriptor is then refused. A failure
// part-way destroys the units built so far, so the section ends up either complete or empty.
EResult CStageSection::Init(const CStageSectionDesc* desc) {
    DestroyUnits();
    if (desc == nullptr || desc->m_pSBP == nullptr)
        return Common::NewError("Init", eResult_InvalidParameter, "No section descriptor");
    for (size_t i = 0; i < desc->GetCount() && i < 64; ++i) {
        CSectionUnit* unit = new (std::nothrow) CSectionUnit(this);
        if (unit == nullptr) {
            DestroyUnits();
            return StageOutOfMemory("Init");
        }
        m_apUnits[i] = unit;
        m_nUnits = i + 1;
        if (EResult r = unit->Init(desc->GetElmt(i)); r != eResult_NoError) {
            DestroyUnits();
            return r;
        }
    }
    m_pDesc = desc;
    // Three units give (1 << 3) - 1 = 7, the three lowest bits. Shifting a 64-bit value by 64 is
    // undefined, so a full section gets its mask separately.
    m_uPresent = m_nUnits >= 64 ? ~uint64_t(0) : (uint64_t(1) << m_nUnits) - 1;
    m_uEnabled = m_uPresent;
    m_eSigIn = desc->m_pSBP->GetSigTypeIn();
    m_eSigOut = desc->m_pSBP->GetSigTypeOut();
    m_uStreaming = 0;
    return eResult_NoError;
}

const char* CStageSection::GetName(bool raw) const {
    return NameOrPlaceholder(m_pDesc != nullptr ? m_pDesc->GetName() : nullptr, raw);
}

// Bits for absent units are dropped before the comparison, so a mask that differs only in those
// counts as no change.
EResult CStageSection::SetEnabledUnits(uint64_t mask) {
    HostCallEnter(false);
    const uint64_t requested = mask & m_uPresent;
    const uint64_t old = m_uEnabled;
    EResult r = eResult_NoError;
    if (requested != old) {
        // After a failure the old mask is sent the same way, to undo whatever part of the change
        // was taken up. The caller still gets the first error, as the result of the second call is
        // not kept.
        r = TryProperty(kProp_EnabledUnits, &requested, kSense_Origin);
        if (r != eResult_NoError)
            TryProperty(kProp_EnabledUnits, &old, kSense_Origin);
        Property_CleanUp();
    }
    HostCallLeave(false);
    return r;
}

EResult CStageSection::SetGain(float gain) {
    HostCallEnter(false);
    EResult r = eResult_NoError;
    const float old = m_fGain;
    if (!(gain == old)) {
        r = TryProperty(kProp_SectionGain, &gain, kSense_Origin);
        if (r != eResult_NoError)
            TryProperty(kProp_SectionGain, &old, kSense_Origin);
        Property_CleanUp();
    }
    HostCallLeave(false);
    return r;
}

EResult CStageSection::HandleProperty(EProperty id, const void* value) {
    switch (id) {
        case kProp_EnabledUnits:
            m_uEnabled = *static_cast<const uint64_t*>(value) & m_uPresent;
            return eResult_NoError;
        case kProp_FilterSetID:
            m_nFilterSetID = *static_cast<const uint64_t*>(value);
            return eResult_NoError;
        case kProp_SectionGain: {
            const float g = *static_cast<const float*>(value);
            // A gain of exactly 1 is accepted even by a processor without gain support, since it
            // changes nothing.
            if (m_pDesc != nullptr && !m_pDesc->m_pSBP->HasGain() && g != 1.0f) {
                return Common::NewError("HandleProperty", eResult_InvalidOperation,
                                        "Signal block processor does not handle gain");
            }
            m_fGain = g;
            return eResult_NoError;
        }
        default:
            return AQRTComponent::HandleProperty(id, value);
    }
}

void CStageSection::ProcessBlock() {
    for (size_t i = 0; i < m_nUnits; ++i) {
        if ((m_uStreaming >> i) & 1)
            m_apUnits[i]->ProcessBlock();
    }
}

// TraceChan narrows the signal types to what it finds, so each trace has to start again from the
// processor's own types. Pass-through channels are added to the stage's mask, with none taken
// away.
void CStageSection::TraceStart(ChanMask& passThrough) {
    if (m_pDesc != nullptr) {
        m_eSigIn = m_pDesc->m_pSBP->GetSigTypeIn();
        m_eSigOut = m_pDesc->m_pSBP->GetSigTypeOut();
        passThrough |= m_pDesc->m_passThrough;
    }
    m_uStreaming = 0;
    for (size_t i = 0; i < m_nUnits; ++i)
        m_apUnits[i]->TraceStart();
}

// Offers channel p with type t to the enabled units and sets the streaming bit of those that use
// it. outType is written only when used comes back true. The descriptor is read without a check,
// so Init must have succeeded before.
EResult CStageSection::TraceChan(size_t p, AQRTNode* next, ESignalType t, ChanMask& stageOutputs,
                                 ESignalType& outType, bool& used) {
    used = false;
    const bool monitor = m_pDesc->m_pSBP->IsMonitor();
    // A processor that declares any output type hands on the type it receives, so wave in traces
    // on as wave; a declared type is kept whatever comes in. Monitors have no output type.
    const ESignalType unitsOut =
        monitor ? kSig_AnyType : (m_eSigOut == kSig_AnyType ? t : m_eSigOut);
    for (size_t i = 0; i < m_nUnits; ++i) {
        if (!((m_uEnabled >> i) & 1))
            continue;
        bool unitUsed = false;
        if (EResult r = m_apUnits[i]->TraceChan(p, next, t, stageOutputs, unitsOut, unitUsed);
            r != eResult_NoError) {
            return r;
        }
        if (!unitUsed)
            continue;
        // One check per call is enough, since t is the same for all units here. The first used
        // channel settles an open m_eSigIn, and a later channel of another type then fails.
        // Monitors skip the check.
        if (!used) {
            if (!monitor) {
                if (m_eSigIn == kSig_AnyType) {
                    m_eSigIn = t;
                } else if (m_eSigIn != t) {
                    return Common::NewError(
                        "TraceChan", eResult_InvalidParameter,
                        "Routing error in section %s/%s: input signal type incompatible with "
                        "the signal block processor",
                        GetParent()->GetName(false), GetName(false));
                }
                m_eSigOut = unitsOut;
            }
            outType = unitsOut;
            used = true;
        }
        m_uStreaming |= uint64_t(1) << i;
    }
    return eResult_NoError;
}

EResult CStageSection::TraceEnd() {
    for (size_t i = 0; i < m_nUnits; ++i) {
        if (EResult r = m_apUnits[i]->TraceEnd(); r != eResult_NoError)
            return r;
    }
    return eResult_NoError;
}

void CStageSection::PrintStateDetails(CStatePrinter* printer) {
    printer->Print("%-16s: %g", "Gain", double(m_fGain));
    printer->PrintObjectState("Input signal", &m_eSigIn,
                              RunTimeTypeProperties::DescriptionOf<ESignalType>());
    printer->PrintObjectState("Output signal", &m_eSigOut,
                              RunTimeTypeProperties::DescriptionOf<ESignalType>());
    for (size_t i = 0; i < m_nUnits; ++i) {
        if ((m_uStreaming >> i) & 1)
            m_apUnits[i]->PrintState(printer);
    }
}

// ---- stage ----

void CQRTStage::TracingData::Reset() {
    for (ESignalType& t : aeChanType)
        t = kSig_AnyType;
    for (int i = 0; i < 3; ++i) {
        aTraced[i].reset();
        aUsed[i].reset();
    }
    passThrough.reset();
    inputs.reset();
    outputs.reset();
    locked.reset();
    uStreaming = 0;
    nMaxWidth = 0;
}

// Records that channel p arrives as in and leaves as out. The first concrete out fixes the type
// for p and a different one later is an error, such as passing p through as wave while a section
// turns it into kSig_FreqComplex. A monitor passes kSig_AnyType, so it counts as an input but
// claims no type or width.
EResult CQRTStage::TracingData::SetRouted(size_t p, ESignalType in, ESignalType out,
                                          const CQRTStage* stage) {
    if (out != kSig_AnyType) {
        if (aeChanType[p] == kSig_AnyType) {
            aeChanType[p] = out;
        } else if (aeChanType[p] != out) {
            return Common::NewError("SetRouted", eResult_InvalidParameter,
                                    "Routing error in stage %s: cannot output different signal "
                                    "types on the same channel",
                                    stage->GetName(false));
        }
        const size_t width = GetSigWidth(out);
        if (width != ~size_t(0) && width > nMaxWidth)
            nMaxWidth = width;
    }
    inputs.set(p);
    if (IsTracedType(in))
        aUsed[in].set(p);
    return eResult_NoError;
}

CQRTStage::CQRTStage(CHalvionQRT* engine) : AQRTNode(kComp_Stage, engine) {
    m_tracing.Reset();
}

CQRTStage::~CQRTStage() {
    DestroySections();
}

void CQRTStage::DestroySections() {
    for (size_t i = 0; i < 64; ++i) {
        delete m_apSections[i];
        m_apSections[i] = nullptr;
    }
    m_nSections = 0;
    m_uPresent = 0;
    m_uEnabled = 0;
}

EResult CQRTStage::Init(const CQRTStageDesc* desc) {
    DestroySections();
    if (desc == nullptr)
        return Common::NewError("Init", eResult_InvalidParameter, "No stage descriptor");
    for (size_t i = 0; i < desc->GetCount() && i < 64; ++i) {
        CStageSection* section = new (std::nothrow) CStageSection(this);
        if (section == nullptr) {
            DestroySections();
            return StageOutOfMemory("Init");
        }
        m_apSections[i] = section;
        m_nSections = i + 1;
        if (EResult r = section->Init(desc->GetElmt(i)); r != eResult_NoError) {
            DestroySections();
            return r;
        }
    }
    m_pDesc = desc;
    m_uPresent = m_nSections >= 64 ? ~uint64_t(0) : (uint64_t(1) << m_nSections) - 1;
    m_uEnabled = m_uPresent;
    // No streaming bit may refer to the former sections, so nothing runs until a new trace.
    m_tracing.Reset();
    return eResult_NoError;
}

const char* CQRTStage::GetName(bool raw) const {
    return NameOrPlaceholder(m_pDesc != nullptr ? m_pDesc->GetName() : nullptr, raw);
}

EResult CQRTStage::SetEnabledSections(uint64_t mask) {
    HostCallEnter(false);
    const uint64_t requested = mask & m_uPresent;
    const uint64_t old = m_uEnabled;
    EResult r = eResult_NoError;
    if (requested != old) {
        r = TryProperty(kProp_EnabledSections, &requested, kSense_Origin);
        if (r != eResult_NoError)
            TryProperty(kProp_EnabledSections, &old, kSense_Origin);
        Property_CleanUp();
    }
    HostCallLeave(false);
    return r;
}

EResult CQRTStage::HandleProperty(EProperty id, const void* value) {
    if (id == kProp_EnabledSections) {
        m_uEnabled = *static_cast<const uint64_t*>(value) & m_uPresent;
        return eResult_NoError;
    }
    return AQRTComponent::HandleProperty(id, value);
}

void CQRTStage::ProcessBlock() {
    GetBufferHandler().NewBlock();
    for (size_t i = 0; i < m_nSections; ++i) {
        if ((m_tracing.uStreaming >> i) & 1)
            m_apSections[i]->ProcessBlock();
    }
}

// A disabled section is not reset and may keep an old streaming mask of its own; its bit in
// uStreaming stays clear, so ProcessBlock does not reach it.
EResult CQRTStage::TraceStart() {
    m_tracing.Reset();
    if (m_pDesc != nullptr)
        m_tracing.passThrough = m_pDesc->m_passThrough;
    for (size_t i = 0; i < m_nSections; ++i) {
        if ((m_uEnabled >> i) & 1)
            m_apSections[i]->TraceStart(m_tracing.passThrough);
    }
    return eResult_NoError;
}

EResult CQRTStage::TraceChan(size_t p, ESignalType t, bool& used) {
    used = false;
    if (p >= 64)
        return eResult_NoError;
    const bool typed = IsTracedType(t);
    // Several units upstream can ask for the same channel, and the stored answer spares a second
    // walk down the chain. With channel 3 already traced as wave, the next request returns bit 3
    // of aUsed[kSig_Wave].
    if (typed && m_tracing.aTraced[t].test(p)) {
        used = m_tracing.aUsed[t].test(p);
        return eResult_NoError;
    }
    // Passing through counts only if the next node uses the channel. It is then locked, because a
    // section writing to it would collide with the signal passed on.
    if (m_tracing.passThrough.test(p)) {
        bool nextUsed = false;
        if (EResult r = GetNext()->TraceChan(p, t, nextUsed); r != eResult_NoError)
            return r;
        if (nextUsed) {
            if (EResult r = m_tracing.SetRouted(p, t, t, this); r != eResult_NoError)
                return r;
            used = true;
            m_tracing.locked.set(p);
        }
    }
    for (size_t i = 0; i < m_nSections; ++i) {
        if (!((m_uEnabled >> i) & 1))
            continue;
        bool sectionUsed = false;
        ESignalType outType = kSig_AnyType;
        if (EResult r = m_apSections[i]->TraceChan(p, GetNext(), t, m_tracing.outputs, outType,
                                                   sectionUsed);
            r != eResult_NoError) {
            return r;
        }
        if (sectionUsed) {
            if (EResult r = m_tracing.SetRouted(p, t, outType, this); r != eResult_NoError)
                return r;
            used = true;
            m_tracing.uStreaming |= uint64_t(1) << i;
        }
    }
    // Set only after a full pass, so an error leaves the channel untraced. Types outside the
    // traced range have no entry and are walked anew on each request.
    if (typed)
        m_tracing.aTraced[t].set(p);
    return eResult_NoError;
}

EResult CQRTStage::TraceEnd() {
    // Locks and outputs build up over separate TraceChan calls, so a clash can be judged only at
    // the end. Channel 2 passed through for one request and written by a unit for another shows up
    // in both masks.
    if ((m_tracing.outputs & m_tracing.locked).any()) {
        return Common::NewError("TraceEnd", eResult_InvalidParameter,
                                "Routing error in stage %s: cannot use locked channel as output",
                                GetName(false));
    }
    for (size_t i = 0; i < m_nSections; ++i) {
        if ((m_uEnabled >> i) & 1) {
            if (EResult r = m_apSections[i]->TraceEnd(); r != eResult_NoError)
                return r;
        }
    }
    return eResult_NoError;
}

void CQRTStage::PrintStateDetails(CStatePrinter* printer) {
    const auto* maskType = RunTimeTypeProperties::DescriptionOf<ChanMask>();
    printer->PrintObjectState("Inputs", &m_tracing.inputs, maskType);
    printer->PrintObjectState("Outputs", &m_tracing.outputs, maskType);
    printer->PrintObjectState("Locked", &m_tracing.locked, maskType);
    for (size_t i = 0; i < m_nSections; ++i) {
        if ((m_tracing.uStreaming >> i) & 1)
            m_apSections[i]->PrintState(printer);
    }
}

}  // namespace HalvionQRT2
