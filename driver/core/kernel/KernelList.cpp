/*
 * Keeps a doubly linked list of caller-owned pointers, with one pool node for each entry.
 * Insertions allocate the node before touching a link, so a failed allocation leaves the list as
 * it was. Head and tail are both null or both set, and removals go through RemoveAt, which keeps
 * them and the count in step.
 */
#include "driver/core/kernel/KernelList.h"

void CKernelList::Reset() {
    m_pHead = nullptr;
    m_pTail = nullptr;
    InterlockedExchange(&m_lCount, 0);
}

CKernelList::Node* CKernelList::NewNode(PVOID pData) {
    auto node = static_cast<Node*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Node), kNodeTag));
    if (node) {
        node->pNext = nullptr;
        node->pPrev = nullptr;
        node->pData = pData;
    }
    return node;
}

CKernelList::Node* CKernelList::AddTail(PVOID pData) {
    Node* node = NewNode(pData);
    if (!node)
        return nullptr;
    node->pPrev = m_pTail;
    if (m_pTail) {
        m_pTail->pNext = node;
    } else {
        m_pHead = node;
    }
    m_pTail = node;
    InterlockedIncrement(&m_lCount);
    return node;
}

CKernelList::Node* CKernelList::AddHead(PVOID pData) {
    Node* node = NewNode(pData);
    if (!node)
        return nullptr;
    node->pNext = m_pHead;
    if (m_pHead) {
        m_pHead->pPrev = node;
    } else {
        m_pTail = node;
    }
    m_pHead = node;
    InterlockedIncrement(&m_lCount);
    return node;
}

CKernelList::Node* CKernelList::InsertBefore(Node* pPosition, PVOID pData) {
    // Past this test the position has a predecessor, so pPrev can be followed below.
    if (!pPosition || pPosition == m_pHead)
        return AddHead(pData);
    Node* node = NewNode(pData);
    if (!node)
        return nullptr;
    node->pPrev = pPosition->pPrev;
    node->pNext = pPosition;
    // Goes before the next line, which overwrites the only link to the old predecessor.
    pPosition->pPrev->pNext = node;
    pPosition->pPrev = node;
    InterlockedIncrement(&m_lCount);
    return node;
}

BOOLEAN CKernelList::RemoveHead(PVOID* ppData) {
    if (!ppData || !m_pHead)
        return FALSE;
    *ppData = m_pHead->pData;
    // The data is read first because this call frees the node.
    RemoveAt(m_pHead);
    return TRUE;
}

void CKernelList::RemoveAt(Node* pNode) {
    if (!pNode)
        return;
    if (pNode->pPrev) {
        pNode->pPrev->pNext = pNode->pNext;
    } else {
        m_pHead = pNode->pNext;
    }
    if (pNode->pNext) {
        pNode->pNext->pPrev = pNode->pPrev;
    } else {
        m_pTail = pNode->pPrev;
    }
    // Both neighbours are relinked by now; pNode and any saved position equal to it are dead from
    // here.
    ExFreePool(pNode);
    InterlockedDecrement(&m_lCount);
}

BOOLEAN CKernelList::GetNext(Node** ppPosition, PVOID* ppData) const {
    // A null position ends a walk. As the position has already moved on, the node just visited may
    // be removed before the next call.
    if (!ppPosition || !*ppPosition || !ppData)
        return FALSE;
    *ppData = (*ppPosition)->pData;
    *ppPosition = (*ppPosition)->pNext;
    return TRUE;
}

BOOLEAN CKernelList::GetAt(ULONG ulIndex, PVOID* ppData) const {
    // The sign is tested before the cast, which would turn a negative count into a huge one. With
    // three nodes, index 2 follows two links and index 3 is refused.
    if (!ppData || m_lCount <= 0 || ulIndex >= ULONG(m_lCount))
        return FALSE;
    Node* node = m_pHead;
    for (ULONG i = 0; node && i < ulIndex; ++i)
        node = node->pNext;
    if (!node)
        return FALSE;
    *ppData = node->pData;
    return TRUE;
}

BOOLEAN CKernelList::GetHeadData(PVOID* ppData) const {
    if (!ppData)
        return FALSE;
    *ppData = m_pHead ? m_pHead->pData : nullptr;
    // The result tells an empty list from a head whose stored pointer is null; both store null.
    return m_pHead != nullptr;
}

BOOLEAN CKernelList::GetTailData(PVOID* ppData) const {
    if (!ppData)
        return FALSE;
    *ppData = m_pTail ? m_pTail->pData : nullptr;
    return m_pTail != nullptr;
}
