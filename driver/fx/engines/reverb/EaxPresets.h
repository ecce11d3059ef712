// The 26 environment presets (generic to psychotic) of the EAX 2.0 listener and of the EAX 1.0
// reverb, and the EAX 1.0 preset volumes (the room level of each EAX 1.0 row is
// 2000 x log10 of its volume).
#pragma once

#include "driver/fx/engines/reverb/EaxRecords.h"
#include "driver/fx/engines/reverb/ReverbRecord.h"

extern const ReverbRecord kEax2Environments[kEaxEnvironmentCount];
extern const ReverbRecord kEax1Environments[kEaxEnvironmentCount];
extern const FLOAT kEax1Volumes[kEaxEnvironmentCount];
