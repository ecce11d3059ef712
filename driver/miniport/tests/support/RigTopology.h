// The rig's stand-in topology miniport, for a driver that has none of its own yet: one bridge
// pin per streaming terminal id it is asked about, in the order of asking.
#pragma once

#include <portcls.h>

namespace miniport_rig {

NTSTATUS CreateRigTopology(PUNKNOWN* Unknown, REFCLSID ClassId, PUNKNOWN OuterUnknown,
                           POOL_TYPE PoolType);

}  // namespace miniport_rig
