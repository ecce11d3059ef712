// The skin object: how a control finds its handler up the tree, the owner of that handler, the
// type names, the parent links and the release of the bound handler.
#include <gtest/gtest.h>

#include "controlprogram/skin/tests/SkinFixture.h"

using namespace skin_test;

namespace {

class SkinObjectTest : public SkinTest {
protected:
    void SetUp() override {
        SkinTest::SetUp();
        dialog.Open(100, 100, 300, 200);
    }
    void TearDown() override {
        dialog.Close();
        SkinTest::TearDown();
    }
    TestHandler* Bind(CxSkinObject* object) {
        auto* h = new TestHandler(&releases);
        object->SetListener(h);
        return h;
    }

    TestDialog dialog;
    int releases = 0;
};

TEST_F(SkinObjectTest, FindListenerUpTheTree) {
    // No handler anywhere: null, and a click raises nothing and does not fail.
    TestControl* lonely = TestControl::Make(&dialog, 0, 0, 20, 20);
    EXPECT_EQ(lonely->FindListener(), nullptr);
    EXPECT_EQ(lonely->FindListenerOwner(), nullptr);
    dialog.OnLButtonDown(0, POINT{5, 5});
    dialog.CLayerWnd::OnLButtonUp(0, POINT{5, 5});

    TestHandler* forDialog = Bind(&dialog);
    auto* withHandler = new TestPanel;
    TestControl::Make(&dialog, 50, 0, 200, 150, withHandler);
    TestHandler* forPanel = Bind(withHandler);
    auto* passThrough = new TestPanel;
    TestControl::Make(withHandler, 10, 10, 100, 100, passThrough);
    TestControl* inPanel = TestControl::Make(withHandler, 120, 10, 20, 20);
    TestControl* deep = TestControl::Make(passThrough, 5, 5, 20, 20);
    TestControl* inDialog = TestControl::Make(&dialog, 0, 160, 20, 20);

    const struct {
        TestControl* control;
        IHandler* handler;
        CLayerWnd* owner;
    } cases[] = {
        {inPanel, forPanel, withHandler},
        {deep, forPanel, withHandler},  // a panel without a handler passes the walk on
        {inDialog, forDialog, &dialog},
        {lonely, forDialog, &dialog},  // found now, but the control took none when created
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.control->FindListener(), c.handler);
        EXPECT_EQ(c.control->FindListenerOwner(), c.owner);
    }
    EXPECT_EQ(inPanel->listener, static_cast<IxSkinButtonListener*>(forPanel));
    EXPECT_EQ(inDialog->listener, static_cast<IxSkinButtonListener*>(forDialog));
    EXPECT_EQ(lonely->listener, nullptr);

    inPanel->SetName(u"Mute");
    dialog.OnLButtonDown(0, POINT{50 + 125, 15});
    dialog.CLayerWnd::OnLButtonUp(0, POINT{50 + 125, 15});
    ASSERT_EQ(forPanel->clicks.size(), 1u);
    EXPECT_EQ(forPanel->clicks[0], u"Mute");
    EXPECT_TRUE(forDialog->clicks.empty());
}

TEST_F(SkinObjectTest, AControlNestedInAControlFindsTheEnclosingHandler) {
    TestHandler* handler = Bind(&dialog);
    TestControl* button = TestControl::Make(&dialog, 10, 10, 100, 50);
    TestControl* inner = TestControl::Make(button, 5, 5, 20, 20);
    EXPECT_EQ(inner->GetParent(), button);
    EXPECT_EQ(inner->FindListener(), handler);
    EXPECT_EQ(inner->FindListenerOwner(), &dialog);
    // A layer that is neither a control nor a dialog root ends the walk.
    CLayerWnd plain;
    plain.Create(RECT{0, 0, 50, 50}, &dialog, 3);
    TestControl* under = new TestControl;
    under->SetLeft(0);
    under->SetWidth(10);
    under->SetHeight(10);
    under->Create(RECT{0, 0, 10, 10}, &plain, 1);
    EXPECT_EQ(under->FindListener(), nullptr);
    plain.RemoveChild(under);
    delete under;
    dialog.RemoveChild(&plain);
}

TEST_F(SkinObjectTest, AHandlerBoundLaterDoesNotReachExistingControls) {
    auto* panel = new TestPanel;
    TestControl::Make(&dialog, 0, 0, 200, 150, panel);
    TestControl* c = TestControl::Make(panel, 10, 10, 20, 20);
    TestHandler* late = Bind(panel);
    EXPECT_EQ(c->listener, nullptr);
    EXPECT_EQ(c->FindListener(), late);
    dialog.OnLButtonDown(0, POINT{15, 15});
    dialog.CLayerWnd::OnLButtonUp(0, POINT{15, 15});
    EXPECT_TRUE(late->clicks.empty());
}

TEST_F(SkinObjectTest, TypeNamesParentsAndRelease) {
    CxSkinObject base;
    EXPECT_EQ(base.GetTypeName(), u"");
    EXPECT_EQ(base.Create(), 0);
    EXPECT_EQ(dialog.GetTypeName(), u"Dialog");

    TestControl* c = TestControl::Make(&dialog, 10, 10, 20, 20);
    EXPECT_EQ(c->GetTypeName(), u"control");
    EXPECT_EQ(c->GetParent(), &dialog);
    c->SetParent(nullptr);  // ignored
    c->SetCtrlID(9);
    RECT r;
    c->GetRect(&r);
    EXPECT_EQ(r.left, 10);

    // The bound handler is released exactly once, when its element goes.
    {
        TestControl owner;
        Bind(&owner);
        Bind(&owner);  // the first one is released on rebinding
        EXPECT_EQ(releases, 1);
    }
    EXPECT_EQ(releases, 2);
}

}  // namespace
