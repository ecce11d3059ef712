// The voice-processing node, its voice processor and the configuration of the voice engine.
#include "driver/miniport/VoiceProcessingNode.h"

#include <cstring>

#include "driver/core/kernel/RegistryAccess.h"
#include "driver/miniport/KernelLibWaveCyclic.h"
#include "driver/voice/VoiceEngine.h"

// Shared by all processors: ConfigureVoiceEngine writes it and CVoiceProcessor::Reset copies it
// back, so a reset takes the spacing configured last, whichever processor that was for.
float DriverMicSpacing = 0.0f;

namespace voice_processing_node_detail {

constexpr LONG kIdNoiseCancel = kEffectIdNoiseCancel;
constexpr LONG kIdBeamForming = kEffectIdBeamForming;
constexpr LONG kIdNoiseReduction = kEffectIdNoiseReduction;
// The bit switches the copy off: a Word0 of 0x200 gives a node without the mono copy, and 0 gives
// one with it.
constexpr ULONG kMonoCopyOffBit = 1u << 9;

const PCWSTR kNoiseCancelName = u"ENCPROP";
const PCWSTR kBeamFormingName = u"BEAMFORMINGPROP";
const PCWSTR kNoiseReductionName = u"NOISEREDUCTIONPROP";

// The engine's level callback: the processor has no use for the level.
LONG IgnoreVoiceLevel(PVOID, LONG) {
    return 0;
}

// A 4-byte array value, or Default when it is not stored.
LONG ReadArrayValue(PDEVICE_OBJECT device, LONG index, PCWSTR name, LONG fallback) {
    LONG value = fallback;
    // A failed read returns the fallback itself rather than value, so whatever the call may have
    // left in value is not used.
    if (!device || !NT_SUCCESS(RegistryIndexedValueAccess(device, RegistryRead, &value,
                                                          sizeof value, name, index)))
        return fallback;
    return value;
}

// Keeps the low 16 bits and reads them as signed: 0x1FFFF becomes 0xFFFF, which is -1.
SHORT Low16(LONG value) {
    return SHORT(USHORT(ULONG(value) & 0xFFFF));
}

}  // namespace voice_processing_node_detail

// --- CVoiceProcessor ------------------------------------------------------------------------

CVoiceProcessor::CVoiceProcessor(PDEVICE_OBJECT RegistryDevice, LONG RegistryIndex, UCHAR MonoCopy,
                                 IEffectFilter* Filter)
    : CUnknown(nullptr),
      m_pRegistryDevice(RegistryDevice),
      m_lRegistryIndex(RegistryIndex),
      m_pEffectFilter(Filter),
      m_bMonoCopy(MonoCopy) {
    // The processor holds its own reference to the filter for its whole life; the destructor gives
    // it back.
    if (m_pEffectFilter)
        m_pEffectFilter->AddRef();
    KeInitializeSpinLock(&m_EngineLock);
}

CVoiceProcessor::~CVoiceProcessor() {
    // Taking the engine out through the lock waits for a capture call that is still inside it;
    // Destroy then runs with the lock released.
    CVoiceEngine* engine = SwapEngine(nullptr);
    if (engine)
        engine->Destroy();
    if (m_pEffectFilter) {
        m_pEffectFilter->Release();
        m_pEffectFilter = nullptr;
    }
}

NTSTATUS CVoiceProcessor::NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) {
    if (!Object)
        return STATUS_INVALID_PARAMETER;
    // Both identities return the same IEffectSettingNode pointer, and the reference added here
    // belongs to the caller.
    if (IsEqualGUID(Interface, IID_IUnknown) || IsEqualGUID(Interface, IID_IEffectSettingNode)) {
        *Object = static_cast<IEffectSettingNode*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    *Object = nullptr;
    return STATUS_INVALID_PARAMETER;
}

// Only the pointer exchange happens under the lock. Ownership of the returned engine passes to the
// caller, who must destroy it; null means there was none.
CVoiceEngine* CVoiceProcessor::SwapEngine(CVoiceEngine* Engine) {
    KIRQL irql;
    KeAcquireSpinLock(&m_EngineLock, &irql);
    CVoiceEngine* previous = m_pEngine;
    m_pEngine = Engine;
    KeReleaseSpinLock(&m_EngineLock, irql);
    return previous;
}

NTSTATUS CVoiceProcessor::ProcessCapture(SHORT* Frames, ULONG FrameCount) {
    if (!Frames || FrameCount == 0)
        return STATUS_SUCCESS;
    NTSTATUS status = STATUS_SUCCESS;
    KIRQL irql;
    // Held across the whole engine call, not just the pointer read, because SwapEngine's caller
    // destroys the old engine as soon as it gets the lock and returns.
    KeAcquireSpinLock(&m_EngineLock, &irql);
    CVoiceEngine* engine = m_pEngine;
    if (engine)
        status = engine->ProcessInPlace(Frames, nullptr, FrameCount);
    KeReleaseSpinLock(&m_EngineLock, irql);
    if (!engine)
        return STATUS_SUCCESS;
    // Copies the left sample of each frame over the right one, so frame 3 sets Frames[7] from
    // Frames[6]. It is reached only when an engine ran, and it runs even if that engine reported a
    // failure. The index is widened before doubling so that it cannot wrap at 32 bits on a 64-bit
    // build.
    if (m_bMonoCopy && !m_lNoiseCancel && !m_lBeamForming) {
        for (ULONG i = 0; i < FrameCount; ++i)
            Frames[2 * SIZE_T(i) + 1] = Frames[2 * SIZE_T(i)];
    }
    return status;
}

NTSTATUS CVoiceProcessor::Reset() {
    // Updates only the processor's copy of the spacing; the engine calls below do not include it.
    m_fMicSpacing = DriverMicSpacing;
    KIRQL irql;
    KeAcquireSpinLock(&m_EngineLock, &irql);
    if (m_pEngine) {
        m_pEngine->SetPreFilter(1);
        m_pEngine->SetMicCalibration(1);
        m_pEngine->SetAutoGain(0);
        m_pEngine->SetDelaySearch(0);
        m_pEngine->SetPostFilter(1);
    }
    KeReleaseSpinLock(&m_EngineLock, irql);
    return STATUS_SUCCESS;
}

// All three switches change under one hold of the lock, so an engine call sees either the old set
// or the new one. The members are updated even without an engine, because they are what the
// processor reports to itself when it decides on the mono copy.
void CVoiceProcessor::SetSwitches(LONG NoiseCancel, LONG BeamForming, LONG NoiseReduction) {
    KIRQL irql;
    KeAcquireSpinLock(&m_EngineLock, &irql);
    m_lNoiseCancel = NoiseCancel;
    if (m_pEngine)
        m_pEngine->SetNoiseCancel(NoiseCancel);
    m_lBeamForming = BeamForming;
    if (m_pEngine)
        m_pEngine->SetBeamForming(BeamForming);
    m_lNoiseReduction = NoiseReduction;
    if (m_pEngine)
        m_pEngine->SetNoiseReduction(NoiseReduction);
    KeReleaseSpinLock(&m_EngineLock, irql);
}

NTSTATUS ConfigureVoiceEngine(CVoiceProcessor* Processor, LONG DefaultArrayType) {
    namespace d = voice_processing_node_detail;
    if (!Processor)
        return STATUS_INVALID_PARAMETER;
    PDEVICE_OBJECT device = Processor->m_pRegistryDevice;
    const LONG index = Processor->m_lRegistryIndex;
    // DefaultArrayType counts only when no type is stored; a stored type takes precedence over the
    // caller's choice.
    const LONG type = d::ReadArrayValue(device, index, u"MicArrayType", DefaultArrayType);
    // Only the low 16 bits count, so a stored 0x10028 is taken as 40.
    const LONG endFire = d::ReadArrayValue(device, index, u"MicArrayEFInterSpaceInMM", 0) & 0xFFFF;
    const LONG broadside =
        d::ReadArrayValue(device, index, u"MicArrayBSInterSpaceInMM", 0) & 0xFFFF;
    const LONG endFireCriteria =
        d::Low16(d::ReadArrayValue(device, index, u"MicArrayEFCriteria", 0));
    const LONG broadsideStored =
        d::Low16(d::ReadArrayValue(device, index, u"MicArrayBSCriteria", 1));
    const LONG aecMode = d::Low16(d::ReadArrayValue(device, index, u"MicAECMode", 0));

    // Every type other than 1 is treated as 0, which selects the end-fire values below.
    const LONG arrayType = type == 1 ? 1 : 0;
    float spacing;
    // A spacing outside its range, including the 0 used when nothing is stored, is replaced by a
    // fixed value instead of being clamped. A broadside spacing of 101 gives 70, and an end-fire
    // spacing of 43 gives 40; the limits themselves are accepted.
    if (arrayType == 1)
        spacing = broadside >= 40 && broadside <= 100 ? float(broadside) : 70.0f;
    else
        spacing = endFire >= 20 && endFire <= 42 ? float(endFire) : 40.0f;
    // Stored 0 becomes 1, and 1 and 2 both become 2, with the option byte telling those two apart.
    // Other numbers pass through unchanged. With nothing stored the read yields 1, so the result
    // is 2.
    LONG broadsideCriteria = broadsideStored;
    UCHAR broadsideOption = 0;
    if (broadsideStored == 0) {
        broadsideCriteria = 1;
    } else if (broadsideStored == 1) {
        broadsideCriteria = 2;
    } else if (broadsideStored == 2) {
        broadsideCriteria = 2;
        broadsideOption = 1;
    }

    // These fields and DriverMicSpacing are written before the engine is created, so they describe
    // the new configuration even if creation then fails.
    Processor->m_ulSampleRate = 16000;
    Processor->m_fGain = 1.0f;
    Processor->m_fFullScale = 32768.0f;
    Processor->m_lMode = 4;
    Processor->m_fMicSpacing = spacing;
    Processor->m_lArrayType = arrayType;
    Processor->m_lAecMode = aecMode;
    Processor->m_lEndFireCriteria = endFireCriteria;
    Processor->m_lBroadsideCriteria = broadsideCriteria;
    Processor->m_bBroadsideOption = broadsideOption;
    DriverMicSpacing = spacing;

    // The new engine is set up before anything can run on it; the old one goes after the swap.
    CVoiceEngine* engine = nullptr;
    NTSTATUS status = VoiceEngineCreate(&engine, d::IgnoreVoiceLevel);
    // Success alone is not enough: a null engine is treated as a failure too.
    if (NT_SUCCESS(status) && engine) {
        engine->SetArrayType(int(arrayType));
        engine->SetMicSpacing(spacing);
        engine->SetDiagnosticCopies(0);
        engine->SetHalfRate(broadsideOption);
        engine->SetAecMode(int(aecMode));
        // The criteria follow the array type: the end-fire number goes in as stored, the broadside
        // one after the mapping above.
        engine->SetArrayCriteria(int(arrayType == 0 ? endFireCriteria : broadsideCriteria));
    } else {
        engine = nullptr;
    }
    // Runs on failure too, with a null engine, so the previous engine is retired rather than left
    // running with outdated settings.
    CVoiceEngine* previous = Processor->SwapEngine(engine);
    if (previous)
        previous->Destroy();
    if (!engine)
        return STATUS_UNSUCCESSFUL;
    Processor->m_lNoiseCancel = 0;
    Processor->m_lBeamForming = 0;
    Processor->m_lNoiseReduction = 0;
    return STATUS_SUCCESS;
}

// --- CVoiceProcessingNode -------------------------------------------------------------------

CVoiceProcessingNode::~CVoiceProcessingNode() {
    if (m_pProcessor) {
        m_pProcessor->Release();
        m_pProcessor = nullptr;
    }
}

// The default array type is 0 with beam forming on and 1 without it. SetSwitches has to come
// second, because a successful configuration clears the processor's switches. The result is not
// checked: without an engine the switches are still recorded.
void CVoiceProcessingNode::Reconfigure() {
    ConfigureVoiceEngine(m_pProcessor, m_lBeamForming ? 0 : 1);
    m_pProcessor->SetSwitches(m_lNoiseCancel, m_lBeamForming, m_lNoiseReduction);
}

NTSTATUS CVoiceProcessingNode::Start() {
    namespace d = voice_processing_node_detail;
    if (!m_pStartFilter)
        return STATUS_UNSUCCESSFUL;
    auto* processor = new (NonPagedPool, CVoiceProcessor::kTag)
        CVoiceProcessor(m_pRegistryDevice, m_lRegistryIndex, m_bMonoCopy, m_pStartFilter);
    if (!processor)
        return STATUS_UNSUCCESSFUL;
    // This is the node's own reference, released in its destructor.
    processor->AddRef();
    m_pProcessor = processor;
    LONG value = 0;
    m_lNoiseCancel = Load(d::kNoiseCancelName, &value, sizeof value) ? value : 0;
    value = 0;
    m_lBeamForming = 0;
    // Noise cancellation and beam forming exclude each other. If both are stored as 1, noise
    // cancellation wins and the beam forming value is not even read, so it stays in the registry
    // as it was.
    if (!m_lNoiseCancel && Load(d::kBeamFormingName, &value, sizeof value))
        m_lBeamForming = value;
    value = 0;
    m_lNoiseReduction = Load(d::kNoiseReductionName, &value, sizeof value) ? value : 0;
    Reconfigure();
    return STATUS_SUCCESS;
}

// Records one switch, keeps the exclusion between the first two and then rebuilds the engine. Size
// refers to the LONG behind request.Value, not to the record in Buffer.
NTSTATUS CVoiceProcessingNode::SetValue(void* Buffer, ULONG Size) {
    namespace d = voice_processing_node_detail;
    if (!Buffer || !m_pProcessor)
        return STATUS_UNSUCCESSFUL;
    EffectSettingRequest request = {};
    memcpy(&request, Buffer, sizeof request);
    if (Size != sizeof(LONG) || !request.Value)
        return STATUS_UNSUCCESSFUL;
    LONG value = 0;
    memcpy(&value, request.Value, sizeof value);
    switch (request.PropertyId) {
        case d::kIdNoiseCancel:
            m_lNoiseCancel = value;
            Store(d::kNoiseCancelName, &value, sizeof value);
            // Turning this on turns the other off in memory and in the registry, so the next Start
            // finds a consistent pair. Turning it off leaves the other alone.
            if (value) {
                const LONG off = 0;
                m_lBeamForming = off;
                Store(d::kBeamFormingName, &off, sizeof off);
            }
            break;
        case d::kIdBeamForming:
            m_lBeamForming = value;
            Store(d::kBeamFormingName, &value, sizeof value);
            if (value) {
                const LONG off = 0;
                m_lNoiseCancel = off;
                Store(d::kNoiseCancelName, &off, sizeof off);
            }
            break;
        case d::kIdNoiseReduction:
            m_lNoiseReduction = value;
            Store(d::kNoiseReductionName, &value, sizeof value);
            break;
        default:
            // Leaves before Reconfigure, so an unknown id does not cost an engine rebuild.
            return STATUS_UNSUCCESSFUL;
    }
    // Every accepted SET builds a new engine, even when the value has not changed.
    Reconfigure();
    return STATUS_SUCCESS;
}

NTSTATUS CVoiceProcessingNode::GetValue(void* Buffer, ULONG Size) {
    namespace d = voice_processing_node_detail;
    if (!Buffer || !m_pProcessor)
        return STATUS_UNSUCCESSFUL;
    EffectSettingRequest request = {};
    memcpy(&request, Buffer, sizeof request);
    if (Size != sizeof(LONG) || !request.Value)
        return STATUS_UNSUCCESSFUL;
    // Answers from the node's own switches, so the processor and its lock are not involved.
    LONG value = 0;
    switch (request.PropertyId) {
        case d::kIdNoiseCancel:
            value = m_lNoiseCancel;
            break;
        case d::kIdBeamForming:
            value = m_lBeamForming;
            break;
        case d::kIdNoiseReduction:
            value = m_lNoiseReduction;
            break;
        default:
            return STATUS_UNSUCCESSFUL;
    }
    memcpy(request.Value, &value, sizeof value);
    return STATUS_SUCCESS;
}

NTSTATUS CVoiceProcessingNode::ProcessCapture(SHORT* Frames, ULONG FrameCount) {
    if (!m_pProcessor)
        return STATUS_UNSUCCESSFUL;
    const NTSTATUS status = m_pProcessor->ProcessCapture(Frames, FrameCount);
    // Copies the right sample over the left, the opposite direction to the processor's mono copy.
    // Noise cancellation needs a successful status for this; the other two switches do not. With
    // only noise reduction on, and after a mono copy, both samples are already equal and nothing
    // changes.
    if (Frames && ((NT_SUCCESS(status) && m_lNoiseCancel) || m_lBeamForming || m_lNoiseReduction)) {
        for (ULONG i = 0; i < FrameCount; ++i)
            Frames[2 * SIZE_T(i)] = Frames[2 * SIZE_T(i) + 1];
    }
    return status;
}

NTSTATUS CreateVoiceProcessingNode(CKernelLibWaveCyclic* Miniport, ULONG Word0,
                                   IEffectSettingNode** Out) {
    namespace d = voice_processing_node_detail;
    if (!Out || !Miniport || !Miniport->GetAdapter())
        return STATUS_INVALID_PARAMETER;
    *Out = nullptr;
    auto* node = new (NonPagedPool, CVoiceProcessingNode::kTag) CVoiceProcessingNode();
    if (!node)
        return STATUS_INSUFFICIENT_RESOURCES;
    IEffectSettingNode* iface = nullptr;
    node->NonDelegatingQueryInterface(IID_IEffectSettingNode, reinterpret_cast<PVOID*>(&iface));
    // The mono flag, the registry place and the start filter are all used by Start, so they are
    // set before the node is attached.
    node->SetMonoCopy((Word0 & d::kMonoCopyOffBit) ? 0 : 1);
    node->SetRegistry(Miniport->GetAdapter()->GetDeviceObject(),
                      Miniport->GetStreamEngine() ? Miniport->RegistryIndex()
                                                  : LONG(24 * 256 + Miniport->GetStreamIndex()));
    node->SetStartFilter(Miniport->GetEffectFilter());
    const NTSTATUS status = node->Attach(Miniport->GetEffectFilter());
    if (!NT_SUCCESS(status)) {
        // Gives back the reference taken by the query above; *Out is still null at this point.
        iface->Release();
        return status;
    }
    *Out = iface;
    return STATUS_SUCCESS;
}
