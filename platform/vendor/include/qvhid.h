// The headset-button library's exports as the control program binds them.
#pragma once

#include <windows.h>

// One button as the library describes it; the program reads and writes the named fields and
// leaves the rest to the library.
struct HeadsetButtonRecord {
    LONG nCode;  // 105, 108, or a code that switches nothing
    BYTE library1[8];
    LONG nState;      // written by the program: 1 when the bound effect is on
    LONG nKind;       // DeviceKind
    LONG nFlow;       // 0 render, 1 capture
    LONG nIndicator;  // non-zero when the button shows a state
    BYTE library2[4];
};
static_assert(sizeof(HeadsetButtonRecord) == 32);
static_assert(offsetof(HeadsetButtonRecord, nState) == 12);
static_assert(offsetof(HeadsetButtonRecord, nKind) == 16);
static_assert(offsetof(HeadsetButtonRecord, nFlow) == 20);
static_assert(offsetof(HeadsetButtonRecord, nIndicator) == 24);

// The program's function that the library calls when a button is pressed.
typedef void (*PFN_QVHID_BUTTON_EVENT)(HeadsetButtonRecord* record);
// The library's function that the program calls with a record whose state it has written.
typedef int (*PFN_QVHID_BUTTON_STATE)(HeadsetButtonRecord* record, int reserved);

typedef int (*PFN_StartDevice)(PFN_QVHID_BUTTON_EVENT function, const WCHAR* vendor,
                               const WCHAR* product);
typedef int (*PFN_GetCallBack)(PFN_QVHID_BUTTON_STATE* slot);
// A null buffer: E_INVALIDARG and the needed size; a buffer of *size bytes: *size / 32 records.
typedef HRESULT (*PFN_GetButtonDescription)(BYTE* buffer, ULONG* size);
typedef int (*PFN_CloseDevice)();
