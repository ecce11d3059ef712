// CSourceMixNode: the reverb node. It wraps one reverb engine into the processing graph: it
// pulls the reverb send mix from its input node (the reverb input mixing node, or a 3D source
// when standalone), runs the engine block by block and adds the four reverb outputs (front
// pair, rear pair) into the caller's channel pairs with the filter's front and rear return
// levels.
#pragma once

#include "driver/fx/support/FilterUnknown.h"
#include "driver/fx/interfaces/IDspGraph.h"
#include "driver/fx/interfaces/IDspNode.h"

class IEffectContext;
class CEffectParamBlock;
class CReverbEngine;

class CSourceMixNode : public CFilterUnknown, public IDspGraph, public IDspNode {
public:
    CSourceMixNode();
    // Releases the input node and the output connection, frees the buffers.
    ~CSourceMixNode() override;

    // IUnknown: IUnknown and IDspNode (start and stop).
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return CFilterUnknown::AddRef(); }
    ULONG Release() override { return CFilterUnknown::Release(); }

    // Binds filter, engine and input node (with a reference); block length rate x 128 / 44100;
    // unless standalone, connects to the filter's main mixing node at `rate`; allocates the
    // buffers (E_OUTOFMEMORY); initialises the engine (E_FAIL when it fails); connects itself
    // behind the input node and returns that node's result.
    HRESULT Init(IEffectContext* filter, CReverbEngine* engine, IDspGraph* input, ULONG rate,
                 ULONG standalone);

    // Undoes the connections of Init: the input node lets go of this node (which breaks the
    // reference each holds on the other) and is released, and so is the connection from the
    // mixing node. The owner calls it before its last Release.
    void Close();

    // IDspNode: start and stop; the input node's block notification needs nothing here.
    HRESULT Reset() override { return Start(); }
    HRESULT Stop() override;
    HRESULT Process() override { return S_OK; }
    HRESULT Start();

    // IDspGraph: the connection from the mixing node it renders into (held with a reference),
    // and the renders into one to four caller pairs (three and four pairs use the first two).
    HRESULT Connect(IDspNode* connection) override;
    HRESULT ReadStereo(float* left, float* right, LONG* valid, ULONG frames, ULONG pass) override;
    HRESULT Read4(float* left, float* right, LONG* valid, float* left2, float* right2, LONG* valid2,
                  ULONG frames, ULONG pass) override;
    HRESULT Read6(float* left, float* right, LONG* frontValid, float* centre, float* lfe,
                  LONG* centreValid, float* surroundLeft, float* surroundRight, LONG* surroundValid,
                  ULONG frames, ULONG pass) override;
    HRESULT Read8(float* left, float* right, LONG* frontValid, float* centre, float* lfe,
                  LONG* centreValid, float* surroundLeft, float* surroundRight, LONG* surroundValid,
                  float* backLeft, float* backRight, LONG* backValid, ULONG frames,
                  ULONG pass) override;

    ULONG BlockLength() const { return m_nBlock; }
    BOOL IsPlaying() const { return m_bPlaying; }
    BOOL TailRunning() const { return m_bRunning; }
    FLOAT FrontGain() const { return m_fFrontGain; }
    FLOAT RearGain() const { return m_fRearGain; }
    IDspNode* Connection() const { return m_pConnection; }

private:
    // Pulls, processes and delivers up to one block's room of frames from `offset`.
    void RenderPiece(float* const pairs[4], LONG* valid1, LONG* valid2, ULONG offset, ULONG count);
    void RefreshReturnGains();

    IEffectContext* m_pFilter;
    CEffectParamBlock* m_pParams;
    CReverbEngine* m_pEngine;
    IDspGraph* m_pInput;
    IDspNode* m_pConnection;
    BOOL m_bStandalone;
    BOOL m_bPlaying;
    ULONG m_nBlock;
    // Two input blocks, four outputs of two blocks each, a scratch pair for one-pair renders.
    float* m_pBuffers;
    float* m_apInput[2];
    float* m_apOutput[4];
    float* m_apScratch[2];
    ULONG m_nInputFill;
    ULONG m_nOutputFill;
    BOOL m_bInputSeen;  // the block being filled had input
    BOOL m_bRunning;
    FLOAT m_fFrontGain;
    FLOAT m_fRearGain;
};
