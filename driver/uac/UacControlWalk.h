// The walk over the class-specific AudioControl descriptors of an Audio Class 1.0 function:
// one entity per terminal and unit, added to the function's unit list, then every entity
// linked to the output controls of its sources. The device families share the walk and differ
// in the classes they build for some descriptors; a family passes its differences as a variant.
#pragma once

#include "driver/uac/model/UacFunctionHost.h"

// Builds (allocates from PoolTag and initialises) the entity of one descriptor. On return
// *Unit holds the construction reference whenever the object was allocated; the status is its
// Init's. STATUS_INSUFFICIENT_RESOURCES with a null unit when it could not be allocated.
typedef NTSTATUS (*PFNBUILDUACENTITY)(void* Context, IUacFunctionHost* Function,
                                      const UCHAR* Descriptor, LONG Ordinal, ULONG PoolTag,
                                      CUacUnit** Unit);

struct SUacControlWalkVariant {
    ULONG PoolTag;
    // Null builders take the standard classes.
    PFNBUILDUACENTITY InputTerminal;
    PFNBUILDUACENTITY OutputTerminal;
    PFNBUILDUACENTITY FeatureUnit;
    PFNBUILDUACENTITY SelectorUnit;
    void* Context;
    // After linking: the generic family's check on device Q1 (entities 16 and 64 must be
    // output terminals).
    bool RequireQ1OutputTerminals;
};

// The generic family's variant: the standard classes, "UAC1", with the Q1 check when asked.
SUacControlWalkVariant GenericControlWalkVariant(bool DeviceIsQ1);

// Interface: the first AudioControl interface descriptor; Length: the bytes from it to the end
// of the configuration. STATUS_INVALID_PARAMETER for a bad interface descriptor;
// STATUS_UNSUCCESSFUL for a descriptor the validation table refuses (bLength 0, too short for
// its fields, past the end), an unsupported subtype, a source id that names no entity, or a
// failed Q1 check; otherwise the first failing build or AddUnit status. Entities added before a
// failure stay in the list.
NTSTATUS ParseUac10ControlInterface(IUacFunctionHost* Function, const UCHAR* Interface,
                                    ULONG Length, const SUacControlWalkVariant& Variant);

// The linking pass alone (after a walk): each entity with a control and 1 to 9 sources gets
// the output control ids of its sources. STATUS_UNSUCCESSFUL when a source names no entity.
NTSTATUS LinkUac10Units(IUacFunctionHost* Function);
