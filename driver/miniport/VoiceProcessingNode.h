// The voice-processing node of a capture filter (node 0x800C): the three microphone switches
// (environmental noise cancellation, beam forming, noise reduction, effect-settings ids 12, 18
// and 19), kept in the registry, and the voice processor that runs the voice engine on the
// capture frames.
//
// A SET builds a new engine at PASSIVE_LEVEL and swaps it in under the processor's spin lock,
// which the capture path holds around its engine call; the old engine is destroyed after the
// swap, so no capture call ever runs on an engine that is going away.
#pragma once

#include "driver/miniport/EffectSettingNode.h"

class CVoiceEngine;

// The spacing of the most recent configuration of any voice processor (millimetres).
extern float DriverMicSpacing;

class CVoiceProcessor final : public IEffectSettingNode, public CUnknown {
public:
    static constexpr ULONG kTag = HX_TAG("Quel");

    CVoiceProcessor(PDEVICE_OBJECT RegistryDevice, LONG RegistryIndex, UCHAR MonoCopy,
                    IEffectFilter* Filter);
    ~CVoiceProcessor() override;

    DECLARE_STD_UNKNOWN()

    NTSTATUS SetValue(void*, ULONG) override { return STATUS_UNSUCCESSFUL; }
    NTSTATUS Unused() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS GetValue(void*, ULONG) override { return STATUS_UNSUCCESSFUL; }
    // DISPATCH_LEVEL: the engine (when there is one) processes the 16-bit stereo frames in
    // place; then the mono copy with neither noise cancellation nor beam forming on.
    NTSTATUS ProcessCapture(SHORT* Frames, ULONG FrameCount) override;
    // The spacing from DriverMicSpacing and the engine's five tuning values 1, 1, 0, 0, 1.
    NTSTATUS Reset() override;

    // Takes the three switches and gives them to the engine, in this order.
    void SetSwitches(LONG NoiseCancel, LONG BeamForming, LONG NoiseReduction);

    // Read by tests and tools; the engine only while no capture runs.
    const CVoiceEngine* Engine() const { return m_pEngine; }
    LONG ArrayType() const { return m_lArrayType; }
    float MicSpacing() const { return m_fMicSpacing; }
    UCHAR BroadsideOption() const { return m_bBroadsideOption; }
    LONG EndFireCriteria() const { return m_lEndFireCriteria; }
    LONG BroadsideCriteria() const { return m_lBroadsideCriteria; }
    LONG AecMode() const { return m_lAecMode; }
    UCHAR MonoCopy() const { return m_bMonoCopy; }

private:
    friend NTSTATUS ConfigureVoiceEngine(CVoiceProcessor* Processor, LONG DefaultArrayType);
    // Puts Engine in place under the lock; the previous engine is returned for destruction.
    CVoiceEngine* SwapEngine(CVoiceEngine* Engine);

    PDEVICE_OBJECT m_pRegistryDevice = nullptr;
    LONG m_lRegistryIndex = 0;
    IEffectFilter* m_pEffectFilter = nullptr;
    LONG m_lArrayType = 1;
    float m_fMicSpacing = 0.0f;
    UCHAR m_bBroadsideOption = 0;
    LONG m_lEndFireCriteria = 0;
    LONG m_lBroadsideCriteria = 1;
    LONG m_lAecMode = 0;
    // The processing constants mirrored to the engine.
    ULONG m_ulSampleRate = 16000;
    float m_fGain = 1.0f;
    float m_fFullScale = 32768.0f;
    LONG m_lMode = 4;
    volatile LONG m_lNoiseCancel = 0;
    volatile LONG m_lBeamForming = 0;
    volatile LONG m_lNoiseReduction = 0;
    UCHAR m_bMonoCopy = 0;
    KSPIN_LOCK m_EngineLock = 0;
    CVoiceEngine* m_pEngine = nullptr;
};

// Reads the microphone-array values of the processor's registry place, builds a new engine
// configured with them and swaps it in; the processor's switch copies are cleared (the caller
// sets them again). STATUS_UNSUCCESSFUL when no engine could be built (the processor then has
// none and passes frames through).
NTSTATUS ConfigureVoiceEngine(CVoiceProcessor* Processor, LONG DefaultArrayType);

// The node itself: SET and GET of ids 12, 18 and 19 through {id, value pointer} records, the
// capture operation, and the start that loads the switches and configures the processor.
class CVoiceProcessingNode final : public CEffectSettingNode {
public:
    static constexpr ULONG kTag = HX_TAG("Quel");

    ~CVoiceProcessingNode() override;

    const GUID& EffectInterfaceId() const override { return IID_IUnknown; }
    NTSTATUS Start() override;
    NTSTATUS SetValue(void* Buffer, ULONG Size) override;
    NTSTATUS GetValue(void* Buffer, ULONG Size) override;
    NTSTATUS ProcessCapture(SHORT* Frames, ULONG FrameCount) override;

    void SetMonoCopy(UCHAR MonoCopy) { m_bMonoCopy = MonoCopy; }
    void SetStartFilter(IEffectFilter* Filter) { m_pStartFilter = Filter; }
    CVoiceProcessor* Processor() const { return m_pProcessor; }
    LONG NoiseCancel() const { return m_lNoiseCancel; }
    LONG BeamForming() const { return m_lBeamForming; }
    LONG NoiseReduction() const { return m_lNoiseReduction; }

private:
    // Steps 4 and 5 of the start: the processor configured again and given the switches.
    void Reconfigure();

    volatile LONG m_lNoiseCancel = 0;
    volatile LONG m_lBeamForming = 0;
    volatile LONG m_lNoiseReduction = 0;
    UCHAR m_bMonoCopy = 0;
    IEffectFilter* m_pStartFilter = nullptr;  // the filter the processor is made with
    CVoiceProcessor* m_pProcessor = nullptr;
};

// The node of ids 12, 18 and 19; Word0 is word 0 of the stream's feature record.
NTSTATUS CreateVoiceProcessingNode(CKernelLibWaveCyclic* Miniport, ULONG Word0,
                                   IEffectSettingNode** Out);
// The microphone effect node (id 9), MicEffectNode.cpp.
NTSTATUS CreateMicEffectNode(CKernelLibWaveCyclic* Miniport, ULONG Word0, IEffectSettingNode** Out);

// The reverb the microphone echo starts with.
extern const I3dl2ListenerRecord MicEchoReverbRecord;
