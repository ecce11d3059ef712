// What the headset driver's filters answer beyond the platform's own names, shared by the driver
// and the user-mode programs that read its filters through kernel streaming: its private property
// sets, the interface classes it registers and the node name of its own choosing.
#pragma once

#include <ntdef.h>

// The topology filter's feature-record set, and the sets of its device-specific nodes.
DEFINE_GUIDSTRUCT_HX(KSPROPSETID_DeviceFeatures, "1B4400F0-9627-4EE7-A593-B37C034EF0DE");
DEFINE_GUIDSTRUCT_HX(KSPROPSETID_NodeFeatures, "A210D309-0822-456B-BD3C-2196567CADA7");
DEFINE_GUIDSTRUCT_HX(KSPROPSETID_DevSpecificKind, "00A34C4A-26E6-4095-98E9-77FAE2F11FB6");
DEFINE_GUIDSTRUCT_HX(KSPROPSETID_DevSpecificList, "ED76304D-B322-4ECB-9B9E-8E13C1465F04");
DEFINE_GUIDSTRUCT_HX(KSPROPSETID_DevSpecificData, "561BABB8-E02F-4500-9BEF-E0BE8B7C4630");
DEFINE_GUIDSTRUCT_HX(KSPROPSETID_DevSpecificSwitchData, "369C31B9-34E6-4640-99B6-ADD16CF11994");

// The enumeration interface class every wave filter is registered under, for the outside
// configuration library, and the ASIO interface of the device.
DEFINE_GUIDSTRUCT_HX(KSCATEGORY_HX_ENUM, "3D74C154-6823-418C-985F-FA3D78C97C61");
DEFINE_GUIDSTRUCT_HX(GUID_HX_ASIO_INTERFACE, "21ADD6EF-7ADA-4192-9746-33D8C2261525");

// The name of a tone node's middle band.
DEFINE_GUIDSTRUCT_HX(GUID_HX_NODENAME_MID, "A2CBE478-AE84-49A1-8B72-4AD09B78ED34");
