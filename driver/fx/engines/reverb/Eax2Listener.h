// CEax2Listener: the EAX 2.0 listener over the global reverb node: a pending listener record
// with deferred commits, the 26 environment presets and the environment-size rescaling of the
// size-dependent values.
#pragma once

#include "driver/fx/engines/reverb/GlobalReverbNode.h"
#include "driver/fx/engines/reverb/EaxRecords.h"

// Pending and committed bits, in property order.
constexpr ULONG kEax2Room = 0x1;
constexpr ULONG kEax2RoomHF = 0x2;
constexpr ULONG kEax2RoomRolloffFactor = 0x4;
constexpr ULONG kEax2DecayTime = 0x8;
constexpr ULONG kEax2DecayHFRatio = 0x10;
constexpr ULONG kEax2Reflections = 0x20;
constexpr ULONG kEax2ReflectionsDelay = 0x40;
constexpr ULONG kEax2Reverb = 0x80;
constexpr ULONG kEax2ReverbDelay = 0x100;
constexpr ULONG kEax2Environment = 0x200;
constexpr ULONG kEax2EnvironmentSize = 0x400;
constexpr ULONG kEax2EnvironmentDiffusion = 0x800;
constexpr ULONG kEax2AirAbsorptionHF = 0x1000;
constexpr ULONG kEax2Flags = 0x2000;
constexpr ULONG kEax2All = 0x3FFF;

class CEax2Listener : public CGlobalReverbNode {
public:
    explicit CEax2Listener(IEffectContext* filter);
    ~CEax2Listener() override;

    // The fourteen setters, in property order: each stores the value in the pending record and
    // sets its pending bit. Out-of-range values are clamped at commit.
    void SetRoom(LONG value);
    void SetRoomHF(LONG value);
    void SetRoomRolloffFactor(FLOAT value);
    void SetDecayTime(FLOAT value);
    void SetDecayHFRatio(FLOAT value);
    void SetReflections(LONG value);
    void SetReflectionsDelay(FLOAT value);
    void SetReverb(LONG value);
    void SetReverbDelay(FLOAT value);
    // Loads the preset row (above 25: row 25).
    void SetEnvironment(ULONG index);
    // Rescales the size-dependent values that the listener flags select.
    void SetEnvironmentSize(FLOAT value);
    void SetEnvironmentDiffusion(FLOAT value);
    void SetAirAbsorptionHF(FLOAT value);
    void SetFlags(ULONG value);
    // Copies the record, marks everything pending, takes the scaling snapshot and, unless
    // locked, resets the reverb record. E_INVALIDARG for a null record.
    HRESULT SetAllParameters(const EAXLISTENERPROPERTIES* record);

    void CommitDeferredSettings();
    // Unless locked and with committed bits: clamps them into the reverb record; then the
    // global reverb node's commit.
    void Apply() override;
    // Mode 8, the generic environment, to be committed by the next Apply.
    void SetDefaults();

    const EAXLISTENERPROPERTIES& GetAllParameters() const { return m_Listener; }
    ULONG PendingBits() const { return m_nPending; }
    ULONG CommittedBits() const { return m_nCommitted; }

private:
    struct Snapshot {
        FLOAT flDecayTime;
        LONG lReflections;
        FLOAT flReflectionsDelay;
        LONG lReverb;
        FLOAT flReverbDelay;
        FLOAT flEnvironmentSize;
    };
    void TakeSnapshot();
    void CommitEax2();
    // HF decay limit from the air absorption: 20 x 10^(air / 10) under listener flag 0x20.
    void UpdateDecayHFLimit();

    EAXLISTENERPROPERTIES m_Listener;
    Snapshot m_Snapshot;
    ULONG m_nPending;
    ULONG m_nCommitted;
};
