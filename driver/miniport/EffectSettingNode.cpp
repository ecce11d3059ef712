// The effect-setting node base and the build of a render filter's nodes.
#include "driver/miniport/EffectSettingNode.h"

#include "driver/core/kernel/RegistryAccess.h"
#include "driver/miniport/KernelLibWaveCyclic.h"

// Builds the effect-setting nodes a render stream's feature record asks for, and gives a node its
// effect interface and registry storage. BuildEffectSettingNodes reads the record, hands the
// global reverb to the miniport, then walks the rule table in order. The value-node factories set
// the registry place and call Attach, which fetches the interface and runs the node's Start. Start
// reads stored values through Load, so the registry place has to be set before Attach. The
// references a node holds last until its destructor, which also covers an Attach that stopped
// halfway.
CEffectSettingNode::~CEffectSettingNode() {
    if (m_pEffect) {
        m_pEffect->Release();
        m_pEffect = nullptr;
    }
    if (m_pEffectFilter) {
        m_pEffectFilter->Release();
        m_pEffectFilter = nullptr;
    }
}

// Both accepted ids return the same pointer, the one the node list keeps and the property handler
// casts back. The reference added here belongs to the caller.
NTSTATUS CEffectSettingNode::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(Interface, IID_IUnknown) || IsEqualGUID(Interface, IID_IEffectSettingNode)) {
        *Object = static_cast<IEffectSettingNode*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    *Object = nullptr;
    return STATUS_INVALID_PARAMETER;
}

// A failing HRESULT is negative, so cast to NTSTATUS it still fails NT_SUCCESS. A success code
// with a null interface is turned into STATUS_UNSUCCESSFUL.
NTSTATUS CEffectSettingNode::Attach(IEffectFilter* Filter) {
    if (!Filter)
        return STATUS_UNSUCCESSFUL;
    void* effect = nullptr;
    const HRESULT hr = Filter->QueryInterface(EffectInterfaceId(), &effect);
    if (hr < 0 || !effect)
        return hr < 0 ? NTSTATUS(hr) : STATUS_UNSUCCESSFUL;
    // Kept before Start because Start calls the effect through it. If Start fails the reference
    // stays here and goes with the node.
    m_pEffect = static_cast<IUnknown*>(effect);
    const NTSTATUS status = Start();
    if (!NT_SUCCESS(status))
        return status;
    Filter->AddRef();
    m_pEffectFilter = Filter;
    return STATUS_SUCCESS;
}

// False covers both a missing device and a failed read, so callers can simply keep the defaults
// already in Field.
bool CEffectSettingNode::Load(PCWSTR BaseName, void* Field, ULONG Size) {
    if (!m_pRegistryDevice)
        return false;
    return NT_SUCCESS(RegistryIndexedValueAccess(m_pRegistryDevice, RegistryRead, Field, Size,
                                                 BaseName, m_lRegistryIndex));
}

// The value nodes ignore this status: a setting the filter accepted stays in force even when it
// cannot be written.
NTSTATUS CEffectSettingNode::Store(PCWSTR BaseName, const void* Field, ULONG Size) {
    if (!m_pRegistryDevice)
        return STATUS_UNSUCCESSFUL;
    return RegistryIndexedValueAccess(m_pRegistryDevice, RegistryWrite, const_cast<void*>(Field),
                                      Size, BaseName, m_lRegistryIndex);
}

namespace effect_setting_node_detail {

constexpr ULONG kFeatureRecordBytes = 32;

// Assembles a little-endian word from single bytes, so the offset needs no alignment. Bytes 65 00
// 00 00 (hex) give 0x65. Widening to ULONG before the shift keeps the top byte out of the sign bit
// of an int.
ULONG Word(const UCHAR* record, ULONG offset) {
    return ULONG(record[offset]) | ULONG(record[offset + 1]) << 8 |
           ULONG(record[offset + 2]) << 16 | ULONG(record[offset + 3]) << 24;
}

struct SNodeRule {
    LONG Id;
    PFNNODEFACTORY Create;
    // Decides from the feature record whether the node is built. With word0 = 0x65 the rules pick
    // speaker position (1), equaliser (4) and both SFX nodes (0x60). GX alone needs two bits
    // together: byte24 = 4 is not enough, 5 is.
    bool (*Wanted)(ULONG word0, ULONG word4, UCHAR byte24);
};

// In build order; a node whose class does not exist yet has no row.
const SNodeRule g_Rules[] = {
    {kNodeSpeakerPosition, CreateSpeakerPositionNode,
     [](ULONG w0, ULONG, UCHAR) { return (w0 & 1) != 0; }},
    {kNodeEqualizer, CreateEqualizerNode, [](ULONG w0, ULONG, UCHAR) { return (w0 & 4) != 0; }},
    {kNodeSpeakerSetup, CreateSpeakerSetupNode,
     [](ULONG w0, ULONG, UCHAR) { return (w0 & 8) != 0; }},
    {kNodeSmartVolume, CreateSmartVolumeNode,
     [](ULONG w0, ULONG, UCHAR) { return (w0 & 0x10) != 0; }},
    {kNodeSfx, CreateSfxNode, [](ULONG w0, ULONG, UCHAR) { return (w0 & 0x60) != 0; }},
    {kNodeSfxExtended, CreateSfxExtendedNode,
     [](ULONG w0, ULONG, UCHAR) { return (w0 & 0x60) != 0; }},
    {kNodeDolbyHeadphone, CreateDolbyHeadphoneNode,
     [](ULONG, ULONG w4, UCHAR) { return (w4 & 4) != 0; }},
    {kNodeProLogicIIx, CreateProLogicIIxNode, [](ULONG, ULONG w4, UCHAR) { return (w4 & 8) != 0; }},
    {kNodeNeo, CreateNeoNode, [](ULONG, ULONG w4, UCHAR) { return (w4 & 0x40) != 0; }},
    {kNodeGx, CreateGxNode, [](ULONG, ULONG, UCHAR b24) { return (b24 & 5) == 5; }},
    {kNodeEnhancement, CreateEnhancementNode,
     [](ULONG w0, ULONG, UCHAR) { return (w0 & 0x003C0000) != 0; }},
    {kNodeKaraoke, CreateKaraokeNode, [](ULONG w0, ULONG, UCHAR) { return (w0 & 0x6000) != 0; }},
};

}  // namespace effect_setting_node_detail

NTSTATUS BuildEffectSettingNodes(CKernelLibWaveCyclic* Miniport) {
    namespace d = effect_setting_node_detail;
    if (!Miniport || !Miniport->GetAdapter())
        return STATUS_INVALID_PARAMETER;
    UCHAR record[d::kFeatureRecordBytes] = {};
    NTSTATUS recordStatus =
        Miniport->GetAdapter()->GetStreamInformation(Miniport->GetStreamIndex(), record);
    // A power failure does not stop the build: the nodes are still chosen from what the record
    // holds, and the status is kept for the end. Any other success code is flattened to
    // STATUS_SUCCESS.
    if (recordStatus != STATUS_DEVICE_POWER_FAILURE) {
        if (!NT_SUCCESS(recordStatus))
            return recordStatus;
        recordStatus = STATUS_SUCCESS;
    }
    PSTREAMENGINE engine = Miniport->GetStreamEngine();
    // Streams without an engine or with a nonzero direction get no nodes, which counts as success.
    if (!engine || engine->GetDirection() != 0)
        return STATUS_SUCCESS;

    // The global reverb belongs to the miniport; its values are loaded before any node.
    IEffectFilter* filter = Miniport->GetEffectFilter();
    void* reverb = nullptr;
    // A missing filter is treated like a filter without the reverb interface: the build fails
    // before any node exists.
    const HRESULT hr = filter ? filter->QueryInterface(IID_IGlobalReverb, &reverb) : E_NOINTERFACE;
    if (hr < 0 || !reverb) {
        Miniport->SetGlobalReverbInterface(nullptr);
        return hr < 0 ? NTSTATUS(hr) : STATUS_UNSUCCESSFUL;
    }
    Miniport->SetGlobalReverbInterface(static_cast<PUNKNOWN>(reverb));
    Miniport->LoadGlobalReverb();

    const ULONG word0 = d::Word(record, 0);
    // The fifth 32-bit word of the record, hence byte offset 16.
    const ULONG word4 = d::Word(record, 16);
    const UCHAR byte24 = record[24];
    for (const d::SNodeRule& rule : d::g_Rules) {
        if (!rule.Wanted(word0, word4, byte24))
            continue;
        IEffectSettingNode* node = nullptr;
        NTSTATUS status = rule.Create(Miniport, &node);
        if (NT_SUCCESS(status)) {
            // The list takes the node as the IUnknown of its IEffectSettingNode base; the property
            // handler's cast back depends on that. Once added, the creation reference is no longer
            // released here.
            status = Miniport->AddNode(rule.Id, static_cast<PUNKNOWN>(node));
            if (!NT_SUCCESS(status))
                node->Release();
        }
        if (!NT_SUCCESS(status)) {
            // Earlier nodes go too, so a failed build never leaves a partial set behind.
            Miniport->ReleaseEffectNodes();
            return status;
        }
    }
    return recordStatus;
}
