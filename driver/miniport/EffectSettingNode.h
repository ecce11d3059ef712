// Effect-setting nodes: small reference-counted objects, one per effect (or group of effects)
// of a render filter, that answer GET and SET of one id of the filter's private effect-settings
// property set, push accepted values into the effects filter and keep them in the device's
// "Settings" key ("%s%d": base name and registry index) so that they survive restarts.
//
//   EffectSettingNode.cpp        the node base, node building and BuildEffectSettingNodes
//   EffectValueNodes.cpp         the value nodes (equaliser, smart volume, SFX, decoders, GX)
//   EffectSettingsProperty.cpp   the effect-settings property handler
#pragma once

#include <portcls.h>
#include <stdunk.h>
#include <wdm.h>

#include "driver/fx/interfaces/EffectInterfaces.h"
#include "driver/fx/interfaces/IEffectFilter.h"
#include "platform/contract/EffectSettings.h"

class CKernelLibWaveCyclic;

DEFINE_GUIDSTRUCT_HX(IID_IEffectSettingNode, "9471D35C-5CAE-4F67-BC3A-D3333809E0F2");

struct IEffectSettingNode : IUnknown {
    virtual NTSTATUS SetValue(void* Buffer, ULONG Size) = 0;               // 3
    virtual NTSTATUS Unused() = 0;                                         // 4
    virtual NTSTATUS GetValue(void* Buffer, ULONG Size) = 0;               // 5
    virtual NTSTATUS ProcessCapture(SHORT* Frames, ULONG FrameCount) = 0;  // 6
    virtual NTSTATUS Reset() = 0;                                          // 7
};

// The record handed to the voice and enhancement nodes in place of the value buffer.
struct EffectSettingRequest {
    LONG PropertyId;
    void* Value;
};

// What every node shares: its registry device and index, the effects filter and the effect
// interface it drives (both referenced, released in the destructor, the interface first).
class CEffectSettingNode : public IEffectSettingNode, public CUnknown {
public:
    CEffectSettingNode() : CUnknown(nullptr) {}
    ~CEffectSettingNode() override;

    DECLARE_STD_UNKNOWN()

    NTSTATUS Unused() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS ProcessCapture(SHORT*, ULONG) override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS Reset() override { return STATUS_NOT_IMPLEMENTED; }

    // The interface of the effects filter this node drives.
    virtual const GUID& EffectInterfaceId() const = 0;
    // Loads the stored values over the defaults and pushes them; only a node whose start may
    // fail returns an error.
    virtual NTSTATUS Start() = 0;

    // Building: the registry place, then the effect interface from the filter, then Start.
    void SetRegistry(PDEVICE_OBJECT Device, LONG Index) {
        m_pRegistryDevice = Device;
        m_lRegistryIndex = Index;
    }
    NTSTATUS Attach(IEffectFilter* Filter);

protected:
    // Reads a stored value over Field (a longer stored value is refused, a shorter one fills
    // the first bytes); true when something was read.
    bool Load(PCWSTR BaseName, void* Field, ULONG Size);
    NTSTATUS Store(PCWSTR BaseName, const void* Field, ULONG Size);

    PDEVICE_OBJECT m_pRegistryDevice = nullptr;
    LONG m_lRegistryIndex = 0;
    IEffectFilter* m_pEffectFilter = nullptr;
    IUnknown* m_pEffect = nullptr;
};

// Builds one node; *Out gets its IEffectSettingNode (referenced).
using PFNNODEFACTORY = NTSTATUS (*)(CKernelLibWaveCyclic* Miniport, IEffectSettingNode** Out);

// The render-side nodes of a miniport by its stream's feature record; any failure empties the
// node list. STATUS_DEVICE_POWER_FAILURE from the record is passed on when all else succeeds.
NTSTATUS BuildEffectSettingNodes(CKernelLibWaveCyclic* Miniport);

// The node factories (EffectValueNodes.cpp).
NTSTATUS CreateEqualizerNode(CKernelLibWaveCyclic* Miniport, IEffectSettingNode** Out);
NTSTATUS CreateSmartVolumeNode(CKernelLibWaveCyclic* Miniport, IEffectSettingNode** Out);
NTSTATUS CreateSfxNode(CKernelLibWaveCyclic* Miniport, IEffectSettingNode** Out);
NTSTATUS CreateSfxExtendedNode(CKernelLibWaveCyclic* Miniport, IEffectSettingNode** Out);
NTSTATUS CreateDolbyHeadphoneNode(CKernelLibWaveCyclic* Miniport, IEffectSettingNode** Out);
NTSTATUS CreateProLogicIIxNode(CKernelLibWaveCyclic* Miniport, IEffectSettingNode** Out);
NTSTATUS CreateNeoNode(CKernelLibWaveCyclic* Miniport, IEffectSettingNode** Out);
NTSTATUS CreateGxNode(CKernelLibWaveCyclic* Miniport, IEffectSettingNode** Out);
NTSTATUS CreateEnhancementNode(CKernelLibWaveCyclic* Miniport, IEffectSettingNode** Out);
// SpeakerNodes.cpp
NTSTATUS CreateSpeakerPositionNode(CKernelLibWaveCyclic* Miniport, IEffectSettingNode** Out);
NTSTATUS CreateSpeakerSetupNode(CKernelLibWaveCyclic* Miniport, IEffectSettingNode** Out);
// KaraokeNode.cpp
NTSTATUS CreateKaraokeNode(CKernelLibWaveCyclic* Miniport, IEffectSettingNode** Out);

// The effect-settings property handler of the wave filter.
NTSTATUS PropertyHandler_EffectSettings(PPCPROPERTY_REQUEST Request);
