/*
 * Keeps a doubly linked list whose links and owner pointer live in the nodes themselves, so adding
 * and removing allocate nothing and need no search.
 */
#include "driver/fx/engines/nodes/SendNodeList.h"

#include "driver/fx/engines/nodes/ReverbSendNode.h"

CSendNodeList::~CSendNodeList() {
    while (m_pHead) {
        Remove(m_pHead);
    }
}

// The node must not be linked elsewhere, since its old links are overwritten; Attach removes it
// first.
void CSendNodeList::AddHead(CReverbSendNode* node) {
    node->m_pOwner = this;
    node->m_pPrev = nullptr;
    node->m_pNext = m_pHead;
    if (m_pHead) {
        m_pHead->m_pPrev = node;
    }
    m_pHead = node;
    ++m_nCount;
}

void CSendNodeList::Remove(CReverbSendNode* node) {
    // A node of another list, or of none, is ignored, so removing twice cannot lower the count
    // twice.
    if (node->m_pOwner != this) {
        return;
    }
    if (node->m_pPrev) {
        node->m_pPrev->m_pNext = node->m_pNext;
    } else {
        m_pHead = node->m_pNext;
    }
    if (node->m_pNext) {
        node->m_pNext->m_pPrev = node->m_pPrev;
    }
    node->m_pPrev = nullptr;
    node->m_pNext = nullptr;
    node->m_pOwner = nullptr;
    --m_nCount;
}
