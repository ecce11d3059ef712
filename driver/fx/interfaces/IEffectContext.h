// IEffectContext: what the effect engines and virtualisers see of the effects filter that owns
// them: its parameter block, its rates and the few calls back into the filter they make. The
// engines call it when they are made, when a setting changes or once per block, never per
// sample; the filter (CWdmDriverContext) implements it.
#pragma once

#include <ntdef.h>
#include <winerror.h>

#include "driver/fx/interfaces/I3dl2Records.h"

// Result for a format, connection or resource that is not available.
#define HX_E_RESOURCE_UNAVAILABLE HX_HRESULT(0x8878000A)
// Result for a call in a state that forbids it.
#define HX_E_WRONG_STATE HX_HRESULT(0x88780032)

class CEffectParamBlock;
struct IDspGraph;

class IEffectContext {
public:
    // Every effect setting of the filter, read by the engines once per block.
    virtual CEffectParamBlock* ParamBlock() const = 0;
    // The rate of the device's cyclic buffer and the rate the effects run at.
    virtual ULONG OutputRate() const = 0;
    virtual ULONG InternalRate() const = 0;
    // The speaker word of the open stream manager.
    virtual ULONG SpeakerWordInForce() const = 0;
    // A 3D listener's settings changed: the positioned sources it serves take them.
    virtual void UpdatePositionSources(ULONG id) = 0;
    // Connects a reverb node's graph interface to the main mixing node at `rate`.
    virtual HRESULT CreateReverbVoice(IDspGraph* node, ULONG rate) = 0;
    // The filter's copy of the global reverb node's current record.
    virtual I3dl2ListenerRecord* GlobalReverbCopy() = 0;

protected:
    ~IEffectContext() = default;
};
