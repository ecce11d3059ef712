/*
 * Translates between four simple listener values and the full reverb record. Setters store values
 * unchecked and set pending bits; Apply turns the pending ones into record fields through
 * CommitEax1, which limits them to their ranges, and then notifies the owner. DeriveFromRecord
 * goes the other way and refreshes volume, decay time and damping from the record. While the lock
 * is set, values and bits gather but the record stays untouched.
 */
#include "driver/fx/engines/reverb/Eax1Reverb.h"

#include <cmath>

#include "driver/fx/engines/reverb/EaxPresets.h"
#include "driver/fx/engines/reverb/ReverbLevels.h"

CEax1Reverb::CEax1Reverb(IEffectContext* filter)
    : CReverbPropertyBlock(filter),
      m_nEnvironment(0),
      m_fVolume(0),
      m_fDecayTime(0),
      m_fDamping(0),
      m_bLocked(FALSE),
      m_nEax1Pending(0) {}

CEax1Reverb::~CEax1Reverb() = default;

HRESULT CEax1Reverb::SetAllParameters(const EAX_REVERBPROPERTIES* record) {
    if (record == nullptr) {
        return E_INVALIDARG;
    }
    m_nEnvironment = record->environment;
    m_fVolume = record->fVolume;
    m_fDecayTime = record->fDecayTime_sec;
    m_fDamping = record->fDamping;
    m_nEax1Pending |= kEax1Environment | kEax1Volume | kEax1DecayTime | kEax1Damping;
    if (!m_bLocked) {
        ResetRecord();
    }
    return S_OK;
}

void CEax1Reverb::SetEnvironment(ULONG index) {
    const ULONG row = index < kEaxEnvironmentCount ? index : kEaxEnvironmentCount - 1;
    // The index is kept as given, only the row is limited; CommitEax1 corrects the stored index
    // later.
    m_nEnvironment = index;
    m_fVolume = kEax1Volumes[row];
    m_fDecayTime = kEax1Environments[row].flDecayTime;
    m_fDamping = kEax1Environments[row].flDecayHFRatio;
    m_nEax1Pending |= kEax1Environment;
}

void CEax1Reverb::SetVolume(FLOAT volume) {
    m_fVolume = volume;
    m_nEax1Pending |= kEax1Volume;
}

void CEax1Reverb::SetDecayTime(FLOAT seconds) {
    m_fDecayTime = seconds;
    m_nEax1Pending |= kEax1DecayTime;
}

void CEax1Reverb::SetDamping(FLOAT damping) {
    m_fDamping = damping;
    m_nEax1Pending |= kEax1Damping;
}

void CEax1Reverb::SetDefaults() {
    m_nMode = kReverbModeEax1;
    m_nEnvironment = 0;
    m_fVolume = 0.5f;
    m_fDecayTime = 1.49f;
    m_fDamping = 0.83f;
    // The environment bit is enough, because its commit loads the preset row and marks the other
    // three values itself.
    m_nEax1Pending |= kEax1Environment;
}

void CEax1Reverb::GetAllParameters(EAX_REVERBPROPERTIES* out) const {
    if (out == nullptr) {
        return;
    }
    out->environment = m_nEnvironment;
    out->fVolume = m_fVolume;
    out->fDecayTime_sec = m_fDecayTime;
    out->fDamping = m_fDamping;
}

void CEax1Reverb::DeriveFromRecord() {
    m_fVolume = static_cast<FLOAT>(std::pow(10.0, m_Record.lRoom / 2000.0));
    m_fDecayTime = m_Record.flDecayTime;
    m_fDamping = m_Record.flDecayHFRatio;
}

void CEax1Reverb::CommitEax1() {
    // This step must come first: the preset row replaces the whole record and the three values,
    // and the steps below then work on the preset's numbers.
    if (m_nEax1Pending & kEax1Environment) {
        if (m_nEnvironment >= kEaxEnvironmentCount) {
            m_nEnvironment = kEaxEnvironmentCount - 1;
        }
        m_Record = kEax1Environments[m_nEnvironment];
        m_fVolume = static_cast<FLOAT>(std::pow(10.0, m_Record.lRoom / 2000.0));
        m_fDecayTime = m_Record.flDecayTime;
        m_fDamping = m_Record.flDecayHFRatio;
        m_nRecordFlags |= kRecordAllValues;
        m_nEax1Pending |= kEax1Volume | kEax1DecayTime | kEax1Damping;
    }
    if (m_nEax1Pending & kEax1Volume) {
        const FLOAT inForce = static_cast<FLOAT>(std::pow(10.0, m_Record.lRoom / 2000.0));
        if (ClampListenerValue(m_fVolume, 0.0f, 1.0f, inForce)) {
            // Inverse of volume = 10^(room / 2000): 0.5 gives 2000 * -0.30103, rounded to -602.
            // Zero has no logarithm and takes the floor instead.
            m_Record.lRoom =
                m_fVolume > 0.0f ? RoundHalfUp(2000.0 * std::log10(m_fVolume)) : kMillibelFloor;
            m_nRecordFlags |= kRecordValueBit(0);
        }
    }
    if (m_nEax1Pending & kEax1DecayTime) {
        if (ClampListenerValue(m_fDecayTime, 0.1f, 20.0f, m_Record.flDecayTime)) {
            m_Record.flDecayTime = m_fDecayTime;
            m_nRecordFlags |= kRecordValueBit(3);
        }
    }
    if (m_nEax1Pending & kEax1Damping) {
        if (ClampListenerValue(m_fDamping, 0.0f, 2.0f, m_Record.flDecayHFRatio)) {
            m_Record.flDecayHFRatio = m_fDamping;
            m_nRecordFlags |= kRecordValueBit(4);
        }
    }
    m_nEax1Pending = 0;
}

void CEax1Reverb::Apply() {
    // Under the lock the pending bits survive, so the first Apply after unlocking commits them;
    // the owner is notified in either case.
    if (!m_bLocked && m_nEax1Pending != 0) {
        CommitEax1();
    }
    NotifyOwner();
}
