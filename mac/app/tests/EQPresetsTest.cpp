// The eight presets, their menu and what a preset writes to the bands.
#include <gtest/gtest.h>

#include "mac/app/EQPresets.h"
#include "mac/settings/link/tests/LinkTestSupport.h"

namespace {

// Registered during static initialisation, so the environment is in place before the tests run.
// The test framework takes ownership of it, so it must not be deleted here.
const auto* const g_eqPresetsBroker =
    ::testing::AddGlobalTestEnvironment(new LinkBrokerEnvironment);

// A preset holds ten gains but only eight are written: gains 2 to 9 go to settings 95 to 102.
TEST(EQPresetsTest, RockWritesItsLastEightGainsToTheBandsAndFlatClearsThem) {
    NSRef<CHvSetServer> server = NSNew<CHvSetServer>();
    ASSERT_EQ(server->RegisterWithPrefix(NSSTR("eqpresetstest")), 0);
    NSRef<CEQPresetArray> presets = AppEQPresets::MakeArray();
    ASSERT_EQ(presets->Size(), AppEQPresets::kPresetCount);
    const CEQPreset& rock = presets->PresetAtIndex(1)->Preset();
    EXPECT_EQ(rock.name, "Rock");
    EXPECT_EQ(AppEQPresets::WriteBands(server, rock), 0);
    const float expected[8] = {2, 3, -1, -1, 0, 0, 4, 4};
    for (int band = 0; band < 8; ++band) {
        // The result of the read isn't checked; 99 matches no expected gain, so a read that leaves
        // v untouched fails the comparison.
        float v = 99;
        server->Bank()->ReadSetting(static_cast<EHalvionSetting>(95 + band), v);
        EXPECT_EQ(v, expected[band]) << band;
    }
    // Flat is written over Rock's values, so the zeros must come from this write: setting 95, for
    // example, goes from 2 back to 0.
    EXPECT_EQ(AppEQPresets::WriteBands(server, presets->PresetAtIndex(0)->Preset()), 0);
    for (int band = 0; band < 8; ++band) {
        float v = 99;
        server->Bank()->ReadSetting(static_cast<EHalvionSetting>(95 + band), v);
        EXPECT_EQ(v, 0.0f) << band;
    }
    server->Unregister();
}

TEST(EQPresetsTest, TheMenuListsThePresetsInOrderWithTheirIndexAsTag) {
    NSRef<NSMenu> main = NSNew<NSMenu>(NSSTR("Main"));
    NSRef<NSMenuItem> eq =
        main->addItemWithTitle_action_keyEquivalent(NSSTR("EQ Presets"), SEL(), NSSTR(""));
    eq->setSubmenu(NSNew<NSMenu>(NSSTR("EQ Presets")));
    ASSERT_TRUE(AppEQPresets::AddMenuItems(main, AppEQPresets::MakeArray(),
                                           NSInternSelector("SetEQPreset:")));
    NSMenu* sub = eq->submenu();
    ASSERT_EQ(sub->numberOfItems(), 8);
    const char* names[] = {"Flat", "Rock", "Techno", "Jazz", "Classic", "Void", "Metal", "Hip Hop"};
    for (int i = 0; i < 8; ++i) {
        EXPECT_STREQ(sub->itemAtIndex(i)->title()->UTF8String(), names[i]);
        EXPECT_EQ(sub->itemAtIndex(i)->tag(), i);
        // With no target, AppKit sends the action along the responder chain.
        EXPECT_EQ(sub->itemAtIndex(i)->target(), nullptr);
    }
    // A main menu without an EQ Presets item gives the presets no place to go, and the call must
    // answer false.
    NSRef<NSMenu> bare = NSNew<NSMenu>(NSSTR("Main"));
    EXPECT_FALSE(AppEQPresets::AddMenuItems(bare, AppEQPresets::MakeArray(),
                                            NSInternSelector("SetEQPreset:")));
}

}  // namespace
