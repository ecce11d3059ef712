// The configuration library's exports as the control program binds them (LoadLibraryW and
// GetProcAddress by name). Every text is UTF-16; every value and arguments buffer the program
// passes holds CFGLINK_BUFFER_SIZE bytes. A get leaves UTF-16 text terminated within the value
// buffer and may change the arguments buffer; a set reads the value buffer in binary form.
#pragma once

#include <windows.h>

#define CFGLINK_BUFFER_SIZE 1024

// How the library names one endpoint. The first value is the library's own; the program only
// passes it back.
struct DeviceIdentity {
    ULONG ulLibraryValue;
    LONG nKind;   // DeviceKind
    LONG nFlow;   // 0 render, 1 capture
    LONG nState;  // 1 active; 2, 3, 4 and 8 present but not active
};
static_assert(sizeof(DeviceIdentity) == 16);

// The library's results (the driver's failures are mapped onto these).
enum CfglinkResult : int {
    CFGLINK_OK = 0,
    CFGLINK_NOT_INITIALISED = 2,
    CFGLINK_UNKNOWN_IDENTITY = 3,
    CFGLINK_UNKNOWN_NAME = 4,
    CFGLINK_BAD_ARGUMENTS = 5,
    CFGLINK_DEVICE_FAILED = 6,  // the driver refused the request, or the device is gone
    CFGLINK_BAD_REPLY = 7,      // the driver's reply is too short or malformed
    CFGLINK_NOT_SUPPORTED = 8,
};

// The driver's enumeration device-interface GUID, given to ConfLibInitWithGUID.
inline constexpr GUID kCfglinkEnumerationGuid = {
    0x3D74C154, 0x6823, 0x418C, {0x98, 0x5F, 0xFA, 0x3D, 0x78, 0xC9, 0x7C, 0x61}};

// The event function: the program reads the third (event code) and fourth (details) arguments.
typedef void (*PFN_CFGLINK_EVENT)(void* source, void* reserved, int code, void* details);

typedef int (*PFN_ConfLibInit)();
typedef int (*PFN_ConfLibInitWithGUID)(GUID guid);
// Writes exactly one DeviceIdentity.
typedef int (*PFN_GetDeviceById)(int list, int index, DeviceIdentity* identity);
typedef int (*PFN_PropertyControl)(DeviceIdentity identity, const WCHAR* name, BYTE** value,
                                   BYTE** arguments, BYTE set);
typedef int (*PFN_RegisterCallbackFunction)(PFN_CFGLINK_EVENT function, void* reserved);
typedef int (*PFN_GetDeviceCount)(int list, ULONG* count);
typedef int (*PFN_CreateDeviceList)();
typedef int (*PFN_PlayTestSound)(const WCHAR* path, ULONG speakerMask, DeviceIdentity identity);
typedef int (*PFN_StopTestSound)();
typedef int (*PFN_CloseTestSound)();
typedef int (*PFN_ShowAsioPanel)(GUID guid);
typedef int (*PFN_StopListen2Device)(DeviceIdentity identity);
typedef int (*PFN_RunListen2Device)(DeviceIdentity identity);
typedef void (*PFN_ConfLibUnInit)();
