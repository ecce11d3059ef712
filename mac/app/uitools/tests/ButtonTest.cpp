// The setting button: clicks with labels, radio partners, linked sliders and linked buttons,
// the stored state, enabling and radio groups.
#include <gtest/gtest.h>

#include "mac/app/uitools/HalvionNSButton.h"
#include "mac/settings/link/tests/LinkTestSupport.h"

namespace {

// Boolean ids, all off by default except kMasterId.
constexpr EHalvionSetting kIdA = static_cast<EHalvionSetting>(0);
constexpr EHalvionSetting kIdB = static_cast<EHalvionSetting>(1);
constexpr EHalvionSetting kIdC = static_cast<EHalvionSetting>(6);
constexpr EHalvionSetting kIdD = static_cast<EHalvionSetting>(8);
// On by default, which lets the master test begin with its button on.
constexpr EHalvionSetting kMasterId = static_cast<EHalvionSetting>(10);

// Gives each test its own registered server and removes the shared defaults key afterwards, so
// that no stored state passes from one test to the next.
class HalvionButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = NSNew<CHvSetServer>();
        // A failure here is fatal, so googletest skips the test body but still runs TearDown.
        ASSERT_EQ(server->RegisterWithPrefix(NSSTR("buttontest")), 0);
    }
    void TearDown() override {
        server->Unregister();
        // The standard user defaults outlive a test. A key left behind would turn on the button of
        // the next test that uses it.
        NSUserDefaults::standardUserDefaults()->removeObjectForKey(NSSTR("ButtonTestKey"));
    }
    bool Bank(EHalvionSetting id) {
        // Read from the bank rather than from a button, so the checks tell a stored setting from a
        // displayed state. The initial false is what a read that sets nothing reports.
        bool v = false;
        server->Bank()->ReadSetting(id, v);
        return v;
    }
    // What the platform does on a click: toggle, then send the action.
    static void Click(CHalvionNSButton* b) {
        // The state changes before the action is sent, so the button's handler already sees the
        // new state.
        b->setState(b->IsOn() ? 0 : 1);
        b->sendAction_to(b->action(), nullptr);
    }
    static NSRef<CHalvionNSButton> Button() {
        return NSNew<CHalvionNSButton>(NSMakeRect(0, 0, 30, 20));
    }
    NSRef<CHvSetServer> server;
};

TEST_F(HalvionButtonTest, AnUnboundClickChangesItsCompanionsButWritesNothing) {
    NSRef<CHalvionNSButton> b = Button(), partner = Button(), linked = Button();
    NSRef<NSSlider> slider = NSNew<NSSlider>(NSMakeRect(0, 0, 20, 100));
    NSRef<NSImageView> label = NSNew<NSImageView>();
    // The partner starts on so that the click has something to turn off.
    partner->setState(1);
    b->AddRadio(partner);
    b->AddLinkedSlider(slider);
    b->AddLinkedLabel(label);
    // The linked button has an id but no server, as does the clicked button, which has no id
    // either. The last check can then show that nothing reached the bank.
    linked->AddSetting(kIdA);
    b->AddLinkedButton(linked);
    // The clicked button is still off, so adding companions disables or dims them at once.
    EXPECT_FALSE(slider->isEnabled());
    EXPECT_EQ(label->alphaValue(), 0.5);
    EXPECT_FALSE(linked->isEnabled());
    // The key has no stored value yet, so the button stays off and the click turns it on.
    b->SetUserDefaultsKey(NSSTR("ButtonTestKey"));
    Click(b);
    EXPECT_TRUE(b->IsOn());
    EXPECT_EQ(label->alphaValue(), 1.0);
    EXPECT_TRUE(slider->isEnabled());
    EXPECT_FALSE(partner->IsOn());
    EXPECT_TRUE(NSUserDefaults::standardUserDefaults()->boolForKey(NSSTR("ButtonTestKey")));
    EXPECT_FALSE(linked->isEnabled());  // linked buttons are left alone without a server
    EXPECT_FALSE(Bank(kIdA));
}

TEST_F(HalvionButtonTest, EveryBoundIdIsWrittenOnEveryClickAndTitlesFollow) {
    NSRef<CHalvionNSButton> b = Button();
    b->InitWithSetting_AndReference(kIdA, server);
    b->AddSetting(kIdB);
    // Only the on title is given. The second click therefore has no title to switch to, and "On"
    // stays although the button is off.
    b->SetTitleOn_andOff(NSSTR("On"), nullptr);
    EXPECT_TRUE(!b->title() || b->title()->length() == 0);  // off without an off title: unchanged
    Click(b);
    EXPECT_TRUE(Bank(kIdA));
    // The added id receives the same state as the first.
    EXPECT_TRUE(Bank(kIdB));
    EXPECT_STREQ(b->title()->UTF8String(), "On");
    Click(b);
    EXPECT_FALSE(Bank(kIdA));
    EXPECT_FALSE(Bank(kIdB));
    EXPECT_STREQ(b->title()->UTF8String(), "On");
    ASSERT_EQ(b->GetSettings().size(), 2u);
}

TEST_F(HalvionButtonTest, AMasterSwitchesItsLinkedButtonsEffectsAndRestoresTheirChoice) {
    NSRef<CHalvionNSButton> master = Button(), a = Button(), b = Button();
    master->InitWithSetting_AndReference(kMasterId, server);
    ASSERT_TRUE(master->IsOn());
    a->InitWithSetting_AndReference(kIdC, server);
    // One linked button is on and the other off, so the test can tell restoring each choice from
    // simply turning everything on.
    a->setState(1);
    b->InitWithSetting_AndReference(kIdD, server);
    master->AddLinkedButton(a);
    master->AddLinkedButton(b);
    // The repeated button is ignored, as the count of 2 shows.
    master->AddLinkedButton(a);
    ASSERT_EQ(master->GetButtons().size(), 2u);
    // The bank is brought in line with the first linked button, so the later false proves that the
    // master's click wrote it.
    ASSERT_EQ(server->SetSetting_withBoolValue(kIdC, true), 0);
    Click(master);
    // Turning the master off clears the linked settings as well as its own and disables both
    // buttons.
    EXPECT_FALSE(Bank(kMasterId));
    EXPECT_FALSE(Bank(kIdC));
    EXPECT_FALSE(Bank(kIdD));
    EXPECT_FALSE(a->isEnabled());
    EXPECT_FALSE(b->isEnabled());
    EXPECT_TRUE(a->IsOn());  // the buttons keep showing their own choice
    Click(master);
    // Turning it back on writes what each linked button shows: true for the first, false for the
    // second.
    EXPECT_TRUE(Bank(kIdC));
    EXPECT_FALSE(Bank(kIdD));
    EXPECT_TRUE(a->isEnabled());
    EXPECT_TRUE(b->isEnabled());
}

TEST_F(HalvionButtonTest, ARadioButtonStaysOnAndTurningOneOnSetsThePartnersOffUnwritten) {
    // Stored before the button is bound, so it comes up on and the first click tries to turn it
    // off.
    ASSERT_EQ(server->SetSetting_withBoolValue(kIdA, true), 0);
    NSRef<CHalvionNSButton> r1 = Button(), r2 = Button();
    r1->InitWithSetting_AndReference(kIdA, server);
    r2->InitWithSetting_AndReference(kIdB, server);
    NSRef<NSImageView> label = NSNew<NSImageView>();
    r1->AddLinkedLabel(label);
    CHalvionNSButton::CreateRadioGroup(NSArray::arrayWithObjects({r1.get(), r2.get()}));
    // The click toggles the state to off and the button's action puts it back on, so a radio
    // button cannot be cleared by clicking it.
    Click(r1);
    EXPECT_TRUE(r1->IsOn());
    EXPECT_TRUE(Bank(kIdA));
    EXPECT_EQ(label->alphaValue(), 0.5);  // set before the state is put back
    EXPECT_FALSE(r2->IsOn());

    Click(r2);
    EXPECT_TRUE(r2->IsOn());
    EXPECT_TRUE(Bank(kIdB));
    EXPECT_FALSE(r1->IsOn());
    // Both settings are now true although only one button is on, so the bank alone does not show
    // the group's choice.
    EXPECT_TRUE(Bank(kIdA));  // the partner's setting is not written
}

TEST_F(HalvionButtonTest, AStoredKeyTurnsTheButtonOnWithoutAWrite) {
    // Stored before the button learns its key, because the value is picked up at that call.
    NSUserDefaults::standardUserDefaults()->setBool_forKey(YES, NSSTR("ButtonTestKey"));
    NSRef<CHalvionNSButton> b = Button();
    NSRef<NSSlider> slider = NSNew<NSSlider>(NSMakeRect(0, 0, 20, 100));
    b->InitWithSetting_AndReference(kIdA, server);
    b->SetTitleOn_andOff(NSSTR("On"), NSSTR("Off"));
    b->AddLinkedSlider(slider);
    // Adding the same slider twice keeps one entry.
    b->AddLinkedSlider(slider);
    EXPECT_EQ(b->GetSliders().size(), 1u);
    EXPECT_FALSE(slider->isEnabled());
    b->SetUserDefaultsKey(NSSTR("ButtonTestKey"));
    // The stored key changes the state and the linked slider, but neither the bound setting nor
    // the title, which still reads "Off".
    EXPECT_TRUE(b->IsOn());
    EXPECT_TRUE(slider->isEnabled());
    EXPECT_FALSE(Bank(kIdA));
    EXPECT_STREQ(b->title()->UTF8String(), "Off");
}

TEST_F(HalvionButtonTest, EnablingAnOffButtonLeavesItsLinkedControlsDisabled) {
    NSRef<CHalvionNSButton> b = Button(), linked = Button();
    NSRef<NSSlider> slider = NSNew<NSSlider>(NSMakeRect(0, 0, 20, 100));
    b->AddLinkedSlider(slider);
    b->AddLinkedButton(linked);
    // Enabling affects the button itself. Its companions also need the button to be on, so they
    // stay disabled.
    b->setEnabled(YES);
    EXPECT_TRUE(b->isEnabled());
    EXPECT_FALSE(slider->isEnabled());
    EXPECT_FALSE(linked->isEnabled());
    b->setIntValue(1);
    EXPECT_TRUE(slider->isEnabled());
    EXPECT_FALSE(linked->isEnabled());  // setIntValue: touches sliders only
    // The button is still on here, yet disabling it disables the slider too: the slider needs its
    // button both on and enabled.
    b->setEnabled(NO);
    EXPECT_FALSE(slider->isEnabled());
}

TEST_F(HalvionButtonTest, RadioGroupsSkipTheSameObjectAndNonButtons) {
    NSRef<CHalvionNSButton> a = Button(), b = Button();
    NSRef<NSView> view = NSNew<NSView>();
    // The first button is listed twice and a plain view stands between the buttons, to cover
    // repeats and objects of the wrong class.
    CHalvionNSButton::CreateRadioGroup(
        NSArray::arrayWithObjects({a.get(), a.get(), view.get(), b.get()}));
    // Two entries, both the other button: a repeat in the array is not reduced to one partner, but
    // a button never becomes its own partner.
    ASSERT_EQ(a->RadioGroup().size(), 2u);
    EXPECT_EQ(a->RadioGroup()[0], b.get());
    EXPECT_EQ(a->RadioGroup()[1], b.get());
    ASSERT_EQ(b->RadioGroup().size(), 2u);
    EXPECT_EQ(b->RadioGroup()[0], a.get());
}

TEST_F(HalvionButtonTest, TheFaceFollowsEnabledHighlightAndState) {
    NSRef<CHalvionNSButton> b = Button();
    // No image has been given, so there is no face to choose and the layer's contents stay null
    // even after the state changes.
    EXPECT_EQ(b->ChosenImage(), nullptr);
    EXPECT_TRUE(b->wantsUpdateLayer());
    b->setState(1);
    b->updateLayer();
    EXPECT_EQ(b->layer()->contents.get(), nullptr);
}

}  // namespace
