// CReverbPropertyBlock: the reverb record that the reverb engine (its owner) receives, the
// record's dirty flags, the reverb mode and the list of registered reverb clients. Base of the
// EAX 1.0 reverb, the global reverb node and the EAX 2.0 listener.
#pragma once

#include <ntdef.h>

#include "driver/fx/support/AlignedAlloc.h"
#include "driver/fx/engines/reverb/ReverbRecord.h"

class IEffectContext;
class CReverbEngine;
class CReverbClient;
class CEax2Buffer;

// Reverb modes: EAX 1.0, the filter's global reverb with two or four channels, EAX 2.0.
constexpr ULONG kReverbModeEax1 = 1;
constexpr ULONG kReverbModeGlobal2 = 2;
constexpr ULONG kReverbModeGlobal4 = 4;
constexpr ULONG kReverbModeEax2 = 8;

class CReverbPropertyBlock : public CAlignedNew {
public:
    explicit CReverbPropertyBlock(IEffectContext* filter);
    // Frees every client entry (the clients themselves belong to their voices).
    virtual ~CReverbPropertyBlock();

    // Every client entry goes with the block.
    // Destroys the object and, with bit 0 of flags, frees it; returns the object.
    void* DeletingDestructor(ULONG flags) { return AlignedDeletingDestructor(this, flags); }

    CReverbPropertyBlock(const CReverbPropertyBlock&) = delete;
    CReverbPropertyBlock& operator=(const CReverbPropertyBlock&) = delete;

    // Makes `engine` the owner and resets the record; returns 1.
    ULONG Attach(CReverbEngine* engine);
    // All 68 bytes cleared, HF decay limit 20.0, HF reference 5000.0, every flag set.
    void ResetRecord();
    // Registers a client at the head of the list: 1, or 0 when no entry can be allocated.
    ULONG AddClient(CReverbClient* client);
    void RemoveClient(CReverbClient* client);
    // With flags set, hands the record to the owner, which clears the flags it consumes.
    void NotifyOwner();

    // The send levels of a client in the global reverb modes (2 and 4); only the global reverb
    // node computes them. Returns whether it did.
    virtual BOOL UpdateSendLevels(CEax2Buffer* send);

    const ReverbRecord& Record() const { return m_Record; }
    ULONG RecordFlags() const { return m_nRecordFlags; }
    ULONG Mode() const { return m_nMode; }
    void SetMode(ULONG mode) { m_nMode = mode; }
    CReverbEngine* Owner() const { return m_pOwner; }
    IEffectContext* Filter() const { return m_pFilter; }
    ULONG ClientCount() const;

protected:
    struct ClientEntry {
        CReverbClient* pClient;
        ClientEntry* pNext;
    };

    ClientEntry* m_pClients;
    CReverbEngine* m_pOwner;
    ReverbRecord m_Record;
    ULONG m_nRecordFlags;
    ULONG m_nMode;
    IEffectContext* m_pFilter;
};
