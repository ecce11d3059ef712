// Check boxes and radio buttons: the state turns before the click is reported, a checked radio
// button ignores clicks unless repeat clicks are on, the group is every member under the
// handler's container, panels searched in place.
#include <gtest/gtest.h>

#include "controlprogram/skin/controls/SkinPanel.h"
#include "controlprogram/skin/controls/SkinRadioButton.h"
#include "controlprogram/skin/tests/ControlFixture.h"

using namespace skin_controls_test;

namespace {

class SkinCheckRadioTest : public ControlTest {};

TEST_F(SkinCheckRadioTest, CheckBoxTurnsBeforeTheReport) {
    Open(300, 120);
    auto* box = Build<CxSkinCheckbox>(&dialog, 10, 10, 60, 30, u"Loud");
    int seen = -1;
    handler->onClick = [&](const WCHAR*) { seen = static_cast<IxSkinButton*>(box)->GetCheck(); };
    Click(20, 20);
    EXPECT_EQ(seen, 1);
    Click(20, 20);
    EXPECT_EQ(seen, 0);
    // Released outside: no change, no report.
    Move(20, 20);
    Press(true);
    Move(200, 100);
    Press(false);
    EXPECT_EQ(handler->Count("click"), 2u);
    EXPECT_EQ(static_cast<IxSkinButton*>(box)->GetCheck(), 0);
}

TEST_F(SkinCheckRadioTest, CheckedRadioAndRepeatClick) {
    Open(300, 120);
    auto* a = Build<CxSkinRadioButton>(&dialog, 10, 10, 60, 30, u"A");
    auto* b = Build<CxSkinRadioButton>(&dialog, 100, 10, 60, 30, u"B");
    a->SetGroupName(u"G");
    b->SetGroupName(u"G");
    Click(20, 20);
    EXPECT_EQ(a->GetPower(), 1);
    EXPECT_EQ(handler->Count("click"), 1u);
    Click(20, 20);
    EXPECT_EQ(handler->Count("click"), 1u);
    a->SetRepeatClick(1);
    Click(20, 20);
    EXPECT_EQ(handler->Count("click"), 2u);
    EXPECT_EQ(a->GetPower(), 1);
    EXPECT_EQ(b->GetPower(), 0);
    Click(110, 20);
    EXPECT_EQ(a->GetPower(), 0);
    EXPECT_EQ(b->GetPower(), 1);

    // Without checking itself: the click is still reported.
    a->SetCheckOnClick(0);
    Click(20, 20);
    EXPECT_EQ(handler->Count("click"), 4u);
    EXPECT_EQ(a->GetPower(), 0);
    EXPECT_EQ(b->GetPower(), 1);
}

TEST_F(SkinCheckRadioTest, GroupSpansNestedPanels) {
    Open(400, 300);
    auto* container = Build<CxSkinPanel>(&dialog, 0, 0, 200, 300, u"Container");
    auto* sibling = Build<CxSkinPanel>(&dialog, 200, 0, 200, 300, u"Sibling");
    // The container carries its own handler; the sibling's controls report to the dialog's.
    auto* own = new RecordingHandler;
    container->SetListener(own);
    std::vector<CxSkinRadioButton*> members;
    for (int i = 0; i < 3; ++i)
        members.push_back(Build<CxSkinRadioButton>(container, 10, 10 + 40 * i, 60, 30,
                                                   i == 0 ? u"One" : u"Other"));
    auto* nested = Build<CxSkinPanel>(container, 10, 150, 150, 100, u"Nested");
    nested->SetListener(new RecordingHandler);
    members.push_back(Build<CxSkinRadioButton>(nested, 10, 10, 60, 30, u"One"));
    auto* outside = Build<CxSkinRadioButton>(sibling, 10, 10, 60, 30, u"One");
    for (auto* m : members)
        m->SetGroupName(u"A");
    outside->SetGroupName(u"A");
    static_cast<IxSkinButton*>(members[1])->SetCheck(1, 0);

    members[0]->CheckInGroup(1);
    // Matched by name: both "One" buttons are checked, the "Other" ones cleared.
    EXPECT_EQ(members[0]->GetPower(), 1);
    EXPECT_EQ(members[1]->GetPower(), 0);
    EXPECT_EQ(members[2]->GetPower(), 0);
    EXPECT_EQ(members[3]->GetPower(), 1);
    EXPECT_EQ(outside->GetPower(), 0);
    // The nested member's group is its own panel's (it has a handler).
    static_cast<IxSkinButton*>(members[0])->SetCheck(0, 0);
    members[3]->CheckInGroup(1);
    EXPECT_EQ(members[0]->GetPower(), 0);
}

TEST_F(SkinCheckRadioTest, NoHandlerAnywhereDoesNothing) {
    dialog.Open(100, 100, 200, 100);
    auto* a = Build<CxSkinRadioButton>(&dialog, 10, 10, 60, 30, u"A");
    a->CheckInGroup(1);
    EXPECT_EQ(a->GetPower(), 0);
}

}  // namespace
