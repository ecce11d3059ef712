/*
 * Turns I3DL2 listener records into values and change flags of the inherited reverb record, and
 * works out voice send levels from the listener and source settings. Setters only store a record
 * and mark it; Commit later clamps the pending record, then the dirty fields of the current one,
 * and ends with the base class's apply step. The current record is shared by both halves: the
 * commits fill or clamp it, and UpdateSendLevels reads its rolloff and HF reference.
 * SetSourceParams writes a voice's source values and raises the dirty bits that UpdateSendLevels
 * tests.
 */
#include "driver/fx/engines/reverb/GlobalReverbNode.h"

#include <cmath>
#include <cstring>

#include "driver/fx/interfaces/IEffectContext.h"
#include "driver/fx/engines/reverb/Eax2Buffer.h"
#include "driver/fx/engines/reverb/ReverbLevels.h"

namespace {

// x + 0.5 truncated towards zero, one less when that is negative: the send levels' rounding.
LONG RoundSendLevel(double x) {
    // For example 2.4 gives 2, -2.4 gives -2 and -2.6 gives -3. A negative half goes down: -1.5
    // becomes -1.0 here and ends as -2.
    const double v = x + 0.5;
    LONG t = static_cast<LONG>(v);
    if (v < 0) {
        t -= 1;
    }
    return t;
}

}  // namespace

CGlobalReverbNode::CGlobalReverbNode(IEffectContext* filter)
    : CEax1Reverb(filter),
      m_nChannelMode(kReverbModeGlobal2),
      m_bPending(FALSE),
      m_nCurrentDirty(0),
      m_nSpare(0),
      m_fAirAbsorptionScale(0),
      m_fRoomDistanceScale(0),
      m_fDensityInForce(kI3dl2DefaultListener.flDensity),
      m_bCommitted(FALSE) {
    // The zeroed current record is no usable fallback, which is why m_bCommitted starts FALSE and
    // ClampRecord turns to the default record until a pending record has been committed.
    memset(&m_Pending, 0, sizeof(m_Pending));
    memset(&m_Current, 0, sizeof(m_Current));
}

CGlobalReverbNode::~CGlobalReverbNode() = default;

// Values are stored unclamped until CommitPending. The lock, however, takes effect at once and
// holds back edits of the current record from the next Commit on.
void CGlobalReverbNode::SetParams(const I3dl2ListenerRecord* record, BOOL locked) {
    if (record == nullptr) {
        return;
    }
    m_Pending = *record;
    m_bLocked = locked;
    m_bPending = TRUE;
    ResetRecord();
}

void CGlobalReverbNode::SetCurrent(const I3dl2ListenerRecord* record) {
    if (record == nullptr) {
        return;
    }
    m_Current = *record;
    // Under a lock the record and its dirty bits are still kept, and they wait for a Commit that
    // finds the node unlocked.
    m_nCurrentDirty = kI3dl2AllFields;
    if (!m_bLocked) {
        ResetRecord();
    }
}

void CGlobalReverbNode::ResetMode2() {
    m_nChannelMode = kReverbModeGlobal2;
    SetCurrent(&kI3dl2DefaultListener);
}

void CGlobalReverbNode::ResetMode4() {
    m_nChannelMode = kReverbModeGlobal4;
    SetCurrent(&kI3dl2DefaultListener);
}

// Drops only the marks; the stored values stay in both records.
void CGlobalReverbNode::DiscardChanges() {
    m_bPending = FALSE;
    m_nCurrentDirty = 0;
}

FLOAT CGlobalReverbNode::DerivedDecayFactor(FLOAT decayTime, FLOAT density) {
    // A decay of 3 s at density 50 gives 1.5 x 10 = 15. Decay times up to 1 s give zero or less
    // and end at 1, while 20 s at density 0 gives 190 and ends at 60.
    double f = (2.0 - density * 0.01) * ((decayTime - 1.0) * 5.0);
    if (f < 1.0) {
        f = 1.0;
    } else if (f > 60.0) {
        f = 60.0;
    }
    return static_cast<FLOAT>(f);
}

void CGlobalReverbNode::ClampRecord(I3dl2ListenerRecord& r) const {
    // Values that are not numbers take those in force: the current record once one was
    // committed, the default before.
    const I3dl2ListenerRecord& c = m_bCommitted ? m_Current : kI3dl2DefaultListener;
    // The integer levels need no fallback, since a LONG cannot hold a non-number.
    ClampListenerValue(r.lRoom, -10000, 0);
    ClampListenerValue(r.lRoomHF, -10000, 0);
    ClampListenerValue(r.flRoomRolloffFactor, 0.0f, 10.0f, c.flRoomRolloffFactor);
    ClampListenerValue(r.flDecayTime, 0.1f, 20.0f, c.flDecayTime);
    ClampListenerValue(r.flDecayHFRatio, 0.1f, 2.0f, c.flDecayHFRatio);
    ClampListenerValue(r.lReflections, -10000, 1000);
    ClampListenerValue(r.flReflectionsDelay, 0.0f, 0.3f, c.flReflectionsDelay);
    ClampListenerValue(r.lReverb, -10000, 2000);
    ClampListenerValue(r.flReverbDelay, 0.0f, 0.1f, c.flReverbDelay);
    ClampListenerValue(r.flDiffusion, 0.0f, 100.0f, c.flDiffusion);
    ClampListenerValue(r.flDensity, 0.0f, 100.0f, c.flDensity);
    ClampListenerValue(r.flHFReference, 20.0f, 20000.0f, c.flHFReference);
}

void CGlobalReverbNode::CopyToFilter() {
    if (m_pFilter != nullptr) {
        *m_pFilter->GlobalReverbCopy() = m_Current;
    }
}

void CGlobalReverbNode::CommitPending() {
    // Has to run before m_Current is overwritten and m_bCommitted is set below, because the
    // fallback values come from the record in force until now.
    ClampRecord(m_Pending);
    const I3dl2ListenerRecord& p = m_Pending;
    m_Record.lRoom = p.lRoom;
    m_Record.lRoomHF = p.lRoomHF;
    m_Record.flRoomRolloffFactor = p.flRoomRolloffFactor;
    m_Record.flDecayTime = p.flDecayTime;
    m_Record.flDecayHFRatio = p.flDecayHFRatio;
    m_Record.lReflections = p.lReflections;
    m_Record.flReflectionsDelay = p.flReflectionsDelay;
    m_Record.lReverb = p.lReverb;
    m_Record.flReverbDelay = p.flReverbDelay;
    // The engine record has no density field; density acts through this derived value and is
    // remembered in m_fDensityInForce.
    m_Record.flEnvironmentSize = DerivedDecayFactor(p.flDecayTime, p.flDensity);
    // I3DL2 diffusion is a percentage, while the engine record holds a fraction: 100 becomes 1.0.
    m_Record.flEnvironmentDiffusion = p.flDiffusion * 0.01f;
    m_Record.flHFReference = p.flHFReference;
    m_nRecordFlags |= kRecordResetFlags;
    m_bPending = FALSE;
    m_fDensityInForce = p.flDensity;
    m_Current = m_Pending;
    m_bCommitted = TRUE;
    CopyToFilter();
    // Comes last, when all the record values and flags it may draw on are in place.
    DeriveFromRecord();
}

void CGlobalReverbNode::CommitCurrent() {
    I3dl2ListenerRecord& c = m_Current;
    const ULONG dirty = m_nCurrentDirty;
    // A value that is not a number takes the one the engine record holds.
    if (dirty & kI3dl2Room) {
        ClampListenerValue(c.lRoom, -10000, 0);
        m_Record.lRoom = c.lRoom;
        m_nRecordFlags |= kRecordValueBit(0);
    }
    if (dirty & kI3dl2RoomHF) {
        ClampListenerValue(c.lRoomHF, -10000, 0);
        m_Record.lRoomHF = c.lRoomHF;
        m_nRecordFlags |= kRecordValueBit(1);
    }
    // For the float fields the result of ClampListenerValue decides whether the value reaches the
    // engine record and raises its bit. The integer fields are copied whenever they are dirty.
    if ((dirty & kI3dl2RoomRolloff) &&
        ClampListenerValue(c.flRoomRolloffFactor, 0.0f, 10.0f, m_Record.flRoomRolloffFactor)) {
        m_Record.flRoomRolloffFactor = c.flRoomRolloffFactor;
        m_nRecordFlags |= kRecordValueBit(2);
    }
    // Decay time and density both feed the derived size, so it is computed once, after both have
    // been clamped.
    bool derive = false;
    if ((dirty & kI3dl2DecayTime) &&
        ClampListenerValue(c.flDecayTime, 0.1f, 20.0f, m_Record.flDecayTime)) {
        m_Record.flDecayTime = c.flDecayTime;
        m_nRecordFlags |= kRecordValueBit(3);
        derive = true;
    }
    if ((dirty & kI3dl2DecayHFRatio) &&
        ClampListenerValue(c.flDecayHFRatio, 0.1f, 2.0f, m_Record.flDecayHFRatio)) {
        m_Record.flDecayHFRatio = c.flDecayHFRatio;
        m_nRecordFlags |= kRecordValueBit(4);
    }
    if (dirty & kI3dl2Reflections) {
        ClampListenerValue(c.lReflections, -10000, 1000);
        m_Record.lReflections = c.lReflections;
        m_nRecordFlags |= kRecordValueBit(6);
    }
    if ((dirty & kI3dl2ReflectionsDelay) &&
        ClampListenerValue(c.flReflectionsDelay, 0.0f, 0.3f, m_Record.flReflectionsDelay)) {
        m_Record.flReflectionsDelay = c.flReflectionsDelay;
        m_nRecordFlags |= kRecordValueBit(7);
    }
    if (dirty & kI3dl2Reverb) {
        ClampListenerValue(c.lReverb, -10000, 2000);
        m_Record.lReverb = c.lReverb;
        m_nRecordFlags |= kRecordValueBit(8);
    }
    if ((dirty & kI3dl2ReverbDelay) &&
        ClampListenerValue(c.flReverbDelay, 0.0f, 0.1f, m_Record.flReverbDelay)) {
        m_Record.flReverbDelay = c.flReverbDelay;
        m_nRecordFlags |= kRecordValueBit(9);
    }
    // The fallback is converted back to a percentage, because the clamp works in I3DL2 units.
    if ((dirty & kI3dl2Diffusion) &&
        ClampListenerValue(c.flDiffusion, 0.0f, 100.0f, m_Record.flEnvironmentDiffusion * 100.0f)) {
        m_Record.flEnvironmentDiffusion = c.flDiffusion * 0.01f;
        m_nRecordFlags |= kRecordValueBit(11);
    }
    // Density has no value bit of its own; a change shows up only through the derived size and bit
    // 10.
    if ((dirty & kI3dl2Density) &&
        ClampListenerValue(c.flDensity, 0.0f, 100.0f, m_fDensityInForce)) {
        derive = true;
    }
    if ((dirty & kI3dl2HFReference) &&
        ClampListenerValue(c.flHFReference, 20.0f, 20000.0f, m_Record.flHFReference)) {
        m_Record.flHFReference = c.flHFReference;
        m_nRecordFlags |= kRecordValueBit(13);
    }
    if (derive) {
        m_fDensityInForce = c.flDensity;
        // Uses the decay time from the engine record, so a density change alone still works with
        // the decay in force. At 3 s, going from density 100 to 0 moves the result from 10 to 20.
        m_Record.flEnvironmentSize = DerivedDecayFactor(m_Record.flDecayTime, c.flDensity);
        m_nRecordFlags |= kRecordValueBit(10);
    }
    m_nCurrentDirty = 0;
    DeriveFromRecord();
}

// Density keeps its old value, as the engine record has none to give back. No dirty bits are set,
// so the mirrored values are not committed again.
void CGlobalReverbNode::MirrorEngine() {
    m_Current.lRoom = m_Record.lRoom;
    m_Current.lRoomHF = m_Record.lRoomHF;
    m_Current.flRoomRolloffFactor = m_Record.flRoomRolloffFactor;
    m_Current.flDecayTime = m_Record.flDecayTime;
    m_Current.flDecayHFRatio = m_Record.flDecayHFRatio;
    m_Current.lReflections = m_Record.lReflections;
    m_Current.flReflectionsDelay = m_Record.flReflectionsDelay;
    m_Current.lReverb = m_Record.lReverb;
    m_Current.flReverbDelay = m_Record.flReverbDelay;
    m_Current.flDiffusion = m_Record.flEnvironmentDiffusion * 100.0f;
    m_Current.flHFReference = m_Record.flHFReference;
    CopyToFilter();
}

void CGlobalReverbNode::Commit() {
    // A pending record is committed even under a lock. When both records wait, the pending one
    // wins, because CommitPending overwrites m_Current before CommitCurrent reads it.
    if (m_bPending) {
        CommitPending();
    }
    if (!m_bLocked && m_nCurrentDirty != 0) {
        CommitCurrent();
    }
    // The qualified call bypasses virtual dispatch. CEax2Listener::Apply ends in this commit, so a
    // virtual call would recurse.
    CEax1Reverb::Apply();
}

BOOL CGlobalReverbNode::UpdateSendLevels(CEax2Buffer* send) {
    if (send == nullptr) {
        return FALSE;
    }
    const EAXBUFFERPROPERTIES& s = send->Committed();
    // The dirty bits are read but not cleared here, and levels whose bit is not set keep their
    // earlier value.
    const ULONG dirty = send->m_nDirty;
    if (dirty & kClientDirect) {
        // The LF ratio splits a loss between the direct level and its HF level. Occlusion of -1000
        // at ratio 0.25 takes 250 off here and 750 off the HF level below, 1000 in all at high
        // frequencies.
        send->m_lDirect = RoundSendLevel(double(s.lOcclusion) * s.flOcclusionLFRatio +
                                         double(s.lObstruction) * s.flObstructionLFRatio) +
                          s.lDirect;
    }
    if (dirty & kClientDirectHF) {
        send->m_lDirectHF = RoundSendLevel((1.0 - s.flObstructionLFRatio) * s.lObstruction +
                                           (1.0 - s.flOcclusionLFRatio) * s.lOcclusion) +
                            s.lDirectHF;
    }
    if (dirty & kClientRoom) {
        const double distance = send->m_fDistance;
        double attenuation = 0.0;
        // Distances up to 1 give no attenuation. At distance 10 the logarithm yields 2000; with a
        // listener rolloff of 1 and a source rolloff of 0.5 the room level drops by 1000.
        if (distance > 1.0) {
            const double m =
                distance <= 0.00001 ? -10000.0 : RoundSendLevel(2000.0 * std::log10(distance));
            attenuation = m * m_Current.flRoomRolloffFactor * s.flRoomRolloffFactor;
        }
        // Obstruction is absent here: it acts on the direct path, whereas occlusion also lowers
        // the room send.
        send->m_lRoom =
            RoundSendLevel(double(s.lOcclusion) * s.flOcclusionLFRatio - attenuation) + s.lRoom;
    }
    if (dirty & kClientRoomHF) {
        send->m_lRoomHF = RoundSendLevel((1.0 - s.flOcclusionLFRatio) * s.lOcclusion) + s.lRoomHF;
    }
    if (dirty & kClientHFReference) {
        send->m_fHFReference = m_Current.flHFReference;
    }
    return TRUE;
}

HRESULT CGlobalReverbNode::SetSourceParams(CEax2Buffer* send, const I3dl2SourceRecord* record) {
    if (send == nullptr || record == nullptr) {
        return E_INVALIDARG;
    }
    // A reference into the send itself, so each accepted field takes effect at once. Its dirty
    // bits are raised straight after it, which keeps levels and values consistent if a later field
    // is rejected.
    EAXBUFFERPROPERTIES& c = send->CommittedForUpdate();
    ULONG& dirty = send->m_nDirty;
    if (!InRange(record->lDirect, -10000, 1000)) {
        return E_INVALIDARG;
    }
    c.lDirect = record->lDirect;
    dirty |= kClientDirect;
    if (!InRange(record->lDirectHF, -10000, 0)) {
        return E_INVALIDARG;
    }
    c.lDirectHF = record->lDirectHF;
    dirty |= kClientDirectHF;
    if (!InRange(record->lRoom, -10000, 1000)) {
        return E_INVALIDARG;
    }
    c.lRoom = record->lRoom;
    dirty |= kClientRoom;
    if (!InRange(record->lRoomHF, -10000, 0)) {
        return E_INVALIDARG;
    }
    c.lRoomHF = record->lRoomHF;
    dirty |= kClientRoomHF;
    if (!InRange(record->flRoomRolloffFactor, 0.0f, 10.0f)) {
        return E_INVALIDARG;
    }
    c.flRoomRolloffFactor = record->flRoomRolloffFactor;
    // The rolloff has no bit of its own, as it enters only the room level.
    dirty |= kClientRoom;
    if (!InRange(record->lObstruction, -10000, 0)) {
        return E_INVALIDARG;
    }
    c.lObstruction = record->lObstruction;
    // These bits must match the levels in UpdateSendLevels that use the field; a bit left out
    // would leave a stale level.
    dirty |= kClientDirect | kClientDirectHF;
    if (!InRange(record->flObstructionLFRatio, 0.0f, 1.0f)) {
        return E_INVALIDARG;
    }
    c.flObstructionLFRatio = record->flObstructionLFRatio;
    dirty |= kClientDirect | kClientDirectHF;
    if (!InRange(record->lOcclusion, -10000, 0)) {
        return E_INVALIDARG;
    }
    c.lOcclusion = record->lOcclusion;
    // Occlusion enters all four levels, so both of its fields mark all four.
    dirty |= kClientDirect | kClientDirectHF | kClientRoom | kClientRoomHF;
    if (!InRange(record->flOcclusionLFRatio, 0.0f, 1.0f)) {
        return E_INVALIDARG;
    }
    c.flOcclusionLFRatio = record->flOcclusionLFRatio;
    dirty |= kClientDirect | kClientDirectHF | kClientRoom | kClientRoomHF;
    return S_OK;
}
