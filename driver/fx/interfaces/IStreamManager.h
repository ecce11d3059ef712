// IStreamManager: what the voices, streams, property sets and the render chain see of the
// effects filter's stream manager: the engines' context, the graph-change gate, the voice and
// stereo-input services, the 3D listener records, the global reverb, and the values the
// property sets and the render chain read. CWdmDriverContext implements it. The calls are made
// when a stream, voice or setting changes or once per render pass, never per sample.
#pragma once

#include <mmreg.h>
#include <ntdef.h>

#include "driver/fx/interfaces/IEffectContext.h"

class C3dListenerParams;
class CFilterTableSet;
class CGlobalReverbNode;
class CRateAdaptNode;
class CStereoStream;
class CStreamEventTriple;
class CVoiceBase;

class IStreamManager : public IEffectContext {
public:
    // --- The render gate: a graph change waits for a running render pass to end
    // (configuration path only, PASSIVE_LEVEL).
    virtual void BeginGraphChange() = 0;
    virtual void EndGraphChange() = 0;

    // --- Voice services.
    virtual void AddVoiceToList(CVoiceBase* voice) = 0;
    virtual void RemoveVoiceFromList(CVoiceBase* voice) = 0;
    virtual HRESULT AllocateVoice(CVoiceBase* voice, ULONG arg) = 0;
    virtual void UpdateVoiceSlots(CVoiceBase* voice, ULONG units, bool add) = 0;
    virtual HRESULT ConnectVoice(CVoiceBase* voice, WaveFormatRecord* format, bool is3d,
                                 ULONG* result, bool converterWanted, bool forceHighRate) = 0;
    virtual HRESULT ConnectToGlobalReverb(IDspGraph* node, ULONG rate) = 0;
    virtual CGlobalReverbNode* GetGlobalReverbNode(ULONG minMode) const = 0;
    virtual bool IsGlobalReverb2D() const = 0;
    virtual ULONG GetGlobalMode() const = 0;
    virtual C3dListenerParams* DefaultListener() = 0;

    // --- Stereo input slots.
    virtual HRESULT SetStereoInputA(CStereoStream* stream) = 0;
    virtual HRESULT SetStereoInputB(CStereoStream* stream) = 0;
    virtual void DetachStereoInputA(CStereoStream* stream) = 0;
    virtual void DetachStereoInputB(CStereoStream* stream) = 0;

    // --- 3D sources: the listener records by instance id.
    virtual ULONG AddPositionSource(ULONG id) = 0;
    virtual C3dListenerParams* FindPositionSource(ULONG id) const = 0;
    virtual ULONG RemovePositionSource(ULONG id) = 0;

    // --- Global reverb modes and the output format.
    virtual HRESULT SelectGlobalMode1() = 0;
    virtual HRESULT SelectGlobalMode8() = 0;
    virtual HRESULT SetOutputFormat(ULONG speakerWord) = 0;

    // --- Values the property sets read and write.
    virtual ULONG VoiceManagerMode() const = 0;
    virtual void SetVoiceManagerMode(ULONG mode) = 0;
    virtual void SetVoiceStealMode(ULONG mode) = 0;
    virtual ULONG PrivateValue() const = 0;
    virtual void SetPrivateValue(ULONG value) = 0;
    virtual void SetQueryKey(const BYTE* buffer) = 0;
    virtual void GetEngineInfo(BYTE* out) const = 0;
    virtual CRateAdaptNode* MasterNode() const = 0;

    // --- State the streams and the render chain read.
    virtual CStreamEventTriple* EventTriple() const = 0;
    virtual CFilterTableSet* FilterTables() const = 0;
    virtual ULONG MaxRate() const = 0;
    virtual bool IsGraphBuilt() const = 0;
    virtual const ULONG* ChannelMap() const = 0;
    virtual ULONG ChainOption() const = 0;
    virtual ULONG VectorMix() const = 0;

protected:
    ~IStreamManager() = default;
};
