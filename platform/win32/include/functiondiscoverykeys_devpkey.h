// Property keys of devices and device interfaces.
#pragma once

#include <propidl.h>

DEFINE_PROPERTYKEY_HX(PKEY_Device_DeviceDesc, "A45C254E-DF1C-4EFD-8020-67D146A850E0", 2);
DEFINE_PROPERTYKEY_HX(PKEY_Device_FriendlyName, "A45C254E-DF1C-4EFD-8020-67D146A850E0", 14);
DEFINE_PROPERTYKEY_HX(PKEY_DeviceInterface_FriendlyName, "026E516E-B814-414B-83CD-856D6FEF4822", 2);
