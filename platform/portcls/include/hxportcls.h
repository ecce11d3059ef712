// PortCls's own controls for hosts and tests (driver code never calls these), the user side of
// kernel streaming (KsCreatePin and a KS control helper over a handle of the user-mode boundary)
// and the audio engine stand-in.
#pragma once

#include <portcls.h>

// The version IPortClsVersion reports (kVersion... values); 14 by default.
void HxPcSetVersion(DWORD version);

// What PcForwardContentToDeviceObject was last given (the stand-in's lower devices keep no
// content ids, so the forward is recorded for tests).
struct HxPcForwardedContent {
    ULONG ContentId;
    PDEVICE_OBJECT DeviceObject;
    PFILE_OBJECT FileObject;
    PVOID Context;
    ULONG Count;  // forwards so far
};
HxPcForwardedContent HxPcLastForwardedContent();
