// IDsDriverPropertySet: the property-set interface of a voice, through which the DirectSound3D,
// EAX, I3DL2, zoom and voice-manager requests of a stream reach its 3D machinery.
#pragma once

#include <unknwn.h>

DEFINE_GUIDSTRUCT_HX(IID_IDsDriverPropertySet, "F6F2E8E0-D842-11D0-8F75-00C04FC28ACA");

// The voice's own sets of the DirectSound3D listener and buffer properties (the kernel-streaming
// sets of the same properties have other ids; the wave stream translates).
DEFINE_GUIDSTRUCT_HX(DSPROPSETID_Voice3DListener, "6D047B40-7AF9-11D0-9294-444553540000");
DEFINE_GUIDSTRUCT_HX(DSPROPSETID_Voice3DBuffer, "6D047B41-7AF9-11D0-9294-444553540000");

// The request record as the caller passes it.
struct DSPROPERTY {
    GUID Set;
    ULONG Id;
    ULONG Flags;  // not read
    ULONG InstanceId;
};
static_assert(sizeof(DSPROPERTY) == 28);

// Bit 31 of an EAX 2.0 id: store only, commit later.
constexpr ULONG kEaxDeferred = 0x80000000u;

// QuerySupport answers.
constexpr ULONG kPropertySupportGet = 1;
constexpr ULONG kPropertySupportSet = 2;

struct IDsDriverPropertySet : IUnknown {
    // 3: fills `data` and `*returned`.
    virtual HRESULT Get(const DSPROPERTY* property, PVOID params, ULONG paramsLength, PVOID data,
                        ULONG dataLength, ULONG* returned) = 0;
    // 4
    virtual HRESULT Set(const DSPROPERTY* property, PVOID params, ULONG paramsLength, PVOID data,
                        ULONG dataLength) = 0;
    // 5: 1 GET, 2 SET, 3 both, 0 none; always 0.
    virtual HRESULT QuerySupport(REFGUID set, ULONG id, ULONG* support) = 0;
};
