// The rig itself: the default headset starts under the legacy driver and goes away again.
#include "driver/miniport/tests/support/MiniportRig.h"

namespace {

using miniport_rig::CRig;
using Rig = miniport_rig::MiniportComputer;

TEST_F(Rig, TheDefaultHeadsetStartsAndGoesAway) {
    const ULONG port = rig.Plug("uac1-generic");
    ASSERT_NE(port, 0u);
    rig.Unplug(port);
}

}  // namespace
