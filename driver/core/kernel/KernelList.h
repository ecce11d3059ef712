// A list of untyped pointers for driver objects. It never owns the data and takes no lock: the
// owner serialises changes (a spin lock at DISPATCH_LEVEL, a mutex otherwise). The count is
// interlocked so that emptiness and the count can be read without the owner's lock.
#pragma once

#include <wdm.h>

class CKernelList {
public:
    struct Node {
        Node* pNext;
        Node* pPrev;
        PVOID pData;
    };
    // Nodes come from non-paged pool under this tag, one at a time.
    static constexpr ULONG kNodeTag = HX_TAG("Lis\0");

    CKernelList() { Reset(); }

    // Forgets every node (it frees none); also the initialiser of a freshly allocated list.
    void Reset();
    BOOLEAN IsEmpty() const { return m_lCount == 0; }
    LONG GetCount() const { return m_lCount; }

    // Each returns the new node, or null with the list unchanged when no memory is left.
    Node* AddTail(PVOID pData);
    Node* AddHead(PVOID pData);
    // Before pPosition; a null position or the head adds at the head.
    Node* InsertBefore(Node* pPosition, PVOID pData);

    // False for a null out-parameter or an empty list; else unlinks and frees the head.
    BOOLEAN RemoveHead(PVOID* ppData);
    // Unlinks and frees a node of this list.
    void RemoveAt(Node* pNode);

    Node* GetHeadPosition() const { return m_pHead; }
    // Stores the node's data and moves to the next node (null after the tail).
    BOOLEAN GetNext(Node** ppPosition, PVOID* ppData) const;
    // The data of the index-th node from the head.
    BOOLEAN GetAt(ULONG ulIndex, PVOID* ppData) const;
    BOOLEAN GetHeadData(PVOID* ppData) const;
    BOOLEAN GetTailData(PVOID* ppData) const;

private:
    Node* NewNode(PVOID pData);

    Node* m_pHead;
    Node* m_pTail;
    volatile LONG m_lCount;
};
