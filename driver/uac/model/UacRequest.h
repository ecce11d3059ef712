// Class and vendor requests of the audio-class entities to the AudioControl interface, sent
// synchronously through the function's IUsbRequest (asked of the owner for every request).
#pragma once

#include <wdm.h>

#include "driver/core/stream/StreamInterfaces.h"

enum : UCHAR {
    kUacSetCur = 0x01,
    kUacGetCur = 0x81,
    kUacGetMin = 0x82,
    kUacGetMax = 0x83,
    kUacGetRes = 0x84,
    kUacGetMem = 0x85,
};

struct SUacRequest {
    bool Vendor;  // URB_FUNCTION_VENDOR_INTERFACE, else the class form
    bool In;
    UCHAR Request;
    USHORT Value;
    UCHAR EntityId;  // the high byte of wIndex; the low byte is the interface number
};

// Sends one request with Length bytes of Buffer; *Transferred (when given) receives the bytes
// the device moved (0 on failure). STATUS_INVALID_DEVICE_STATE without IUsbRequest.
NTSTATUS SendUacRequest(IUsbAudioAdapter* Owner, const SUacRequest& Request, PVOID Buffer,
                        ULONG Length, PULONG Transferred = nullptr);

// An IN request that must fill all Length bytes: a shorter reply is STATUS_DEVICE_DATA_ERROR
// and leaves Buffer as it was.
NTSTATUS ReadUacExact(IUsbAudioAdapter* Owner, const SUacRequest& Request, PVOID Buffer,
                      ULONG Length);
