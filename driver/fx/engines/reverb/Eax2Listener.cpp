/*
 * Keeps the full set of listener properties and brings it into the reverb record in two stages.
 * Setters write the value unchecked and set a pending bit, CommitDeferredSettings moves the bits
 * to the committed word, and Apply lets CommitEax2 limit the marked values and write them to the
 * record. Only the bits are staged, not the values: a later setter call changes what an already
 * committed bit will deliver. A snapshot of the size-dependent values serves as the base from
 * which SetEnvironmentSize rescales them.
 */
#include "driver/fx/engines/reverb/Eax2Listener.h"

#include <cmath>
#include <cstring>

#include "driver/fx/engines/reverb/EaxPresets.h"
#include "driver/fx/engines/reverb/ReverbLevels.h"

namespace {

// An environment size fit for the ratio of the rescaling: not a number becomes 7.5; 1..100.
double SaneSize(FLOAT size) {
    // The size is used as a divisor and inside a logarithm, so the lower limit of 1 keeps both
    // finite, even for the zeroed snapshot of a new object.
    if (!std::isfinite(size)) {
        return 7.5;
    }
    return std::fmin(std::fmax(static_cast<double>(size), 1.0), 100.0);
}

}  // namespace

CEax2Listener::CEax2Listener(IEffectContext* filter)
    : CGlobalReverbNode(filter), m_nPending(0), m_nCommitted(0) {
    memset(&m_Listener, 0, sizeof(m_Listener));
    memset(&m_Snapshot, 0, sizeof(m_Snapshot));
}

CEax2Listener::~CEax2Listener() = default;

// Records the base for size scaling. SetEnvironmentSize does not call this, so repeated size
// changes always start from the same values: going from 7.5 to 15 and back restores the decay time
// instead of adding up rounding and limits.
void CEax2Listener::TakeSnapshot() {
    m_Snapshot.flDecayTime = m_Listener.flDecayTime;
    m_Snapshot.lReflections = m_Listener.lReflections;
    m_Snapshot.flReflectionsDelay = m_Listener.flReflectionsDelay;
    m_Snapshot.lReverb = m_Listener.lReverb;
    m_Snapshot.flReverbDelay = m_Listener.flReverbDelay;
    m_Snapshot.flEnvironmentSize = m_Listener.flEnvironmentSize;
}

void CEax2Listener::SetRoom(LONG value) {
    // Room is not scaled by the environment size, so no snapshot is needed here.
    m_Listener.lRoom = value;
    m_nPending |= kEax2Room;
}
void CEax2Listener::SetRoomHF(LONG value) {
    m_Listener.lRoomHF = value;
    m_nPending |= kEax2RoomHF;
}
void CEax2Listener::SetRoomRolloffFactor(FLOAT value) {
    m_Listener.flRoomRolloffFactor = value;
    m_nPending |= kEax2RoomRolloffFactor;
}
void CEax2Listener::SetDecayTime(FLOAT value) {
    m_Listener.flDecayTime = value;
    m_nPending |= kEax2DecayTime;
    // The snapshot takes the current size too, so later scaling is relative to the size at which
    // this value was set.
    TakeSnapshot();
}
void CEax2Listener::SetDecayHFRatio(FLOAT value) {
    m_Listener.flDecayHFRatio = value;
    m_nPending |= kEax2DecayHFRatio;
}
void CEax2Listener::SetReflections(LONG value) {
    m_Listener.lReflections = value;
    m_nPending |= kEax2Reflections;
    TakeSnapshot();
}
void CEax2Listener::SetReflectionsDelay(FLOAT value) {
    m_Listener.flReflectionsDelay = value;
    m_nPending |= kEax2ReflectionsDelay;
    TakeSnapshot();
}
void CEax2Listener::SetReverb(LONG value) {
    m_Listener.lReverb = value;
    m_nPending |= kEax2Reverb;
    TakeSnapshot();
}
void CEax2Listener::SetReverbDelay(FLOAT value) {
    m_Listener.flReverbDelay = value;
    m_nPending |= kEax2ReverbDelay;
    TakeSnapshot();
}
void CEax2Listener::SetEnvironmentDiffusion(FLOAT value) {
    m_Listener.flEnvironmentDiffusion = value;
    m_nPending |= kEax2EnvironmentDiffusion;
}
void CEax2Listener::SetAirAbsorptionHF(FLOAT value) {
    m_Listener.flAirAbsorptionHF = value;
    m_nPending |= kEax2AirAbsorptionHF;
}
void CEax2Listener::SetFlags(ULONG value) {
    // SetEnvironmentSize reads these flags directly, so new scale flags count from its next call,
    // before any commit.
    m_Listener.dwFlags = value;
    m_nPending |= kEax2Flags;
}

void CEax2Listener::SetEnvironment(ULONG index) {
    // Only the row is limited here; the index is stored as given and corrected in CommitEax2. The
    // row is copied now so that a following size change scales from the preset.
    const ULONG row = index < kEaxEnvironmentCount ? index : kEaxEnvironmentCount - 1;
    const ReverbRecord& r = kEax2Environments[row];
    m_Listener.lRoom = r.lRoom;
    m_Listener.lRoomHF = r.lRoomHF;
    m_Listener.flRoomRolloffFactor = r.flRoomRolloffFactor;
    m_Listener.flDecayTime = r.flDecayTime;
    m_Listener.flDecayHFRatio = r.flDecayHFRatio;
    m_Listener.lReflections = r.lReflections;
    m_Listener.flReflectionsDelay = r.flReflectionsDelay;
    m_Listener.lReverb = r.lReverb;
    m_Listener.flReverbDelay = r.flReverbDelay;
    m_Listener.flEnvironmentSize = r.flEnvironmentSize;
    m_Listener.flEnvironmentDiffusion = r.flEnvironmentDiffusion;
    m_Listener.flAirAbsorptionHF = r.flAirAbsorptionHF;
    m_Listener.dwFlags = r.dwFlags;
    m_Listener.dwEnvironment = index;
    m_nPending |= kEax2Environment;
    TakeSnapshot();
}

void CEax2Listener::SetEnvironmentSize(FLOAT value) {
    m_Listener.flEnvironmentSize = value;
    const ULONG flags = m_Listener.dwFlags;
    // Without a scale flag only the size itself changes.
    if (flags & (kEaxListenerDecayTimeScale | kEaxListenerReflectionsScale |
                 kEaxListenerReflectionsDelayScale | kEaxListenerReverbScale |
                 kEaxListenerReverbDelayScale)) {
        const double size = SaneSize(value);
        const double snapshot = SaneSize(m_Snapshot.flEnvironmentSize);
        const double ratio = size / snapshot;
        // Levels fall as the size grows: from 7.5 to 15 the ratio is 2 and the offset 2000 *
        // log10(0.5), about -602. A decay time of 1.49 becomes 2.98, and reflections of -2602
        // become -3204.
        const LONG offset = RoundHalfUp(2000.0 * std::log10(snapshot / size));
        if (flags & kEaxListenerDecayTimeScale) {
            m_Listener.flDecayTime =
                static_cast<FLOAT>(std::fmin(std::fmax(ratio * m_Snapshot.flDecayTime, 0.1), 20.0));
            m_nPending |= kEax2DecayTime;
        }
        if (flags & kEaxListenerReflectionsScale) {
            LONG v = offset + m_Snapshot.lReflections;
            ClampListenerValue(v, -10000, 1000);
            m_Listener.lReflections = v;
            m_nPending |= kEax2Reflections;
        }
        if (flags & kEaxListenerReflectionsDelayScale) {
            m_Listener.flReflectionsDelay = static_cast<FLOAT>(
                std::fmin(std::fmax(ratio * m_Snapshot.flReflectionsDelay, 0.0), 0.3));
            m_nPending |= kEax2ReflectionsDelay;
        }
        if (flags & kEaxListenerReverbScale) {
            LONG v = offset + m_Snapshot.lReverb;
            ClampListenerValue(v, -10000, 2000);
            m_Listener.lReverb = v;
            m_nPending |= kEax2Reverb;
        }
        if (flags & kEaxListenerReverbDelayScale) {
            m_Listener.flReverbDelay = static_cast<FLOAT>(
                std::fmin(std::fmax(ratio * m_Snapshot.flReverbDelay, 0.0), 0.1));
            m_nPending |= kEax2ReverbDelay;
        }
    }
    m_nPending |= kEax2EnvironmentSize;
}

HRESULT CEax2Listener::SetAllParameters(const EAXLISTENERPROPERTIES* record) {
    if (record == nullptr) {
        return E_INVALIDARG;
    }
    m_Listener = *record;
    m_nPending |= kEax2All;
    // The record's values are taken literally, without size scaling, and become the new scaling
    // base.
    TakeSnapshot();
    if (!m_bLocked) {
        ResetRecord();
    }
    return S_OK;
}

void CEax2Listener::CommitDeferredSettings() {
    // Bits accumulate, so several batches can wait for one Apply, for instance while the lock is
    // set.
    m_nCommitted |= m_nPending;
    m_nPending = 0;
}

// Combines the record's air absorption with the listener's flags: -5 gives 20 * 10^-0.5, about
// 6.32, while 0 or a cleared flag gives 20, the longest decay time allowed. The record's air
// absorption must be up to date before the call.
void CEax2Listener::UpdateDecayHFLimit() {
    m_Record.flDecayHFLimit =
        (m_Listener.dwFlags & kEaxListenerDecayHFLimit)
            ? static_cast<FLOAT>(20.0 * std::pow(10.0, m_Record.flAirAbsorptionHF / 10.0))
            : 20.0f;
}

void CEax2Listener::CommitEax2() {
    const ULONG bits = m_nCommitted;
    EAXLISTENERPROPERTIES& l = m_Listener;
    ReverbRecord& r = m_Record;
    // The environment comes first because it replaces the whole record; the individually marked
    // values below then override the preset.
    if (bits & kEax2Environment) {
        if (l.dwEnvironment >= kEaxEnvironmentCount) {
            l.dwEnvironment = kEaxEnvironmentCount - 1;
        }
        r = kEax2Environments[l.dwEnvironment];
        m_nRecordFlags |= kRecordAllValues;
    }
    if (bits & kEax2Room) {
        ClampListenerValue(l.lRoom, -10000, 0);
        r.lRoom = l.lRoom;
        m_nRecordFlags |= kRecordValueBit(0);
    }
    if (bits & kEax2RoomHF) {
        ClampListenerValue(l.lRoomHF, -10000, 0);
        r.lRoomHF = l.lRoomHF;
        m_nRecordFlags |= kRecordValueBit(1);
    }
    // The float limiters also receive the value in force and can return false; the record field
    // and its flag then stay as they are.
    if ((bits & kEax2RoomRolloffFactor) &&
        ClampListenerValue(l.flRoomRolloffFactor, 0.0f, 10.0f, r.flRoomRolloffFactor)) {
        r.flRoomRolloffFactor = l.flRoomRolloffFactor;
        m_nRecordFlags |= kRecordValueBit(2);
    }
    if ((bits & kEax2DecayTime) && ClampListenerValue(l.flDecayTime, 0.1f, 20.0f, r.flDecayTime)) {
        r.flDecayTime = l.flDecayTime;
        m_nRecordFlags |= kRecordValueBit(3);
    }
    if ((bits & kEax2DecayHFRatio) &&
        ClampListenerValue(l.flDecayHFRatio, 0.1f, 2.0f, r.flDecayHFRatio)) {
        r.flDecayHFRatio = l.flDecayHFRatio;
        m_nRecordFlags |= kRecordValueBit(4);
    }
    if (bits & kEax2Reflections) {
        ClampListenerValue(l.lReflections, -10000, 1000);
        r.lReflections = l.lReflections;
        m_nRecordFlags |= kRecordValueBit(6);
    }
    if ((bits & kEax2ReflectionsDelay) &&
        ClampListenerValue(l.flReflectionsDelay, 0.0f, 0.3f, r.flReflectionsDelay)) {
        r.flReflectionsDelay = l.flReflectionsDelay;
        m_nRecordFlags |= kRecordValueBit(7);
    }
    if (bits & kEax2Reverb) {
        ClampListenerValue(l.lReverb, -10000, 2000);
        r.lReverb = l.lReverb;
        m_nRecordFlags |= kRecordValueBit(8);
    }
    if ((bits & kEax2ReverbDelay) &&
        ClampListenerValue(l.flReverbDelay, 0.0f, 0.1f, r.flReverbDelay)) {
        r.flReverbDelay = l.flReverbDelay;
        m_nRecordFlags |= kRecordValueBit(9);
    }
    if ((bits & kEax2EnvironmentSize) &&
        ClampListenerValue(l.flEnvironmentSize, 1.0f, 100.0f, r.flEnvironmentSize)) {
        r.flEnvironmentSize = l.flEnvironmentSize;
        m_nRecordFlags |= kRecordValueBit(10);
    }
    if ((bits & kEax2EnvironmentDiffusion) &&
        ClampListenerValue(l.flEnvironmentDiffusion, 0.0f, 1.0f, r.flEnvironmentDiffusion)) {
        r.flEnvironmentDiffusion = l.flEnvironmentDiffusion;
        m_nRecordFlags |= kRecordValueBit(11);
    }
    if (bits & kEax2AirAbsorptionHF) {
        if (ClampListenerValue(l.flAirAbsorptionHF, -100.0f, 0.0f, r.flAirAbsorptionHF)) {
            r.flAirAbsorptionHF = l.flAirAbsorptionHF;
        }
        // The decay HF limit depends on the air absorption, so it is recomputed and flagged along
        // with it.
        UpdateDecayHFLimit();
        m_nRecordFlags |= kRecordValueBit(12) | kRecordValueBit(5);
    }
    if (bits & kEax2Flags) {
        r.dwFlags = l.dwFlags;
        m_nRecordFlags |= kRecordValueBit(16);
        // The limit is switched by one of these flags. Air absorption was handled above, so its
        // new value is already in the record.
        UpdateDecayHFLimit();
        m_nRecordFlags |= kRecordValueBit(5);
    }
    m_nCommitted = 0;
    MirrorEngine();
    // Runs after all record writes, so that the simpler volume, decay time and damping values
    // match the new record.
    DeriveFromRecord();
}

void CEax2Listener::Apply() {
    // Bits that are still only pending are not applied; CommitDeferredSettings must run first.
    // Under the lock the committed bits wait for a later Apply.
    if (!m_bLocked && m_nCommitted != 0) {
        CommitEax2();
    }
    Commit();
}

void CEax2Listener::SetDefaults() {
    m_nMode = kReverbModeEax2;
    m_Listener.dwEnvironment = 0;
    m_Listener.lRoom = -1000;
    m_Listener.lRoomHF = -100;
    m_Listener.flRoomRolloffFactor = 0.0f;
    m_Listener.flDecayTime = 1.49f;
    m_Listener.flDecayHFRatio = 0.83f;
    m_Listener.lReflections = -2602;
    m_Listener.flReflectionsDelay = 0.007f;
    m_Listener.lReverb = 200;
    m_Listener.flReverbDelay = 0.011f;
    m_Listener.flEnvironmentSize = 7.5f;
    m_Listener.flEnvironmentDiffusion = 1.0f;
    m_Listener.flAirAbsorptionHF = -5.0f;
    m_Listener.dwFlags = 0x3F;
    TakeSnapshot();
    // The environment bit goes straight to the committed word, so the next unlocked Apply loads
    // the preset without CommitDeferredSettings. Bits left pending move along and now refer to the
    // default values.
    m_nCommitted |= m_nPending | kEax2Environment;
    m_nPending = 0;
}
