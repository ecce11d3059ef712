// CEax2Buffer: the EAX 2.0 buffer properties of a voice, double-buffered (setters write the
// pending set, Commit moves it to the committed set), and the level computation of every reverb
// mode: EAX 2.0 here, the global reverb node's in modes 2 and 4, the EAX 1.0 mix otherwise.
#pragma once

#include "driver/fx/engines/reverb/EaxRecords.h"
#include "driver/fx/engines/reverb/ReverbMixClient.h"

// Pending bits: the level groups (direct, direct HF, room, room HF).
constexpr ULONG kEax2BufferDirectGroup = 0x1;
constexpr ULONG kEax2BufferDirectHFGroup = 0x2;
constexpr ULONG kEax2BufferRoomGroup = 0x4;
constexpr ULONG kEax2BufferRoomHFGroup = 0x8;

class CEax2Buffer : public CReverbMixClient {
public:
    explicit CEax2Buffer(CReverbPropertyBlock* block);
    ~CEax2Buffer() override;

    // Stored distances also mark the four level groups.
    ULONG SetDistance(FLOAT distance) override;
    void UpdateLevels() override;
    virtual void SetConeFactor(FLOAT factor);

    // One setter per buffer property: E_INVALIDARG for a value outside its range (a non-finite
    // value is in no range), which is not stored; else stored as pending, 0.
    HRESULT SetDirect(LONG value);
    HRESULT SetDirectHF(LONG value);
    HRESULT SetRoom(LONG value);
    HRESULT SetRoomHF(LONG value);
    HRESULT SetRoomRolloffFactor(FLOAT value);
    HRESULT SetObstruction(LONG value);
    HRESULT SetObstructionLFRatio(FLOAT value);
    HRESULT SetOcclusion(LONG value);
    HRESULT SetOcclusionLFRatio(FLOAT value);
    HRESULT SetOcclusionRoomRatio(FLOAT value);
    HRESULT SetOutsideVolumeHF(LONG value);
    HRESULT SetAirAbsorptionFactor(FLOAT value);
    HRESULT SetFlags(ULONG flags);
    // In record order, stopping with E_INVALIDARG at the first value out of range; the flags
    // last, unchecked.
    HRESULT SetAllParameters(const EAXBUFFERPROPERTIES* record);
    // Pending groups into the committed set; dirty word |= pending bits.
    void Commit();
    // Mode 8, cone factor 0, the default record, committed. Returns the setter's result.
    HRESULT SetDefaults();

    // The committed values.
    void GetAllParameters(EAXBUFFERPROPERTIES* out) const;
    const EAXBUFFERPROPERTIES& Committed() const { return m_Committed; }
    const EAXBUFFERPROPERTIES& Pending() const { return m_Pending; }
    ULONG GetFlags() const { return m_nBufferFlags; }
    ULONG PendingBits() const { return m_nPending; }
    FLOAT ConeFactor() const { return m_fConeFactor; }

    // Stores a committed value directly (the global reverb node's source record), marking the
    // dirty word; the fields are those of EAXBUFFERPROPERTIES.
    EAXBUFFERPROPERTIES& CommittedForUpdate() { return m_Committed; }

private:
    void UpdateEax2();

    EAXBUFFERPROPERTIES m_Committed;
    EAXBUFFERPROPERTIES m_Pending;
    ULONG m_nBufferFlags;
    ULONG m_nPending;
    FLOAT m_fConeFactor;
};

// The default EAX 2.0 buffer record.
extern const EAXBUFFERPROPERTIES kEax2BufferDefaults;
