// The skinned control base: defaults, the transform and its bounding box, frozen and disabled
// controls, the sector shape, text measure, the font size check, cloning and the default font.
#include <gtest/gtest.h>

#include <winreg.h>

#include "controlprogram/skin/SkinControlsException.h"
#include "controlprogram/skin/tests/SkinFixture.h"

using namespace skin_test;

namespace {

// Checks the behaviour that skinned controls take from CxSkinCtrl, mostly with TestControl objects
// placed on an opened TestDialog. Setters are called and the results read back as rectangles,
// paths, cursors or text sizes. TestControl also counts its drawings and records its mouse events,
// which shows whether a call redrew the control and which control a press reached. Default values
// and text measuring need no dialog.
class SkinCtrlTest : public SkinTest {};

TEST_F(SkinCtrlTest, Defaults) {
    TestControl c;
    CxSkinCtrl& base = c;
    EXPECT_EQ(base.GetTypeName(), u"control");
    EXPECT_EQ(base.GetForeground(), 0xFFD3D3D3u);
    EXPECT_DOUBLE_EQ(base.GetFontSize(), 10.0);
    EXPECT_EQ(base.GetFontFamily(), CxSkinCtrl::DefaultFontName());
    EXPECT_EQ(base.GetHAlign(), 1);
    EXPECT_EQ(base.GetVAlign(), 1);
    EXPECT_EQ(base.GetFontStyle(), 0);
    EXPECT_DOUBLE_EQ(base.GetScaleXValue(), 1.0);
    EXPECT_DOUBLE_EQ(base.GetRotateAngle(), 0.0);
    EXPECT_EQ(base.GetTransparency(), 0);
    EXPECT_FALSE(base.IsFrozen());
    EXPECT_FALSE(base.IsContainer());
    EXPECT_FALSE(base.IsTransformed());
    EXPECT_EQ(base.GetCursorHandle(), CxSkinCtrl::ArrowCursor());
    EXPECT_EQ(base.GetSectorPath(), nullptr);
    EXPECT_TRUE(c.IsKindOf(RUNTIME_CLASS(CxSkinCtrl)));
    EXPECT_TRUE(c.IsKindOf(RUNTIME_CLASS(CLayerWnd)));
    // TestControl declares no runtime class of its own, so the MFC class information it reports is
    // that of its base.
    EXPECT_STREQ(c.GetRuntimeClass()->m_lpszClassName, "CxSkinCtrl");
    CxSkinCtrl plain;
    EXPECT_EQ(plain.GetBackgroundColour(), 0xFF000000u);
    // The colour value is opaque black, yet no background counts as set: the colour alone does not
    // switch it on.
    EXPECT_FALSE(plain.HasBackground());
}

TEST_F(SkinCtrlTest, TransformAndItsBoundingBox) {
    TestDialog dialog;
    dialog.Open(100, 100, 300, 200);
    TestControl* c = TestControl::Make(&dialog, 10, 10, 40, 20);
    // A negative angle is not taken as a transform, while the same angle with a positive sign is.
    c->SetRotateAngle(-30, 0);
    EXPECT_FALSE(c->IsTransformed());
    c->SetRotateAngle(0, 0);
    c->SetRotateAngle(30, 0);
    EXPECT_TRUE(c->IsTransformed());
    c->SetRotateAngle(0, 0);
    // With the angle back at 0 the bounding box must return to the nominal 10 to 50.
    c->UpdateTransform(0);
    RECT r;
    c->GetRect(&r);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.right, 50);

    // A change of 0.0005 is too small to be taken: the stored scale stays exactly 1 and the
    // control stays untransformed.
    c->SetScale(1.0005, 1.0005, 1);
    EXPECT_DOUBLE_EQ(c->GetScaleXValue(), 1.0);
    EXPECT_FALSE(c->IsTransformed());
    c->SetScale(2, 3, 1);
    EXPECT_DOUBLE_EQ(c->GetScaleXValue(), 2.0);
    EXPECT_DOUBLE_EQ(c->GetScaleYValue(), 3.0);
    // Around the origin (30, 20): 40 x 20 becomes 80 x 60.
    c->GetRect(&r);
    // Half the scaled size to each side of the origin: 30 - 40 = -10 and 20 - 30 = -10, then 70
    // and 50. The box may reach past the dialog's edge.
    EXPECT_EQ(r.left, -10);
    EXPECT_EQ(r.top, -10);
    EXPECT_EQ(r.right, 70);
    EXPECT_EQ(r.bottom, 50);
    c->GetDrawRect(&r);  // drawing keeps the nominal rectangle
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.bottom, 30);
}

TEST_F(SkinCtrlTest, FrozenAndDisabledControls) {
    TestDialog dialog;
    dialog.Open(100, 100, 300, 200);
    TestControl* below = TestControl::Make(&dialog, 10, 10, 100, 100);
    TestControl* above = TestControl::Make(&dialog, 10, 10, 100, 100);
    // A frozen control is transparent to the mouse: the press goes to the control beneath it,
    // which also takes focus and capture.
    above->SetFreeze(1);
    EXPECT_FALSE(above->HitTest(POINT{50, 50}));
    dialog.OnLButtonDown(0, POINT{50, 50});
    EXPECT_EQ(above->Kinds().size(), 0u);
    ASSERT_EQ(below->Kinds().size(), 1u);
    EXPECT_EQ(below->Kinds()[0], "down");
    EXPECT_EQ(dialog.GetFocusLayer(), below);
    EXPECT_EQ(dialog.GetCaptureLayer(), below);

    TestPanel* panel = new TestPanel;
    TestControl::Make(&dialog, 150, 10, 100, 100, panel);
    TestControl* child = TestControl::Make(panel, 10, 10, 30, 30);
    panel->SetEnabled(0, 0);
    const int draws = child->draws;
    // The child's own flag changes and it redraws even though its panel is already disabled.
    child->SetEnabled(0, 1);
    EXPECT_FALSE(child->GetEnabledFlag());
    EXPECT_GT(child->draws, draws);
    child->SetEnabled(0, 1);  // unchanged: nothing
    // One drawing for both calls together: the first made it, the repeated one added none.
    EXPECT_EQ(child->draws, draws + 1);
}

TEST_F(SkinCtrlTest, SectorShape) {
    TestDialog dialog;
    dialog.Open(100, 100, 300, 300);
    TestControl* c = TestControl::Make(&dialog, 0, 0, 100, 200);
    const struct {
        int angle;
        int points;
        Gdiplus::Rect bounds;
    } cases[] = {
        {30, 3, Gdiplus::Rect(-3, 0, 106, 200)},  // a triangle wider than the control
        {80, 5, Gdiplus::Rect(0, 0, 100, 200)},   // the pentagon, sides at y 80
    };
    // The bounds at 30 degrees agree with 200 * tan 15 = 53.6, cut to 53, on each side of the
    // middle x 50: from -3, 106 wide. At 80 degrees that reach would be 167, so the shape is cut
    // at the control's sides and gains two points.
    for (const auto& k : cases) {
        c->SetSectorAngle(k.angle, 1);
        ASSERT_NE(c->GetSectorPath(), nullptr) << k.angle;
        EXPECT_EQ(c->GetSectorPath()->GetPointCount(), k.points) << k.angle;
        Gdiplus::Rect b;
        c->GetSectorPath()->GetBounds(&b);
        EXPECT_EQ(b.X, k.bounds.X) << k.angle;
        EXPECT_EQ(b.Width, k.bounds.Width) << k.angle;
        EXPECT_EQ(b.Height, k.bounds.Height) << k.angle;
    }
    // Counted before both calls with 180, so neither the one that drops the path nor the repeated
    // one may draw, although both pass 1.
    const int draws = c->draws;
    c->SetSectorAngle(180, 1);
    EXPECT_EQ(c->GetSectorPath(), nullptr);
    c->SetSectorAngle(180, 1);
    EXPECT_EQ(c->draws, draws);
}

TEST_F(SkinCtrlTest, TextMeasureAndFontSize) {
    TestControl c;
    // Empty text measures 0 x 0, not the height of an empty line.
    SIZE s = c.MeasureText();
    EXPECT_EQ(s.cx, 0);
    EXPECT_EQ(s.cy, 0);
    c.SetText(u"Volume");
    s = c.MeasureText();
    EXPECT_GT(s.cx, 5);
    EXPECT_GT(s.cy, 0);

    // 200 is the largest size accepted. 201 throws before anything is stored, so the size is still
    // 200 afterwards.
    c.SetFontSize(200);
    std::u16string message;
    try {
        c.SetFontSize(201);
    } catch (CxSkinControlsException* e) {
        message = e->Message();
        e->Delete();
    }
    EXPECT_EQ(message, u"CxSkinCtrl::SetFontSize: font size is invalid (nFontSize=201)!");
    EXPECT_DOUBLE_EQ(c.GetFontSize(), 200.0);
    // EXPECT_THROW would catch the pointer without freeing the exception. The inner handler
    // deletes it and throws an int in its place.
    EXPECT_THROW(
        {
            try {
                c.SetFontSize(-1);
            } catch (CException* e) {
                e->Delete();
                throw 1;
            }
        },
        int);
}

// Records the order of the setters a clone receives.
class RecordingControl : public TestControl {
public:
    // Each override notes its name and passes the value on, so the clone ends up with real values
    // that the getters can return.
    void SetText(const WCHAR* t) override {
        calls.push_back("text");
        TestControl::SetText(t);
    }
    void SetForeground(Gdiplus::ARGB c) override {
        calls.push_back("foreground");
        TestControl::SetForeground(c);
    }
    void SetFontSize(int s) override {
        calls.push_back("size");
        TestControl::SetFontSize(s);
    }
    void SetFontFamily(const WCHAR* f) override {
        calls.push_back("family");
        TestControl::SetFontFamily(f);
    }
    void SetFontStyle(int s) override {
        calls.push_back("style");
        TestControl::SetFontStyle(s);
    }
    void SetHAlign(int v) override {
        calls.push_back("halign");
        TestControl::SetHAlign(v);
    }
    void SetVAlign(int v) override {
        calls.push_back("valign");
        TestControl::SetVAlign(v);
    }
    void SetWidth(int v) override {
        calls.push_back("width");
        TestControl::SetWidth(v);
    }
    void SetHeight(int v) override {
        calls.push_back("height");
        TestControl::SetHeight(v);
    }
    std::vector<std::string> calls;
};

TEST_F(SkinCtrlTest, CloneIntoCopiesTheStyleInOrder) {
    TestDialog dialog;
    dialog.Open(100, 100, 300, 200);
    TestControl* source = TestControl::Make(&dialog, 10, 20, 60, 30);
    source->SetText(u"Bass");
    source->SetForeground(0xFF112233);
    source->SetFontSize(13);
    source->SetFontFamily(u"Arial");
    source->SetFontStyle(1);
    source->SetHAlign(2);
    source->SetVAlign(0);
    auto* target = new RecordingControl;
    source->CloneInto(target);
    // A null target is accepted and does nothing.
    source->CloneInto(nullptr);
    const std::vector<std::string> order = {"text",   "foreground", "size",  "family", "style",
                                            "halign", "valign",     "width", "height"};
    // The whole list is compared, so a setter that is left out, called twice or moved fails the
    // test.
    EXPECT_EQ(target->calls, order);
    EXPECT_EQ(target->GetText(), u"Bass");
    EXPECT_EQ(target->GetFontFamily(), u"Arial");
    EXPECT_EQ(target->GetNominalWidth(), 60);
    // The overrides do not record the parent or the position, so these are checked by their
    // result: the clone sits where the source is, in the same dialog.
    EXPECT_EQ(target->GetParent(), &dialog);
    EXPECT_EQ(target->GetId(), 1);
    RECT r;
    target->GetRect(&r);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
}

TEST_F(SkinCtrlTest, DefaultFontFromTheSubstitutes) {
    // Without a substitute in the registry the name falls back to Tahoma, so the value must not
    // exist when the test starts.
    EXPECT_EQ(CxSkinCtrl::LoadDefaultFontName(), u"Tahoma");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                              u"Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char16_t value[] = u"Segoe UI";
    // sizeof counts the terminating zero as well: 9 characters of 2 bytes, 18 in all.
    ASSERT_EQ(RegSetValueExW(key, u"MS Shell Dlg 2", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(value), sizeof(value)),
              ERROR_SUCCESS);
    EXPECT_EQ(CxSkinCtrl::LoadDefaultFontName(), u"Segoe UI");
    // A value longer than the 100-byte buffer is not taken.
    std::u16string longName(70, u'x');
    // 71 characters with the terminator make 142 bytes, well over the buffer.
    ASSERT_EQ(RegSetValueExW(key, u"MS Shell Dlg 2", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(longName.c_str()),
                             DWORD((longName.size() + 1) * 2)),
              ERROR_SUCCESS);
    // The result is the fallback, neither a shortened name nor the Segoe UI read before, so each
    // call reads the registry afresh.
    EXPECT_EQ(CxSkinCtrl::LoadDefaultFontName(), u"Tahoma");
    RegCloseKey(key);
}

}  // namespace

namespace {

TEST_F(SkinCtrlTest, CursorsAndTheSavedBackground) {
    TestDialog dialog;
    dialog.Open(100, 100, 300, 200);
    TestControl* c = TestControl::Make(&dialog, 40, 30, 50, 20);
    const HCURSOR arrow = CxSkinCtrl::ArrowCursor();
    // Starts from a known cursor, so that the GetCursor checks below show what the control did.
    SetCursor(arrow);
    c->ShowCursor(1);  // the arrow itself: nothing
    c->SetCursor(IDC_HAND, 1);
    EXPECT_NE(c->GetCursorHandle(), arrow);
    c->ShowCursor(1);
    EXPECT_EQ(GetCursor(), c->GetCursorHandle());
    c->SetEnabled(0, 0);  // disabling gives the arrow back
    EXPECT_EQ(GetCursor(), arrow);
    // This resource number yields the same handle as ArrowCursor(), so the control counts as
    // having the plain arrow again.
    c->SetCursor(MAKEINTRESOURCEW(0x7F00), 1);
    EXPECT_EQ(c->GetCursorHandle(), arrow);

    // The background under the control, copied from the surface.
    dialog.Invalidate(1);
    ASSERT_EQ(c->SaveBackground(dialog.GetMemDC()), 1);
    CDC* saved = c->GetBackgroundBuffer().GetDC();
    ASSERT_NE(saved, nullptr);
    // (5, 5) is counted from the control's corner, so it is (45, 35) on the dialog, and the
    // expected colour is the dialog's own.
    EXPECT_EQ(GetPixel(saved->m_hDC, 5, 5), RGB(0x30, 0x60, 0xC0));
}

}  // namespace
