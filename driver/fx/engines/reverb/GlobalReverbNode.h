// CGlobalReverbNode: the stream manager's global reverb node. It keeps the I3DL2 listener
// record twice, pending (from the filter's global reverb settings) and current (with one dirty
// bit per field), clamps them to the I3DL2 ranges and commits them into the reverb record of
// its EAX 1.0 base. Its channel mode decides how voices feed it; in modes 2 and 4 it computes
// the voices' send levels itself. CEax2Listener derives from it.
#pragma once

#include "driver/fx/interfaces/I3dl2Records.h"
#include "driver/fx/engines/reverb/Eax1Reverb.h"

class CEax2Buffer;

// Dirty bits of the current record, one per field in record order.
constexpr ULONG kI3dl2Room = 0x1;
constexpr ULONG kI3dl2RoomHF = 0x2;
constexpr ULONG kI3dl2RoomRolloff = 0x4;
constexpr ULONG kI3dl2DecayTime = 0x8;
constexpr ULONG kI3dl2DecayHFRatio = 0x10;
constexpr ULONG kI3dl2Reflections = 0x20;
constexpr ULONG kI3dl2ReflectionsDelay = 0x40;
constexpr ULONG kI3dl2Reverb = 0x80;
constexpr ULONG kI3dl2ReverbDelay = 0x100;
constexpr ULONG kI3dl2Diffusion = 0x200;
constexpr ULONG kI3dl2Density = 0x400;
constexpr ULONG kI3dl2HFReference = 0x800;
constexpr ULONG kI3dl2AllFields = 0xFFF;

class CGlobalReverbNode : public CEax1Reverb {
public:
    explicit CGlobalReverbNode(IEffectContext* filter);
    ~CGlobalReverbNode() override;

    // The record becomes pending with the lock flag; the engine record is reset.
    void SetParams(const I3dl2ListenerRecord* record, BOOL locked);
    // The record becomes current with every field dirty; unless locked the engine record is
    // reset.
    void SetCurrent(const I3dl2ListenerRecord* record);
    // Mode 2 or 4 with the I3DL2 default record as the current one.
    void ResetMode2();
    void ResetMode4();
    void DiscardChanges();

    // The pending record, clamped, into the engine record, the current record and the filter's
    // copy.
    void CommitPending();
    // The dirty fields of the current record, clamped, into the engine record.
    void CommitCurrent();
    // The engine record's values back into the current record and the filter's copy.
    void MirrorEngine();
    // Pending, then current (unless locked), then the EAX 1.0 apply step.
    void Commit();

    // The levels of a voice's send in modes 2 and 4, from its dirty bits.
    BOOL UpdateSendLevels(CEax2Buffer* send) override;
    // Checks and stores a voice's I3DL2 source record into its send, field by field:
    // E_INVALIDARG at the first field out of range (the fields before it stay stored).
    static HRESULT SetSourceParams(CEax2Buffer* send, const I3dl2SourceRecord* record);

    ULONG ChannelMode() const { return m_nChannelMode; }
    void SetChannelMode(ULONG mode) { m_nChannelMode = mode; }
    const I3dl2ListenerRecord& PendingRecord() const { return m_Pending; }
    const I3dl2ListenerRecord& CurrentRecord() const { return m_Current; }
    BOOL IsPending() const { return m_bPending; }
    ULONG CurrentDirty() const { return m_nCurrentDirty; }

    // The listener-side air-absorption and room-distance scales of the send levels; both stay
    // 0, so air absorption and the automatic room term do not act.
    FLOAT AirAbsorptionScale() const { return m_fAirAbsorptionScale; }
    FLOAT RoomDistanceScale() const { return m_fRoomDistanceScale; }

protected:
    // Derived decay factor = (2 - density / 100) x ((decay time - 1) x 5), clamped to 1..60.
    static FLOAT DerivedDecayFactor(FLOAT decayTime, FLOAT density);
    // Clamps every field in place; a non-finite value takes the current record's value.
    void ClampRecord(I3dl2ListenerRecord& record) const;
    void CopyToFilter();

    ULONG m_nChannelMode;
    I3dl2ListenerRecord m_Pending;
    BOOL m_bPending;
    I3dl2ListenerRecord m_Current;
    ULONG m_nCurrentDirty;
    ULONG m_nSpare;
    FLOAT m_fAirAbsorptionScale;
    FLOAT m_fRoomDistanceScale;
    // The density of the last commit, which the record itself does not hold.
    FLOAT m_fDensityInForce;
    BOOL m_bCommitted;
};
