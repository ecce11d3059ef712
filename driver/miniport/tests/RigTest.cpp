// The rig itself: the default headset starts under the legacy driver with its wave filters and
// goes away again.
#include "driver/miniport/tests/support/MiniportComputer.h"

namespace {

using miniport_rig::CRig;
using Rig = miniport_rig::MiniportComputer;

TEST_F(Rig, TheDefaultHeadsetStartsWithItsWaveFiltersAndGoesAway) {
    const ULONG port = rig.Plug("uac1-generic");
    ASSERT_NE(port, 0u);
    EXPECT_NE(CRig::Fdo(port), nullptr);
    const auto filters = CRig::WaveFilters();
    EXPECT_FALSE(filters.empty());
    rig.Unplug(port);
    EXPECT_TRUE(CRig::WaveFilters().empty());
}

}  // namespace
