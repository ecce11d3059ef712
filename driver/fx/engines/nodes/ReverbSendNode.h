// CReverbSendNode: the connection that links one source node to one mix bus (or a reverb send
// to its target). The bus renders the source through it once per block; the source holds it
// through its IDspNode, whose start and stop enable and disable the connection.
#pragma once

#include "driver/fx/support/FilterUnknown.h"
#include "driver/fx/interfaces/IDspGraph.h"
#include "driver/fx/interfaces/IDspNode.h"

class CSendNodeList;

class CReverbSendNode : public CFilterUnknown, public IDspNode {
public:
    CReverbSendNode() = default;
    // Unlinks itself from its owner's list.
    ~CReverbSendNode() override;

    // IUnknown: IUnknown and IDspNode.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return CFilterUnknown::AddRef(); }
    ULONG Release() override { return CFilterUnknown::Release(); }

    // IDspNode: 3 enables, 4 disables; the block notification has nothing to do.
    HRESULT Reset() override { return Enable(); }
    HRESULT Stop() override { return Disable(); }
    HRESULT Process() override { return S_OK; }

    // Binds the connection to its owner list (at the head), the node it renders and the two
    // pass flags; the connection starts disabled.
    void Attach(CSendNodeList* owner, IDspGraph* target, ULONG pass1, ULONG pass2);
    HRESULT Enable();
    HRESULT Disable();

    // One pair through the target's ReadStereo; 0 and nothing touched while disabled.
    HRESULT Process(float* left, float* right, LONG* valid, ULONG frames, ULONG pass);
    // `pairs` (1 to 4) pairs in the caller's order (front, centre/LFE, surround, back) through
    // the target's read of that many pairs; 0 and nothing touched while disabled.
    HRESULT RenderPairs(ULONG pairs, float* const* left, float* const* right, LONG* const* valid,
                        ULONG frames, ULONG pass);

    bool IsEnabled() const { return m_bEnabled != 0; }
    ULONG Pass1() const { return m_nPass1; }
    ULONG Pass2() const { return m_nPass2; }
    IDspGraph* Target() const { return m_pTarget; }
    CSendNodeList* Owner() const { return m_pOwner; }
    CReverbSendNode* Next() const { return m_pNext; }

private:
    friend class CSendNodeList;

    CSendNodeList* m_pOwner = nullptr;
    IDspGraph* m_pTarget = nullptr;  // not referenced: the target holds this connection
    LONG m_bEnabled = 0;
    ULONG m_nPass1 = 0;
    ULONG m_nPass2 = 0;
    CReverbSendNode* m_pPrev = nullptr;
    CReverbSendNode* m_pNext = nullptr;
};
