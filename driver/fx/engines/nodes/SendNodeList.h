// The list of connections (CReverbSendNode) that feed one mix bus: doubly linked through the
// connections themselves, newest first, with a count. The list holds no references: each
// connection belongs to the source it was handed to and unlinks itself when it goes.
#pragma once

#include <ntdef.h>

class CReverbSendNode;

class CSendNodeList {
public:
    CSendNodeList() = default;
    // Connections still linked are detached, so that their later release touches no freed
    // memory.
    ~CSendNodeList();

    CSendNodeList(const CSendNodeList&) = delete;
    CSendNodeList& operator=(const CSendNodeList&) = delete;

    void AddHead(CReverbSendNode* node);
    void Remove(CReverbSendNode* node);

    CReverbSendNode* Head() const { return m_pHead; }
    ULONG Count() const { return m_nCount; }

private:
    CReverbSendNode* m_pHead = nullptr;
    ULONG m_nCount = 0;
};
