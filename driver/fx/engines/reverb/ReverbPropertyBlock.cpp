/*
 * Keeps the shared reverb record, the flags telling which values changed, and a linked list of
 * registered clients. Attaching an engine resets the record with its flags set, so the next
 * NotifyOwner delivers it whole. The engine clears flags through the pointer it is given, and
 * those it leaves are offered again on the next call.
 */
#include "driver/fx/engines/reverb/ReverbPropertyBlock.h"

#include <cstring>

#include "driver/fx/engines/reverb/ReverbEngine.h"

CReverbPropertyBlock::CReverbPropertyBlock(IEffectContext* filter)
    : m_pClients(nullptr), m_pOwner(nullptr), m_nRecordFlags(0), m_nMode(0), m_pFilter(filter) {
    memset(&m_Record, 0, sizeof(m_Record));
}

CReverbPropertyBlock::~CReverbPropertyBlock() {
    ClientEntry* entry = m_pClients;
    while (entry != nullptr) {
        // Read before the entry is freed. Clients are not told that the block is going, so they
        // must be destroyed first.
        ClientEntry* next = entry->pNext;
        AlignedFree(entry);
        entry = next;
    }
    m_pClients = nullptr;
}

ULONG CReverbPropertyBlock::Attach(CReverbEngine* engine) {
    m_pOwner = engine;
    ResetRecord();
    return 1;
}

void CReverbPropertyBlock::ResetRecord() {
    memset(&m_Record, 0, sizeof(m_Record));
    m_Record.flDecayHFLimit = 20.0f;
    m_Record.flHFReference = 5000.0f;
    m_nRecordFlags = kRecordResetFlags;
}

ULONG CReverbPropertyBlock::AddClient(CReverbClient* client) {
    ClientEntry* entry = static_cast<ClientEntry*>(AlignedAlloc(sizeof(ClientEntry)));
    if (entry == nullptr) {
        return 0;
    }
    entry->pClient = client;
    // Duplicates are not checked: a client added twice has two entries, and RemoveClient drops one
    // per call.
    entry->pNext = m_pClients;
    m_pClients = entry;
    return 1;
}

void CReverbPropertyBlock::RemoveClient(CReverbClient* client) {
    // Walking the address of each link lets the head entry be unlinked like any other.
    for (ClientEntry** link = &m_pClients; *link != nullptr; link = &(*link)->pNext) {
        if ((*link)->pClient == client) {
            ClientEntry* entry = *link;
            *link = entry->pNext;
            AlignedFree(entry);
            return;
        }
    }
}

ULONG CReverbPropertyBlock::ClientCount() const {
    ULONG count = 0;
    for (const ClientEntry* entry = m_pClients; entry != nullptr; entry = entry->pNext) {
        ++count;
    }
    return count;
}

void CReverbPropertyBlock::NotifyOwner() {
    if (m_nRecordFlags != 0 && m_pOwner != nullptr) {
        m_pOwner->SetParameters(&m_Record, &m_nRecordFlags);
    }
}

BOOL CReverbPropertyBlock::UpdateSendLevels(CEax2Buffer*) {
    return FALSE;
}
