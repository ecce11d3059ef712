/*
 * Forwards a bus's request for audio to one target graph node, or returns at once while the
 * connection is off. Attach links the node into a CSendNodeList and leaves it disabled; Reset and
 * Stop then switch the flag that the rendering methods test first. Attach and the destructor both
 * unlink through the list's Remove, which also clears m_pOwner.
 */
#include "driver/fx/engines/nodes/ReverbSendNode.h"

#include "driver/fx/engines/nodes/SendNodeList.h"

CReverbSendNode::~CReverbSendNode() {
    if (m_pOwner) {
        m_pOwner->Remove(this);
    }
}

HRESULT CReverbSendNode::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    // Both interface ids give the same pointer, as COM identity requires for IUnknown.
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDspNode)) {
        *ppv = static_cast<IDspNode*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// Attaching again to the same list moves the node to its head; a null owner leaves it unlinked but
// still bound to the target.
void CReverbSendNode::Attach(CSendNodeList* owner, IDspGraph* target, ULONG pass1, ULONG pass2) {
    if (m_pOwner) {
        m_pOwner->Remove(this);
    }
    m_pTarget = target;
    m_bEnabled = 0;
    m_nPass1 = pass1;
    m_nPass2 = pass2;
    if (owner) {
        owner->AddHead(this);
    }
}

HRESULT CReverbSendNode::Enable() {
    m_bEnabled = 1;
    return S_OK;
}

HRESULT CReverbSendNode::Disable() {
    m_bEnabled = 0;
    return S_OK;
}

HRESULT CReverbSendNode::Process(float* left, float* right, LONG* valid, ULONG frames, ULONG pass) {
    if (!m_bEnabled || !m_pTarget) {
        return S_OK;
    }
    return m_pTarget->ReadStereo(left, right, valid, frames, pass);
}

HRESULT CReverbSendNode::RenderPairs(ULONG pairs, float* const* l, float* const* r, LONG* const* v,
                                     ULONG frames, ULONG pass) {
    if (!m_bEnabled || !m_pTarget) {
        return S_OK;
    }
    // A count outside 1 to 4 is rejected only while enabled, since the test above returns S_OK
    // first.
    switch (pairs) {
        case 1:
            return m_pTarget->ReadStereo(l[0], r[0], v[0], frames, pass);
        case 2:
            return m_pTarget->Read4(l[0], r[0], v[0], l[1], r[1], v[1], frames, pass);
        case 3:
            return m_pTarget->Read6(l[0], r[0], v[0], l[1], r[1], v[1], l[2], r[2], v[2], frames,
                                    pass);
        case 4:
            return m_pTarget->Read8(l[0], r[0], v[0], l[1], r[1], v[1], l[2], r[2], v[2], l[3],
                                    r[3], v[3], frames, pass);
        default:
            return E_INVALIDARG;
    }
}
