// The HID class's user-mode calls over the simulated headsets' HID interfaces: the interface
// class, attributes, the preparsed data and the output report. Input reports are read with
// ReadFile on a handle CreateFileW opened on a collection's path.
#pragma once

#include <hidpi.h>
#include <windows.h>

typedef struct _HIDD_ATTRIBUTES {
    ULONG Size;  // sizeof(HIDD_ATTRIBUTES)
    USHORT VendorID;
    USHORT ProductID;
    USHORT VersionNumber;
} HIDD_ATTRIBUTES, *PHIDD_ATTRIBUTES;
static_assert(sizeof(HIDD_ATTRIBUTES) == 12);

void HidD_GetHidGuid(GUID* HidGuid);
BOOLEAN HidD_GetAttributes(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes);
BOOLEAN HidD_GetPreparsedData(HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData);
BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData);
// The first byte is the report id.
BOOLEAN HidD_SetOutputReport(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength);
