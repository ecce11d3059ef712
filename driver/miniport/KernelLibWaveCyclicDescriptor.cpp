// The data ranges built from the stream engine's formats and the filter descriptor.
#include "driver/miniport/KernelLibWaveCyclic.h"

namespace wave_descriptor_detail {

// The render pin's one range: any PCM the effects filter mixes.
KSDATARANGE_AUDIO MakeRenderPcmRange() {
    KSDATARANGE_AUDIO r = {};
    // The size covers the whole KSDATARANGE_AUDIO, not just its KSDATARANGE head, because the
    // channel, bit and rate limits below lie after that head.
    r.DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
    r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    r.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    r.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    r.MaximumChannels = kWaveMaxChannels;
    r.MinimumBitsPerSample = 8;
    r.MaximumBitsPerSample = 24;
    r.MinimumSampleFrequency = 100;
    r.MaximumSampleFrequency = 192000;
    return r;
}
// Static storage, because MakePin keeps only the pointer to the array: the range must outlive
// every descriptor that names it, and FreeDescriptor leaves it alone.
KSDATARANGE_AUDIO g_RenderPcmRange = MakeRenderPcmRange();
PKSDATARANGE g_RenderPcmRanges[] = {&g_RenderPcmRange.DataRange};

KSDATARANGE MakeBridgeRange() {
    KSDATARANGE r = {};
    r.FormatSize = sizeof(KSDATARANGE);
    r.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    r.SubFormat = KSDATAFORMAT_SUBTYPE_ANALOG;
    r.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    return r;
}
KSDATARANGE g_BridgeRange = MakeBridgeRange();
PKSDATARANGE g_BridgeRanges[] = {&g_BridgeRange};

const GUID g_RenderCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER, KSCATEGORY_HX_ENUM};
const GUID g_CaptureCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_CAPTURE, KSCATEGORY_HX_ENUM};

// Upper bounds for the largest filter, a render filter with the S/PDIF pin: 3 pins, 7 + 2 nodes,
// and 1 + 6 + 4 connections. BuildFilterDescriptor sizes its arrays by these and appends without a
// bounds check, so a new pin, node or connection needs the matching constant raised.
constexpr ULONG kMaxPins = 3;
constexpr ULONG kMaxNodes = 9;
constexpr ULONG kMaxConnections = 11;

// The same instance count serves as the global and the per-filter limit. The ranges array and the
// name are stored by pointer, so both must live as long as the descriptor.
PCPIN_DESCRIPTOR MakePin(ULONG instances, ULONG rangeCount, const PKSDATARANGE* ranges,
                         KSPIN_DATAFLOW flow, KSPIN_COMMUNICATION communication, const GUID* name) {
    PCPIN_DESCRIPTOR pin = {};
    pin.MaxGlobalInstanceCount = instances;
    pin.MaxFilterInstanceCount = instances;
    pin.MinFilterInstanceCount = 0;
    pin.KsPinDescriptor.DataRangesCount = rangeCount;
    pin.KsPinDescriptor.DataRanges = ranges;
    pin.KsPinDescriptor.DataFlow = flow;
    pin.KsPinDescriptor.Communication = communication;
    pin.KsPinDescriptor.Category = &KSCATEGORY_AUDIO;
    pin.KsPinDescriptor.Name = name;
    return pin;
}

PCNODE_DESCRIPTOR MakeNode(const GUID* type, const PCAUTOMATION_TABLE* table) {
    PCNODE_DESCRIPTOR node = {};
    node.AutomationTable = table;
    node.Type = type;
    return node;
}

}  // namespace wave_descriptor_detail

// A missing engine counts as having no formats, and a format that can't be read is skipped rather
// than ending the search.
bool CKernelLibWaveCyclic::EngineHasSubFormat(const GUID& SubFormat) {
    const ULONG count = m_pStreamEngine ? m_pStreamEngine->GetFormatCount() : 0;
    for (ULONG i = 0; i < count; ++i) {
        WAVEFORMATEXTENSIBLE f = {};
        if (NT_SUCCESS(m_pStreamEngine->GetFormat(i, &f)) && IsEqualGUID(f.SubFormat, SubFormat))
            return true;
    }
    return false;
}

// Folds the engine's formats into one range per distinct SubFormat, with PCM in entry 0 and the
// rest behind it. The stream engine must already be set. A failure leaves earlier allocations in
// the members, where FreeDataRanges can release them; a second call without that release would
// lose them.
NTSTATUS CKernelLibWaveCyclic::BuildDataRanges() {
    const ULONG count = m_pStreamEngine->GetFormatCount();
    if (count == 0)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Room for the worst case, where every format has its own SubFormat, so the entry count can't
    // outrun the block.
    const SIZE_T blockBytes = SIZE_T(count) * sizeof(KSDATARANGE_AUDIO);
    m_pRangeBlock =
        static_cast<KSDATARANGE_AUDIO*>(ExAllocatePoolWithTag(PagedPool, blockBytes, kTag));
    if (!m_pRangeBlock)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(m_pRangeBlock, blockBytes);
    ULONG entries = 0;
    for (ULONG i = 0; i < count; ++i) {
        WAVEFORMATEXTENSIBLE f = {};
        // One unreadable format fails the whole build, unlike in EngineHasSubFormat.
        NTSTATUS status = m_pStreamEngine->GetFormat(i, &f);
        if (!NT_SUCCESS(status))
            return status;
        const ULONG channels = f.Format.nChannels;
        const ULONG bits = f.Format.wBitsPerSample;
        const ULONG rate = f.Format.nSamplesPerSec;
        KSDATARANGE_AUDIO* entry = nullptr;
        for (ULONG e = 0; e < entries && !entry; ++e) {
            if (IsEqualGUID(m_pRangeBlock[e].DataRange.SubFormat, f.SubFormat))
                entry = &m_pRangeBlock[e];
        }
        // The first format of a SubFormat sets both ends of the bit and rate limits; later ones
        // can only widen them.
        if (!entry) {
            entry = &m_pRangeBlock[entries++];
            entry->DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
            entry->DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
            entry->DataRange.SubFormat = f.SubFormat;
            entry->DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
            entry->MaximumChannels = channels;
            entry->MinimumBitsPerSample = entry->MaximumBitsPerSample = bits;
            entry->MinimumSampleFrequency = entry->MaximumSampleFrequency = rate;
            continue;
        }
        // For example, 2 channels at 16 bits and 44100 Hz plus 8 channels at 24 bits and 96000 Hz
        // give up to 8 channels, 16 to 24 bits and 44100 to 96000 Hz. The range therefore also
        // covers mixtures that no single engine format has, such as 8 channels at 16 bits and
        // 44100 Hz.
        if (channels > entry->MaximumChannels)
            entry->MaximumChannels = channels;
        if (bits < entry->MinimumBitsPerSample)
            entry->MinimumBitsPerSample = bits;
        if (bits > entry->MaximumBitsPerSample)
            entry->MaximumBitsPerSample = bits;
        if (rate < entry->MinimumSampleFrequency)
            entry->MinimumSampleFrequency = rate;
        if (rate > entry->MaximumSampleFrequency)
            entry->MaximumSampleFrequency = rate;
    }
    // The value `entries` means "not found": it is one past the last valid index and also keeps
    // the search loop running.
    ULONG pcm = entries;
    for (ULONG e = 0; e < entries && pcm == entries; ++e) {
        if (IsEqualGUID(m_pRangeBlock[e].DataRange.SubFormat, KSDATAFORMAT_SUBTYPE_PCM))
            pcm = e;
    }
    if (pcm == entries)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The swap has to come before any pointer into the block is taken, since the pointer arrays
    // below rely on PCM being entry 0.
    if (pcm != 0) {
        const KSDATARANGE_AUDIO first = m_pRangeBlock[0];
        m_pRangeBlock[0] = m_pRangeBlock[pcm];
        m_pRangeBlock[pcm] = first;
    }
    m_ppPcmRanges =
        static_cast<PKSDATARANGE*>(ExAllocatePoolWithTag(PagedPool, sizeof(PKSDATARANGE), kTag));
    if (!m_ppPcmRanges)
        return STATUS_INSUFFICIENT_RESOURCES;
    m_ppPcmRanges[0] = &m_pRangeBlock[0].DataRange;
    m_ulPcmRangeCount = 1;
    // With PCM alone the S/PDIF array stays null and its count becomes 0, which avoids a zero-byte
    // allocation.
    if (entries > 1) {
        m_ppSpdifRanges = static_cast<PKSDATARANGE*>(
            ExAllocatePoolWithTag(PagedPool, SIZE_T(entries - 1) * sizeof(PKSDATARANGE), kTag));
        if (!m_ppSpdifRanges)
            return STATUS_INSUFFICIENT_RESOURCES;
        // Shifted by one because entry 0 is PCM: with three entries, block entries 1 and 2 go to
        // slots 0 and 1.
        for (ULONG e = 1; e < entries; ++e)
            m_ppSpdifRanges[e - 1] = &m_pRangeBlock[e].DataRange;
    }
    m_ulSpdifRangeCount = entries - 1;
    return STATUS_SUCCESS;
}

// The capture and S/PDIF pins of a built descriptor point at these arrays, so that descriptor must
// not be used after this call. Null checks let it clean up after a partly failed BuildDataRanges.
void CKernelLibWaveCyclic::FreeDataRanges() {
    if (m_ppPcmRanges)
        ExFreePoolWithTag(m_ppPcmRanges, kTag);
    if (m_ppSpdifRanges)
        ExFreePoolWithTag(m_ppSpdifRanges, kTag);
    if (m_pRangeBlock)
        ExFreePoolWithTag(m_pRangeBlock, kTag);
    m_ppPcmRanges = m_ppSpdifRanges = nullptr;
    m_pRangeBlock = nullptr;
    m_ulPcmRangeCount = m_ulSpdifRangeCount = 0;
}

// Needs the direction and stream type set and BuildDataRanges done, because the pins take its
// arrays and counts. A failed allocation leaves the others in the members for FreeDescriptor.
NTSTATUS CKernelLibWaveCyclic::BuildFilterDescriptor() {
    namespace d = wave_descriptor_detail;
    const bool render = m_ulDirection == 0;
    // The third pin needs all three: a render filter, the S/PDIF stream type and at least one
    // non-PCM range. Otherwise the DAC feeds the bridge pin directly.
    const bool spdif = render && m_ulStreamType == kStreamTypeSpdif && m_ulSpdifRangeCount;
    m_pConnections = static_cast<PCCONNECTION_DESCRIPTOR*>(ExAllocatePoolWithTag(
        PagedPool, d::kMaxConnections * sizeof(PCCONNECTION_DESCRIPTOR), kDescriptorTag));
    m_pNodes = static_cast<PCNODE_DESCRIPTOR*>(
        ExAllocatePoolWithTag(PagedPool, d::kMaxNodes * sizeof(PCNODE_DESCRIPTOR), kDescriptorTag));
    m_pPins = static_cast<PCPIN_DESCRIPTOR*>(
        ExAllocatePoolWithTag(PagedPool, d::kMaxPins * sizeof(PCPIN_DESCRIPTOR), kDescriptorTag));
    m_pFilterDescriptor = static_cast<PPCFILTER_DESCRIPTOR>(
        ExAllocatePoolWithTag(PagedPool, sizeof(PCFILTER_DESCRIPTOR), kDescriptorTag));
    if (!m_pConnections || !m_pNodes || !m_pPins || !m_pFilterDescriptor)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(m_pConnections, d::kMaxConnections * sizeof(PCCONNECTION_DESCRIPTOR));
    RtlZeroMemory(m_pNodes, d::kMaxNodes * sizeof(PCNODE_DESCRIPTOR));
    RtlZeroMemory(m_pPins, d::kMaxPins * sizeof(PCPIN_DESCRIPTOR));
    RtlZeroMemory(m_pFilterDescriptor, sizeof(PCFILTER_DESCRIPTOR));

    ULONG pins = 0, nodes = 0, connections = 0;
    auto connect = [&](ULONG fromNode, ULONG fromPin, ULONG toNode, ULONG toPin) {
        m_pConnections[connections++] = {fromNode, fromPin, toNode, toPin};
    };
    // PCFILTER_NODE as a node number means the filter itself, so the pin beside it is a filter pin
    // and not a node pin.
    constexpr ULONG F = PCFILTER_NODE;
    if (render) {
        // Pins are numbered by the order they are appended, which must match the kWavePin values
        // used in the connections.
        m_pPins[pins++] = d::MakePin(65, 1, d::g_RenderPcmRanges, KSPIN_DATAFLOW_IN,
                                     KSPIN_COMMUNICATION_SINK, nullptr);
        // Zero instances and no communication: a bridge pin only marks the link to the next filter
        // and can't be opened by a client.
        m_pPins[pins++] = d::MakePin(0, 1, d::g_BridgeRanges, KSPIN_DATAFLOW_OUT,
                                     KSPIN_COMMUNICATION_NONE, nullptr);
        if (spdif)
            m_pPins[pins++] = d::MakePin(1, m_ulSpdifRangeCount, m_ppSpdifRanges, KSPIN_DATAFLOW_IN,
                                         KSPIN_COMMUNICATION_SINK, &KSNODETYPE_SPDIF_INTERFACE);
        // Append order gives the node numbers, so this sequence must stay in step with the
        // kWaveNode values.
        m_pNodes[nodes++] = d::MakeNode(&KSNODETYPE_VOLUME, VolumeAutomationTable());
        m_pNodes[nodes++] = d::MakeNode(&KSNODETYPE_3D_EFFECTS, Effects3dAutomationTable());
        m_pNodes[nodes++] = d::MakeNode(&KSNODETYPE_SUPERMIX, nullptr);
        m_pNodes[nodes++] = d::MakeNode(&KSNODETYPE_VOLUME, VolumeAutomationTable());
        m_pNodes[nodes++] = d::MakeNode(&KSNODETYPE_SRC, SampleRateAutomationTable());
        m_pNodes[nodes++] = d::MakeNode(&KSNODETYPE_SUM, nullptr);
        m_pNodes[nodes++] = d::MakeNode(&KSNODETYPE_DAC, SpeakerAutomationTable());
        if (spdif) {
            m_pNodes[nodes++] = d::MakeNode(&KSNODETYPE_SPDIF_INTERFACE, nullptr);
            m_pNodes[nodes++] = d::MakeNode(&KSNODETYPE_SUM, nullptr);
        }
        connect(F, kWavePinStream, kWaveNodeVolume, 1);
        // Joins output pin 0 of each node to input pin 1 of the next: 0 to 1, 1 to 2, and so on up
        // to 5 to 6, the DAC.
        for (ULONG n = kWaveNodeVolume; n < kWaveNodeDac; ++n)
            connect(n, 0, n + 1, 1);
        // The sum node mixes two inputs, the DAC on its pin 1 and the S/PDIF path on its pin 2,
        // and its output alone reaches the bridge.
        if (spdif) {
            connect(kWaveNodeDac, 0, kWaveNodeSpdifSum, 1);
            connect(F, kWavePinSpdif, kWaveNodeSpdif, 1);
            connect(kWaveNodeSpdif, 0, kWaveNodeSpdifSum, 2);
            connect(kWaveNodeSpdifSum, 0, F, kWavePinBridge);
        } else {
            connect(kWaveNodeDac, 0, F, kWavePinBridge);
        }
    } else {
        // Data flows out, yet the pin is a sink for communication because the client opens it and
        // sends the read requests. Only the PCM range is offered here; other SubFormats of a
        // capture engine are not.
        m_pPins[pins++] = d::MakePin(1, m_ulPcmRangeCount, m_ppPcmRanges, KSPIN_DATAFLOW_OUT,
                                     KSPIN_COMMUNICATION_SINK, &PINNAME_CAPTURE);
        m_pPins[pins++] = d::MakePin(0, 1, d::g_BridgeRanges, KSPIN_DATAFLOW_IN,
                                     KSPIN_COMMUNICATION_NONE, nullptr);
        m_pNodes[nodes++] = d::MakeNode(&KSNODETYPE_ADC, nullptr);
        // Capture runs the opposite way to render: in at the bridge pin, through the ADC at node
        // 0, out at the streaming pin.
        connect(F, kWavePinBridge, 0, 1);
        connect(0, 0, F, kWavePinStream);
    }

    PCFILTER_DESCRIPTOR& f = *m_pFilterDescriptor;
    f.Version = 0;
    f.AutomationTable = FilterAutomationTable();
    f.PinSize = sizeof(PCPIN_DESCRIPTOR);
    f.PinCount = pins;
    f.Pins = m_pPins;
    f.NodeSize = sizeof(PCNODE_DESCRIPTOR);
    f.NodeCount = nodes;
    f.Nodes = m_pNodes;
    f.ConnectionCount = connections;
    f.Connections = m_pConnections;
    // Both category arrays must keep exactly this many entries.
    f.CategoryCount = 3;
    f.Categories = render ? d::g_RenderCategories : d::g_CaptureCategories;
    return STATUS_SUCCESS;
}

void CKernelLibWaveCyclic::FreeDescriptor() {
    if (m_pConnections)
        ExFreePoolWithTag(m_pConnections, kDescriptorTag);
    if (m_pNodes)
        ExFreePoolWithTag(m_pNodes, kDescriptorTag);
    if (m_pPins)
        ExFreePoolWithTag(m_pPins, kDescriptorTag);
    if (m_pFilterDescriptor)
        ExFreePoolWithTag(m_pFilterDescriptor, kDescriptorTag);
    // Cleared so that a repeated call frees nothing twice. The data ranges the pins pointed at are
    // released separately by FreeDataRanges.
    m_pConnections = nullptr;
    m_pNodes = nullptr;
    m_pPins = nullptr;
    m_pFilterDescriptor = nullptr;
}
