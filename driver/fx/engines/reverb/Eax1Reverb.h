// CEax1Reverb: the EAX 1.0 view of the reverb record (environment, volume, decay time,
// damping) with its pending bits, over the reverb property block. Base of the global reverb
// node.
#pragma once

#include <unknwn.h>

#include "driver/fx/engines/reverb/EaxRecords.h"
#include "driver/fx/engines/reverb/ReverbPropertyBlock.h"

// EAX 1.0 pending bits.
constexpr ULONG kEax1Environment = 0x1;
constexpr ULONG kEax1Volume = 0x2;
constexpr ULONG kEax1DecayTime = 0x4;
constexpr ULONG kEax1Damping = 0x8;

class CEax1Reverb : public CReverbPropertyBlock {
public:
    explicit CEax1Reverb(IEffectContext* filter);
    ~CEax1Reverb() override;

    // Stores the four values and marks them all pending; unless locked, resets the record.
    // E_INVALIDARG for a null record.
    HRESULT SetAllParameters(const EAX_REVERBPROPERTIES* record);
    // The index with the EAX 1.0 preset's volume, decay time and damping (above 25: row 25).
    void SetEnvironment(ULONG index);
    void SetVolume(FLOAT volume);
    void SetDecayTime(FLOAT seconds);
    void SetDamping(FLOAT damping);
    // Mode 1 and the generic environment.
    void SetDefaults();
    // Unless locked, commits the pending values into the record; then hands the record to the
    // engine.
    virtual void Apply();
    // The EAX 1.0 view of the record: volume 10^(room / 2000), decay time, damping.
    void DeriveFromRecord();

    ULONG GetEnvironment() const { return m_nEnvironment; }
    FLOAT GetVolume() const { return m_fVolume; }
    FLOAT GetDecayTime() const { return m_fDecayTime; }
    FLOAT GetDamping() const { return m_fDamping; }
    void GetAllParameters(EAX_REVERBPROPERTIES* out) const;

    BOOL IsLocked() const { return m_bLocked; }
    void SetLocked(BOOL locked) { m_bLocked = locked; }
    ULONG Eax1Pending() const { return m_nEax1Pending; }

protected:
    void CommitEax1();

    ULONG m_nEnvironment;
    FLOAT m_fVolume;
    FLOAT m_fDecayTime;
    FLOAT m_fDamping;
    // Non-zero while the filter's own global reverb settings hold the reverb.
    BOOL m_bLocked;
    ULONG m_nEax1Pending;
};
