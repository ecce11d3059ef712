// CReverbClient: the per-source half of the reverb model. It belongs to one voice, registers
// with the reverb property block and hands the source's levels (millibels), volumes and
// filters to the voice's 3D source node.
#pragma once

#include <unknwn.h>

#include "driver/fx/support/AlignedAlloc.h"

class CReverbPropertyBlock;
class C3dSource;

// Dirty-word bits.
constexpr ULONG kClientDirect = 0x1;
constexpr ULONG kClientDirectHF = 0x2;
constexpr ULONG kClientRoom = 0x4;
constexpr ULONG kClientRoomHF = 0x8;
constexpr ULONG kClientSourceFactor1 = 0x10;
constexpr ULONG kClientSourceFactor2 = 0x20;
constexpr ULONG kClientLevelOffset1 = 0x40;
constexpr ULONG kClientDirection = 0x80;
constexpr ULONG kClientLevelOffset2 = 0x100;
constexpr ULONG kClientHFReference = 0x200;
constexpr ULONG kClientSourceValue1 = 0x400;
constexpr ULONG kClientSourceValue2 = 0x800;
constexpr ULONG kClientVolumes = 0x1000;
constexpr ULONG kClientAll = 0x1FFF;

class CReverbClient : public CAlignedNew {
public:
    // Registers with `block`; the block is kept only when registration succeeded.
    explicit CReverbClient(CReverbPropertyBlock* block);
    // Unregisters.
    virtual ~CReverbClient();

    // Destroys the object and, with bit 0 of flags, frees it; returns the object.
    void* DeletingDestructor(ULONG flags) { return AlignedDeletingDestructor(this, flags); }

    CReverbClient(const CReverbClient&) = delete;
    CReverbClient& operator=(const CReverbClient&) = delete;

    // The operation table, in order (after the destructor).
    virtual void SetVolumes(ULONG left, ULONG right, ULONG reserved = 0);
    // A negative (or non-finite) distance is refused with 0; else stored, 1.
    virtual ULONG SetDistance(FLOAT distance);
    // The level computation of the client kind; the base has none.
    virtual void UpdateLevels();

    // Stores the source node and marks everything dirty; returns 1.
    ULONG AttachSource(C3dSource* source);
    // Stores the direction, divided by its length when that exceeds 1. E_INVALIDARG for a null
    // vector or a non-finite component.
    HRESULT SetDirection(const FLOAT* vector);
    // With dirty bits and a source: levels, then the hand-over; 1 when there was nothing to do.
    ULONG ApplyPending();
    // Hands the dirty levels to the source. 0 when the source refuses a source value (the
    // dirty word stays for the next try), else 1.
    ULONG ApplyToSource();

    // Outputs of the level computation (millibels).
    LONG m_lDirect;
    LONG m_lDirectHF;
    LONG m_lRoom;
    LONG m_lRoomHF;
    // Passed on unchanged.
    FLOAT m_afSourceValue[2];
    LONG m_alLevelOffset[2];
    FLOAT m_afDirection[3];
    FLOAT m_afSourceFactor[2];
    FLOAT m_fHFReference;
    FLOAT m_fDistance;
    ULONG m_anVolume[2];
    ULONG m_nDirty;
    CReverbPropertyBlock* m_pBlock;
    C3dSource* m_pSource;
    ULONG m_nMode;
};
