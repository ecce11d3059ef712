// The rig itself: the default headset starts under the legacy driver with its wave filters and
// goes away again.
#include "driver/miniport/KernelLibWaveCyclic.h"
#include "driver/miniport/tests/support/MiniportComputer.h"

namespace {

using miniport_rig::CRig;
using Rig = miniport_rig::MiniportComputer;

TEST_F(Rig, TheDefaultHeadsetStartsWithItsWaveFiltersAndGoesAway) {
    const ULONG port = rig.Plug("uac1-generic");
    ASSERT_NE(port, 0u);
    EXPECT_NE(CRig::Fdo(port), nullptr);
    const auto filters = win_computer::WaveFilters();
    EXPECT_FALSE(filters.empty());
    // The same filter reached directly: the miniport behind the subdevice.
    CKernelLibWaveCyclic* miniport = CRig::FindMiniport(u"Out00Wave");
    ASSERT_NE(miniport, nullptr);
    EXPECT_EQ(miniport->GetDirection(), 0u);
    const win_computer::SWaveFilter* render = win_computer::FindFilter(filters, u"Out00Wave");
    ASSERT_NE(render, nullptr);
    PWSTR name = nullptr;
    ASSERT_EQ(miniport->GetSubdeviceName(&name), STATUS_SUCCESS);
    EXPECT_EQ(render->Name, std::u16string(name));
    EXPECT_EQ(CRig::FindMiniport(u"NoSuchWave"), nullptr);
    rig.Unplug(port);
    EXPECT_TRUE(win_computer::WaveFilters().empty());
}

// A headset plugged back into its port while a handle of its last appearance is still open is
// the same device instance as the stack still being removed: its filters stay when the old
// stack goes.
TEST_F(Rig, AReplugWhileAnOldHandleIsOpenKeepsTheNewFilters) {
    const ULONG port = rig.Plug("uac1-generic");
    ASSERT_NE(port, 0u);
    const auto filters = win_computer::WaveFilters();
    ASSERT_FALSE(filters.empty());
    HANDLE old = nullptr;
    ASSERT_EQ(rig.Open(filters[0].Link, &old), STATUS_SUCCESS);
    rig.Unplug(port);
    EXPECT_TRUE(win_computer::WaveFilters().empty());
    const ULONG again = rig.Plug("uac1-generic");
    EXPECT_EQ(again, port);
    EXPECT_EQ(win_computer::WaveFilters().size(), filters.size());
    rig.Close(old);  // the old stack's removal completes now
    EXPECT_EQ(win_computer::WaveFilters().size(), filters.size());
    rig.Unplug(again);
}

}  // namespace
