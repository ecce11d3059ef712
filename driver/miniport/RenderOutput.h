// CRenderOutput: the render output a host makes when the effects filter opens its output. It
// checks the output format, opens the render pipe client (CPhysRender) on the device format and
// sits between the two: the effects filter's output node drives CPhysRender through its
// IRenderTarget, and CPhysRender pulls the effects filter's blocks through its IDspGraph.
#pragma once

#include <stdunk.h>
#include <wdm.h>

#include "driver/fx/interfaces/IDspGraph.h"
#include "driver/fx/interfaces/IDspNode.h"
#include "driver/miniport/PhysRender.h"

class CKernelLibWaveCyclic;
class CFilterHost;

DEFINE_GUIDSTRUCT_HX(IID_IRenderOutput, "6F80FF3E-6A30-4409-8456-E46C2CB4BEDD");

// The primary interface, of IPhysRender's shape.
struct IRenderOutput : public IUnknown {
    virtual NTSTATUS SetFormat(const WAVEFORMATEX* Format) = 0;
    virtual NTSTATUS OutputOp4() = 0;
    virtual NTSTATUS Attach(REFIID Interface, IDspGraph* Graph) = 0;
    virtual void OutputOp6() = 0;
};

class CRenderOutput : public IRenderOutput,
                      public IDspGraph,
                      public IRenderTarget,
                      public CUnknown {
public:
    static constexpr ULONG kTag = HX_TAG("REND");

    // Zeroed non-paged object with no reference (null without memory).
    static CRenderOutput* Create(CKernelLibWaveCyclic* Miniport, CFilterHost* Host,
                                 PPHYSRENDER Phys);
    ~CRenderOutput() override;

    DECLARE_STD_UNKNOWN()

    static bool IsOutputRate(ULONG Rate);

    // Frames of InChannels samples to frames of OutChannels samples of the same integer size
    // (2, 3 or 4 bytes, little-endian): one channel takes the mean of the first two, more
    // take the input channels in order and are silent past the last.
    static void FoldFrames(const BYTE* In, ULONG InChannels, BYTE* Out, ULONG OutChannels,
                           ULONG SampleBytes, ULONG Frames);

    // IRenderOutput
    NTSTATUS SetFormat(const WAVEFORMATEX* Format) override;
    NTSTATUS OutputOp4() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS Attach(REFIID Interface, IDspGraph* Graph) override;
    void OutputOp6() override {}

    // IDspGraph: only the link (4) and the pull (13).
    HRESULT Connect(IDspNode* Target) override;
    HRESULT Render(PVOID Buffer, ULONG Capacity, ULONG* Count) override;
    HRESULT CopyStereo(float*, float*, ULONG) override { return STATUS_NOT_IMPLEMENTED; }

    // IRenderTarget: each to the linked target.
    HRESULT Reset() override;
    HRESULT Stop() override;
    HRESULT Process() override;
    HRESULT NodeOp6() override { return STATUS_NOT_IMPLEMENTED; }
    HRESULT NodeOp7() override { return STATUS_NOT_IMPLEMENTED; }
    ULONG QueuedFrames() override;
    HRESULT SetWritePosition(ULONG Frames) override;
    HRESULT NodeOp10() override { return STATUS_NOT_IMPLEMENTED; }
    HRESULT NodeOp11() override { return STATUS_NOT_IMPLEMENTED; }
    HRESULT HasRoom(ULONG Frames) override;

    IRenderTarget* Target() { return static_cast<IRenderTarget*>(this); }
    IDspGraph* Graph() { return static_cast<IDspGraph*>(this); }
    IRenderTarget* LinkedTarget() const { return m_pTarget; }
    IDspGraph* EffectsGraph() const { return m_pEffectsGraph; }
    const WAVEFORMATEXTENSIBLE& OutputFormat() const { return m_OutputFormat; }
    const WAVEFORMATEX& InputFormat() const { return m_InputFormat; }

private:
    CRenderOutput(CKernelLibWaveCyclic* Miniport, CFilterHost* Host, PPHYSRENDER Phys);

    // The effects output in the device's channel count when the two differ.
    NTSTATUS PrepareFold();
    void FreeFold();
    HRESULT RenderFolded(PVOID Buffer, ULONG Capacity, ULONG* Count);

    CKernelLibWaveCyclic* m_pMiniport;     // no reference
    CFilterHost* m_pHost;                  // no reference
    PPHYSRENDER m_pPhys;                   // referenced
    IDspGraph* m_pEffectsGraph = nullptr;  // no reference
    IRenderTarget* m_pTarget = nullptr;    // referenced
    WAVEFORMATEX m_InputFormat = {};
    WAVEFORMATEXTENSIBLE m_OutputFormat = {};
    // The effects output's frames before they take the device's channel count (null when the
    // counts agree), and how many frames it holds.
    BYTE* m_pFold = nullptr;
    ULONG m_ulFoldFrames = 0;
};
