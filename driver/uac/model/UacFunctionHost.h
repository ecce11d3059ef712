// What the control walk and the builders use of the function they build for: its unit list and
// its record rule for the controls' feature records. It serves during the walk only: the units
// keep the function's CAudioHal part, not the host.
#pragma once

#include "driver/core/AudioHal.h"

class CUacUnit;

class IUacFunctionHost {
public:
    // The CAudioHal part: entity list, device object, callback object, and the outer unknown
    // that answers IUsbRequest.
    virtual CAudioHal* GetAudioHal() = 0;
    // The unit list, newest first: each listed unit holds one reference of the list. Every
    // entity in it is a CUacUnit (only the walk's builders add to it).
    virtual NTSTATUS AddUnit(PUACENTITY Unit) = 0;
    // The last listed unit with the id, without a reference; STATUS_UNSUCCESSFUL when none.
    virtual NTSTATUS FindUnit(ULONG Id, PUACENTITY* Unit) = 0;
    virtual ULONG GetUnitCount() const = 0;
    // In list order (index 0 is the newest); null past the end.
    virtual PUACENTITY GetUnitAt(ULONG Index) = 0;
    // The 32-byte feature record of a stream of this direction (1 = capture) and type.
    virtual NTSTATUS FillFeatureRecord(ULONG Direction, ULONG Type, PVOID Record32) = 0;

protected:
    ~IUacFunctionHost() = default;
};

// Adds a control that a unit built to the function's entity list and to the unit's own list.
NTSTATUS AddUnitControl(CAudioHal* Function, CUacUnit* Unit, IUacEntity* Control);

// The units of the list, as the builders made them.
CUacUnit* FindHostUnit(IUacFunctionHost* Function, ULONG Id);
CUacUnit* HostUnitAt(IUacFunctionHost* Function, ULONG Index);

// The walk's builder of one class: the unit keeps its construction reference in *Unit when it
// was allocated (the walk releases it), and the status is its Init's.
template <class TUnit, class... TArgs>
NTSTATUS BuildHostUnit(IUacFunctionHost* Function, const UCHAR* Descriptor, ULONG PoolTag,
                       CUacUnit** Unit, LONG Ordinal, TArgs... Args) {
    if (!Unit)
        return STATUS_INVALID_PARAMETER;
    *Unit = nullptr;
    auto* unit = new (NonPagedPool, PoolTag) TUnit(Ordinal, Args...);
    if (!unit)
        return STATUS_INSUFFICIENT_RESOURCES;
    unit->AddRef();
    *Unit = unit;
    return unit->Init(Descriptor, Function);
}
