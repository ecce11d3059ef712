// The engine's client and listener lists; every change is made under its spin lock so that the
// DISPATCH_LEVEL readers never see a half-linked list.
#include "driver/core/stream/StreamEngine.h"

// Keeps the engine's client records and stream listeners in linked lists that share one spin lock.
// The named wrappers pick the list, while InsertByKind, TakeByHandle, AddListener, RemoveListener
// and ReleaseListeners do the work. Client records are stored as bare pointers and are not freed
// here, whereas a listener is referenced before it goes in and released after it comes out. The
// lock covers the links during one call, not the lifetime of a record that is returned.
NTSTATUS CStreamEngine::AddRegisteredClient(StreamClientRecord* Record) {
    if (!m_pRegisteredClients || !Record)
        return STATUS_INVALID_PARAMETER;
    const KIRQL old = KeAcquireSpinLockRaiseToDpc(&m_Lock);
    const bool added = m_pRegisteredClients->AddTail(Record) != nullptr;
    KeReleaseSpinLock(&m_Lock, old);
    return added ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

// Keeps the list sorted while it grows, which is what lets the GetFirst methods read the winner
// from the head without a search. The position search and the insertion share one hold of the
// lock, so the node found cannot be unlinked in between.
NTSTATUS CStreamEngine::InsertByKind(CKernelList* List, StreamClientRecord* Record) {
    if (!List || !Record)
        return STATUS_INVALID_PARAMETER;
    const KIRQL old = KeAcquireSpinLockRaiseToDpc(&m_Lock);
    CKernelList::Node* pos = List->GetHeadPosition();
    // Stops at the first node whose kind is not larger. With kinds 5, 3, 1 in the list, a new 3
    // goes before the old 3 and gives 5, 3 (new), 3, 1.
    while (pos && static_cast<StreamClientRecord*>(pos->pData)->Kind > Record->Kind)
        pos = pos->pNext;
    // A null position means that the list is empty or that all its records have larger kinds, so
    // the record belongs at the tail.
    const bool added = (pos ? List->InsertBefore(pos, Record) : List->AddTail(Record)) != nullptr;
    KeReleaseSpinLock(&m_Lock, old);
    return added ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

NTSTATUS CStreamEngine::InsertOpenedClient(StreamClientRecord* Record) {
    return InsertByKind(m_pOpenedClients, Record);
}

NTSTATUS CStreamEngine::InsertStartedClient(StreamClientRecord* Record) {
    return InsertByKind(m_pStartedClients, Record);
}

// Serves both the Take and the Find methods: unlink decides whether the match also leaves the
// list. The result is null for a missing list or an unknown handle. After a Take the caller holds
// the record's pointer and the list no longer does.
StreamClientRecord* CStreamEngine::TakeByHandle(CKernelList* List, PVOID Handle, bool unlink) {
    if (!List)
        return nullptr;
    const KIRQL old = KeAcquireSpinLockRaiseToDpc(&m_Lock);
    StreamClientRecord* found = nullptr;
    for (CKernelList::Node* pos = List->GetHeadPosition(); pos; pos = pos->pNext) {
        auto* record = static_cast<StreamClientRecord*>(pos->pData);
        if (record->RegistrationHandle == Handle) {
            found = record;
            // The loop ends right after the removal, so the walk does not follow a node that has
            // been unlinked.
            if (unlink)
                List->RemoveAt(pos);
            break;
        }
    }
    KeReleaseSpinLock(&m_Lock, old);
    return found;
}

StreamClientRecord* CStreamEngine::TakeRegisteredClient(PVOID Handle) {
    return TakeByHandle(m_pRegisteredClients, Handle, true);
}
StreamClientRecord* CStreamEngine::TakeOpenedClient(PVOID Handle) {
    return TakeByHandle(m_pOpenedClients, Handle, true);
}
StreamClientRecord* CStreamEngine::TakeStartedClient(PVOID Handle) {
    return TakeByHandle(m_pStartedClients, Handle, true);
}
StreamClientRecord* CStreamEngine::FindRegisteredClient(PVOID Handle) {
    return TakeByHandle(m_pRegisteredClients, Handle, false);
}
StreamClientRecord* CStreamEngine::FindOpenedClient(PVOID Handle) {
    return TakeByHandle(m_pOpenedClients, Handle, false);
}

StreamClientRecord* CStreamEngine::FindStartedClient(PVOID Handle) {
    return TakeByHandle(m_pStartedClients, Handle, false);
}

// Gives the opened client with the largest kind, the newest among equals, because InsertByKind
// puts that one at the head. The record stays in the list.
StreamClientRecord* CStreamEngine::GetFirstOpenedClient() {
    if (!m_pOpenedClients)
        return nullptr;
    const KIRQL old = KeAcquireSpinLockRaiseToDpc(&m_Lock);
    // Starting from null makes an empty list come back as no client.
    PVOID data = nullptr;
    m_pOpenedClients->GetHeadData(&data);
    KeReleaseSpinLock(&m_Lock, old);
    return static_cast<StreamClientRecord*>(data);
}

StreamClientRecord* CStreamEngine::GetFirstStartedClient() {
    if (!m_pStartedClients)
        return nullptr;
    const KIRQL old = KeAcquireSpinLockRaiseToDpc(&m_Lock);
    PVOID data = nullptr;
    m_pStartedClients->GetHeadData(&data);
    KeReleaseSpinLock(&m_Lock, old);
    return static_cast<StreamClientRecord*>(data);
}

// The list owns one reference for each entry. A listener added twice has two entries and two
// references, and needs two removals.
NTSTATUS CStreamEngine::AddListener(CKernelList* List, PSTREAMLISTENER Listener) {
    if (!List || !Listener)
        return STATUS_INVALID_PARAMETER;
    // Taken before the listener is linked, so that another thread that removes it at once releases
    // the list's reference and not the caller's.
    Listener->AddRef();
    const KIRQL old = KeAcquireSpinLockRaiseToDpc(&m_Lock);
    const bool added = List->AddTail(Listener) != nullptr;
    KeReleaseSpinLock(&m_Lock, old);
    if (!added) {
        Listener->Release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

// Unlinks the first entry that matches by pointer and drops the list's reference to it. A listener
// that is not in the list is left untouched and gives STATUS_UNSUCCESSFUL.
NTSTATUS CStreamEngine::RemoveListener(CKernelList* List, PSTREAMLISTENER Listener) {
    if (!List)
        return STATUS_UNSUCCESSFUL;
    const KIRQL old = KeAcquireSpinLockRaiseToDpc(&m_Lock);
    bool found = false;
    for (CKernelList::Node* pos = List->GetHeadPosition(); pos; pos = pos->pNext) {
        if (pos->pData == Listener) {
            List->RemoveAt(pos);
            found = true;
            break;
        }
    }
    KeReleaseSpinLock(&m_Lock, old);
    if (!found)
        return STATUS_UNSUCCESSFUL;
    // Done after the lock is dropped: the last release can run the listener's destructor, which
    // should not run at DISPATCH_LEVEL under a lock that cannot be taken twice.
    Listener->Release();
    return STATUS_SUCCESS;
}

// Empties the list one entry at a time and takes the lock anew for each, so that every Release
// runs outside it. Each listener is already unlinked when its reference goes.
void CStreamEngine::ReleaseListeners(CKernelList* List) {
    if (!List)
        return;
    for (;;) {
        const KIRQL old = KeAcquireSpinLockRaiseToDpc(&m_Lock);
        PVOID data = nullptr;
        const bool popped = List->RemoveHead(&data);
        KeReleaseSpinLock(&m_Lock, old);
        if (!popped)
            return;
        static_cast<PSTREAMLISTENER>(data)->Release();
    }
}

NTSTATUS CStreamEngine::AddSameDirectionListener(PSTREAMLISTENER Listener) {
    return AddListener(m_pSameDirectionListeners, Listener);
}
NTSTATUS CStreamEngine::AddCrossDirectionListener(PSTREAMLISTENER Listener) {
    return AddListener(m_pCrossDirectionListeners, Listener);
}
NTSTATUS CStreamEngine::RemoveSameDirectionListener(PSTREAMLISTENER Listener) {
    return RemoveListener(m_pSameDirectionListeners, Listener);
}
NTSTATUS CStreamEngine::RemoveCrossDirectionListener(PSTREAMLISTENER Listener) {
    return RemoveListener(m_pCrossDirectionListeners, Listener);
}
void CStreamEngine::ReleaseSameDirectionListeners() {
    ReleaseListeners(m_pSameDirectionListeners);
}
void CStreamEngine::ReleaseCrossDirectionListeners() {
    ReleaseListeners(m_pCrossDirectionListeners);
}
