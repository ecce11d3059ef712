// A skinned window read and worked from another thread through its accessible object, as an
// outside program reaches it: a small layout loaded into a real skinned dialog, its named
// controls in the order a handler's search finds them with their roles, states, values, tips
// and places, the combo box's items, clicks and choices by the default actions, and objects
// that outlive their controls and window.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <oleacc.h>

#include "controlprogram/skin/SkinHost.h"
#include "controlprogram/skin/controls/SkinButton.h"
#include "controlprogram/skin/controls/SkinComboBox.h"
#include "controlprogram/skin/controls/SkinDropList.h"
#include "controlprogram/skin/controls/SkinSlider.h"
#include "controlprogram/skin/controls/SkinTextBox.h"
#include "controlprogram/skin/markup/QvlController.h"
#include "controlprogram/skin/windows/SkinDialog.h"
#include "controlprogram/skin/tests/ControlFixture.h"

using namespace skin_controls_test;

namespace {

class FixtureHost final : public ISkinHost {
public:
    std::u16string MakeSkinPath(const std::u16string& name) override {
        return name.size() >= 2 && name[1] == u':' ? name : u"C:\\Skin\\" + name;
    }
    std::u16string TranslateText(const std::u16string& text) override { return text; }
};

// The window's handler: clicks recorded, and a mark and value of its own.
class ValueHandler : public RecordingHandler, public IxSkinWindowValue {
public:
    std::u16string GetWindowMark() override { return u"fixture"; }
    std::u16string GetWindowValue() override { return value; }
    bool SetWindowValue(const std::u16string& v) override {
        if (v != u"Second")
            return false;
        value = v;
        return true;
    }
    std::u16string value = u"First";
};

// Two buttons of one name (the first found is the window's own), a check box, and a panel
// holding a slider, a text box with its hint, a combo box of six items that shows four, a
// hidden label and an unnamed one.
const char* const kLayout =
    "<Window Name='SomethingElse'>"
    "<Button Name='Play' Left='10' Top='10' Width='60' Height='20' ToolTip='Plays a sound'/>"
    "<CheckBox Name='Loud' Left='80' Top='10' Width='60' Height='20' Text='Loud'/>"
    "<Canvas Name='Box' Left='0' Top='40' Width='300' Height='150'>"
    "<Slider Name='Level' Left='10' Top='0' Width='120' Height='16' Minimum='0' Maximum='100'"
    " Orientation='Horizontal' Image.Bar.Normal='bar.png' Image.Thumb.Normal='thumb.png'/>"
    "<TextBox Name='Entry' Left='10' Top='20' Width='120' Height='20' InputHintText='Type'/>"
    "<Button Name='Play' Left='140' Top='0' Width='60' Height='20'/>"
    "<ComboBox Name='Choice' Left='10' Top='50' Width='160' Height='24'"
    " Label.Left='4' Label.Top='0' Label.Width='130' Label.Height='24'"
    " Dropbutton.Left='140' Dropbutton.Top='2' Dropbutton.Width='20' Dropbutton.Height='20'"
    " Dropbutton.Image.Normal='drop.png' Item.Height='20' Droplist.Height='80'>"
    "<ComboBoxItem Name='ModeA' Content='Alpha'/><ComboBoxItem Name='ModeB' Content='Beta'/>"
    "<ComboBoxItem Content='Gamma'/><ComboBoxItem Content='Delta'/>"
    "<ComboBoxItem Content='Epsilon'/><ComboBoxItem Name='ModeZ' Content='Zeta'/>"
    "</ComboBox>"
    "<TextBlock Name='Note' Left='10' Top='80' Width='100' Height='16' Text='Hi'"
    " Visibility='Hidden'/>"
    "<TextBlock Left='10' Top='100' Width='100' Height='16' Text='unnamed'/>"
    "</Canvas>"
    "</Window>";

bool Same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

VARIANT Id(LONG id) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = id;
    return v;
}

std::u16string Take(BSTR s) {
    std::u16string out = s ? std::u16string(s, SysStringLen(s)) : u"(null)";
    SysFreeString(s);
    return out;
}

// What an outside program reads of one child (or the object itself).
struct Row {
    std::u16string name, value, description;
    LONG role = -1, state = -1;
    RECT place{0, 0, 0, 0};
    bool object = false;  // a child object of its own
};

Row Read(IAccessible* a, LONG id) {
    Row r;
    BSTR s = nullptr;
    a->get_accName(Id(id), &s);
    r.name = Take(s);
    s = nullptr;
    a->get_accValue(Id(id), &s);
    r.value = Take(s);
    s = nullptr;
    a->get_accDescription(Id(id), &s);
    r.description = Take(s);
    VARIANT v;
    if (a->get_accRole(Id(id), &v) == S_OK)
        r.role = v.lVal;
    if (a->get_accState(Id(id), &v) == S_OK)
        r.state = v.lVal;
    LONG x = 0, y = 0, cx = 0, cy = 0;
    if (a->accLocation(&x, &y, &cx, &cy, Id(id)) == S_OK)
        r.place = RECT{x, y, x + cx, y + cy};
    if (id != CHILDID_SELF) {
        IDispatch* d = nullptr;
        r.object = a->get_accChild(Id(id), &d) == S_OK && d;
        if (d)
            d->Release();
    }
    return r;
}

std::vector<Row> ReadAll(IAccessible* a) {
    std::vector<Row> rows{Read(a, CHILDID_SELF)};
    LONG n = 0;
    a->get_accChildCount(&n);
    for (LONG id = 1; id <= n; ++id)
        rows.push_back(Read(a, id));
    return rows;
}

IAccessible* ChildObject(IAccessible* a, LONG id) {
    IDispatch* d = nullptr;
    IAccessible* out = nullptr;
    if (a->get_accChild(Id(id), &d) == S_OK && d) {
        d->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&out));
        d->Release();
    }
    return out;
}

class SkinAccessibleTest : public SkinTest {
protected:
    void SetUp() override {
        SkinTest::SetUp();
        SetSkinHost(&host_);
        MakeImage("drop.png", 20, 20, 0xFF4060A0);
        MakeImage("bar.png", 120, 6, 0xFF404850);
        MakeImage("thumb.png", 8, 16, 0xFFE0E0E0);
        Put("Skin/DesignDictResource.qvl",
            "<ResourceDictionary.MergedDictionaries></ResourceDictionary.MergedDictionaries>");
        Put("Skin/Fixture.qvl", kLayout);
        auto dword = [&](DWORD v) {
            templ_.push_back(WORD(v));
            templ_.push_back(WORD(v >> 16));
        };
        dword(WS_POPUP);
        dword(0);
        for (WORD v : {0, 0, 0, 200, 120, 0, 0, 0})
            templ_.push_back(v);
        dialog_ = new CxSkinDialog;
        ASSERT_TRUE(
            dialog_->CreateIndirect(reinterpret_cast<LPCDLGTEMPLATE>(templ_.data()), nullptr));
        dialog_->SetSurfaceSize(300, 200);
        static_cast<IxSkinObject*>(dialog_)->Create();
        handler_ = new ValueHandler;
        dialog_->SetListener(handler_);
        controller_ = CQvlController::Create();
        ASSERT_TRUE(controller_->LoadInto(u"C:\\Skin\\Fixture.qvl", dialog_, nullptr));
        dialog_->SetWindowPos(nullptr, 40, 30, 300, 200, SWP_NOZORDER);
        dialog_->ShowWindow(SW_SHOW);
        Pump();
    }
    void TearDown() override {
        if (dialog_) {
            dialog_->DestroyWindow();
            delete dialog_;
        }
        if (controller_)
            controller_->Release();
        SetSkinHost(nullptr);
        SkinTest::TearDown();
    }
    void Put(const std::string& file, std::string text) {
        std::replace(text.begin(), text.end(), '\'', '"');
        Write(file, text);
    }
    void Pump() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (IsWindow(dialog_->m_hWnd) && dialog_->PreTranslateMessage(&msg))
                continue;
            DispatchMessageW(&msg);
        }
    }
    // Runs `read` on a thread of its own while this one, the window's, answers its calls; then
    // handles what the calls posted.
    void FromAnotherThread(const std::function<void()>& read) {
        OnAnotherThread(read);
        Pump();
    }
    // The window's client object, taken on the reading thread.
    IAccessible* Object() const {
        IAccessible* a = nullptr;
        if (FAILED(AccessibleObjectFromWindow(dialog_->m_hWnd, OBJID_CLIENT, IID_IAccessible,
                                              reinterpret_cast<void**>(&a))))
            return nullptr;
        return a;
    }
    template <class T>
    T* Control(const WCHAR* name) {
        return dynamic_cast<T*>(CBaseFind(static_cast<CLayerDialog*>(dialog_), name));
    }
    // The first control of the name, depth first, as a handler finds it.
    static CxSkinCtrl* CBaseFind(CLayerWnd* layer, std::u16string_view name) {
        for (int i = 0; i < layer->GetChildCount(); ++i) {
            auto* c = DYNAMIC_DOWNCAST(CxSkinCtrl, layer->GetChild(i));
            if (!c)
                continue;
            if (c->GetName() == name)
                return c;
            if (c->IsContainer())
                if (CxSkinCtrl* f = CBaseFind(c, name))
                    return f;
        }
        return nullptr;
    }
    RECT OnScreen(CxSkinCtrl* c) const {
        RECT r;
        c->GetRectInHost(&r);
        POINT o{0, 0};
        ::ClientToScreen(dialog_->m_hWnd, &o);
        OffsetRect(&r, o.x, o.y);
        return r;
    }

    FixtureHost host_;
    std::vector<WORD> templ_;
    CxSkinDialog* dialog_ = nullptr;
    ValueHandler* handler_ = nullptr;  // the dialog's
    CQvlController* controller_ = nullptr;
};

TEST_F(SkinAccessibleTest, AnotherThreadReadsTheWindowAndItsControls) {
    Control<IxSkinButton>(u"Loud")->SetCheck(1, 0);
    Control<CxSkinSlider>(u"Level")->SetPos(37.4f, 0);
    auto* entry = Control<CxSkinTextBox>(u"Entry");
    Control<CxSkinCtrl>(u"Level")->SetFocus();
    CxSkinCtrl* secondPlay = CBaseFind(Control<CxSkinCtrl>(u"Box"), u"Play");
    ASSERT_NE(secondPlay, nullptr);
    secondPlay->SetEnabled(0, 0);
    auto* combo = Control<CxSkinComboBox>(u"Choice");
    combo->SetCurSel(1, 0);
    combo->SetItemText(2, u"g");  // the value a handler gives an item it shows under a text
    std::vector<Row> rows, items, parts;
    FromAnotherThread([&] {
        IAccessible* a = Object();
        ASSERT_NE(a, nullptr);
        rows = ReadAll(a);
        for (auto [id, out] : {std::pair{7, &items}, std::pair{4, &parts}})
            if (IAccessible* child = ChildObject(a, id)) {
                *out = ReadAll(child);
                child->Release();
            }
        a->Release();
    });
    const LONG I = STATE_SYSTEM_INVISIBLE, U = STATE_SYSTEM_UNAVAILABLE;
    struct Want {
        const char16_t* name;
        LONG role;
        LONG state;
        const char16_t* value;
        const char16_t* description;
        CxSkinCtrl* control;
    };
    RECT window;
    dialog_->GetWindowRect(&window);
    const Want want[] = {
        {u"Fixture", ROLE_SYSTEM_DIALOG, 0, u"First", u"fixture", nullptr},
        {u"Play", ROLE_SYSTEM_PUSHBUTTON, 0, u"", u"Plays a sound", Control<CxSkinCtrl>(u"Play")},
        {u"Loud", ROLE_SYSTEM_CHECKBUTTON, STATE_SYSTEM_CHECKED, u"Loud", u"",
         Control<CxSkinCtrl>(u"Loud")},
        {u"Box", ROLE_SYSTEM_GROUPING, 0, u"", u"", Control<CxSkinCtrl>(u"Box")},
        {u"Level", ROLE_SYSTEM_SLIDER, STATE_SYSTEM_FOCUSED, u"37", u"",
         Control<CxSkinCtrl>(u"Level")},
        {u"Entry", ROLE_SYSTEM_TEXT, 0, u"Type", u"", entry},
        {u"Play", ROLE_SYSTEM_PUSHBUTTON, U, u"", u"", secondPlay},
        // The combo box's tip is its label, so that a label cut short is read whole.
        {u"Choice", ROLE_SYSTEM_COMBOBOX, STATE_SYSTEM_COLLAPSED, u"Beta", u"Beta", combo},
        {u"Note", ROLE_SYSTEM_STATICTEXT, I, u"Hi", u"", Control<CxSkinCtrl>(u"Note")},
    };
    ASSERT_EQ(rows.size(), std::size(want));
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const Want& w = want[i];
        SCOPED_TRACE(hx::test::Narrow(w.name) + " at " + std::to_string(i));
        EXPECT_EQ(r.name, w.name);
        EXPECT_EQ(r.role, w.role);
        EXPECT_EQ(r.state, w.state);
        EXPECT_EQ(r.value, w.value);
        EXPECT_EQ(r.description, w.description);
        const RECT place = w.control ? OnScreen(w.control) : window;
        EXPECT_TRUE(Same(r.place, place))
            << r.place.left << "," << r.place.top << " " << r.place.right << "," << r.place.bottom;
        EXPECT_EQ(r.object, w.role == ROLE_SYSTEM_COMBOBOX || w.role == ROLE_SYSTEM_SLIDER);
    }
    EXPECT_EQ(rows[1].place.left, window.left + 10);  // on the screen, not in the window

    // The combo box's own object: itself, then its items in list order, while the list is shut;
    // an item's value is the one it holds (none for the layout's).
    const char16_t* const names[] = {u"Alpha", u"Beta", u"Gamma", u"Delta", u"Epsilon", u"Zeta"};
    const char16_t* const values[] = {u"", u"", u"g", u"", u"", u""};
    const char16_t* const layoutNames[] = {u"ModeA", u"ModeB", u"", u"", u"", u"ModeZ"};
    ASSERT_EQ(items.size(), 8u);
    EXPECT_EQ(items[0].name, u"Choice");
    EXPECT_EQ(items[0].value, u"Beta");
    for (size_t i = 0; i < 6; ++i) {
        const Row& r = items[i + 1];
        EXPECT_EQ(r.name, names[i]);
        EXPECT_EQ(r.value, values[i]);
        EXPECT_EQ(r.description, layoutNames[i]);
        EXPECT_EQ(r.role, ROLE_SYSTEM_LISTITEM);
        EXPECT_EQ(r.state, STATE_SYSTEM_SELECTABLE | STATE_SYSTEM_OFFSCREEN |
                               (i == 1 ? STATE_SYSTEM_SELECTED : 0))
            << i;
        EXPECT_FALSE(r.object);
    }
    // Last, the drop button that opens the list.
    RECT button;
    combo->GetDropButton()->GetRectInHost(&button);
    POINT origin{0, 0};
    ::ClientToScreen(dialog_->m_hWnd, &origin);
    OffsetRect(&button, origin.x, origin.y);
    EXPECT_EQ(items[7].name, u"DropButton");
    EXPECT_EQ(items[7].role, ROLE_SYSTEM_PUSHBUTTON);
    EXPECT_TRUE(Same(items[7].place, button));

    // The slider's track and thumb at their places in it, on the screen.
    auto* level = Control<CxSkinSlider>(u"Level");
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].value, u"37");
    EXPECT_EQ(parts[1].name, u"Track");
    EXPECT_EQ(parts[2].name, u"Thumb");
    EXPECT_EQ(parts[2].role, ROLE_SYSTEM_INDICATOR);
    RECT thumb = level->GetThumbRect(), track = level->GetTrackRect();
    const RECT slider = OnScreen(level);
    OffsetRect(&thumb, slider.left, slider.top);
    OffsetRect(&track, slider.left, slider.top);
    EXPECT_TRUE(Same(parts[2].place, thumb));
    EXPECT_TRUE(Same(parts[1].place, track));
    EXPECT_GT(parts[1].place.right - parts[1].place.left, 100);  // the images' sizes
    EXPECT_EQ(parts[2].place.right - parts[2].place.left, 8);
}

// The default actions click as a user would: a button reports to the handler, the combo box
// opens, an item out of the list's sight is scrolled to and chosen; the window's value is
// taken or refused.
TEST_F(SkinAccessibleTest, DefaultActionsClickAndChoose) {
    IAccessible* a = nullptr;
    IAccessible* list = nullptr;
    HRESULT clicked = E_FAIL, opened = E_FAIL;
    FromAnotherThread([&] {
        a = Object();
        list = a ? ChildObject(a, 7) : nullptr;
        clicked = a ? a->accDoDefaultAction(Id(1)) : E_FAIL;
        opened = list ? list->accDoDefaultAction(Id(CHILDID_SELF)) : E_FAIL;
    });
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(clicked, S_OK);
    EXPECT_EQ(opened, S_OK);
    ASSERT_EQ(handler_->Count("click"), 1u);
    EXPECT_EQ(handler_->reports.back().name, u"Play");
    auto* combo = Control<CxSkinComboBox>(u"Choice");
    ASSERT_TRUE(combo->IsDropped());

    // Open: the rows in sight have their places in the list window, the rest none.
    // The list's own window is a list of the same rows.
    std::vector<Row> open, listRows;
    HRESULT chosen = E_FAIL;
    const HWND listHandle = combo->GetDropList()->m_hWnd;
    FromAnotherThread([&] {
        open = ReadAll(list);
        IAccessible* own = nullptr;
        if (AccessibleObjectFromWindow(listHandle, OBJID_CLIENT, IID_IAccessible,
                                       reinterpret_cast<void**>(&own)) == S_OK) {
            listRows = ReadAll(own);
            own->Release();
        }
        chosen = list->accDoDefaultAction(Id(6));  // "Zeta", below the four in sight
    });
    ASSERT_EQ(listRows.size(), 7u);
    EXPECT_EQ(listRows[0].role, ROLE_SYSTEM_LIST);
    for (size_t i = 1; i < listRows.size(); ++i) {
        EXPECT_EQ(listRows[i].name, open[i].name);
        EXPECT_EQ(listRows[i].state, open[i].state);
        EXPECT_TRUE(Same(listRows[i].place, open[i].place));
    }
    RECT listWindow;
    ::GetWindowRect(combo->GetDropList()->m_hWnd, &listWindow);
    ASSERT_EQ(open.size(), 8u);
    EXPECT_EQ(open[0].state, STATE_SYSTEM_EXPANDED);
    int inSight = 0;
    for (size_t i = 1; i < 7; ++i) {
        const bool shown = !(open[i].state & STATE_SYSTEM_OFFSCREEN);
        inSight += shown;
        RECT inside;
        if (shown)
            EXPECT_TRUE(IntersectRect(&inside, &open[i].place, &listWindow) &&
                        Same(inside, open[i].place))
                << i;
        else
            EXPECT_TRUE(IsRectEmpty(&open[i].place)) << i;
    }
    EXPECT_EQ(inSight, 4);
    EXPECT_EQ(chosen, S_OK);
    EXPECT_EQ(combo->GetCurSel(), 5);
    EXPECT_EQ(combo->GetLabelText(), u"Zeta");
    EXPECT_FALSE(combo->IsDropped());

    // A closed list chooses nothing; the window takes a value its handler takes.
    HRESULT closedChoice = S_OK, refused = S_OK, taken = E_FAIL;
    std::u16string value;
    FromAnotherThread([&] {
        closedChoice = list->accDoDefaultAction(Id(2));
        BSTR bad = SysAllocString(u"Nothing");
        BSTR good = SysAllocString(u"Second");
        refused = a->put_accValue(Id(CHILDID_SELF), bad);
        taken = a->put_accValue(Id(CHILDID_SELF), good);
        SysFreeString(bad);
        SysFreeString(good);
        BSTR s = nullptr;
        a->get_accValue(Id(CHILDID_SELF), &s);
        value = Take(s);
    });
    EXPECT_EQ(closedChoice, E_FAIL);
    EXPECT_EQ(combo->GetCurSel(), 5);
    EXPECT_EQ(refused, E_INVALIDARG);
    EXPECT_EQ(taken, S_OK);
    EXPECT_EQ(value, u"Second");

    // Objects that outlive their control, then their window, fail and touch nothing.
    auto* box = Control<CxSkinCtrl>(u"Box");
    box->RemoveChild(combo);
    delete combo;
    LONG count = -1;
    HRESULT goneControl = S_OK;
    FromAnotherThread([&] { goneControl = list->get_accChildCount(&count); });
    EXPECT_EQ(goneControl, E_FAIL);
    dialog_->DestroyWindow();
    delete dialog_;
    dialog_ = nullptr;
    HRESULT goneWindow = S_OK;
    FromAnotherThread([&] {
        BSTR s = nullptr;
        goneWindow = a->get_accName(Id(CHILDID_SELF), &s);
        list->Release();
        a->Release();
    });
    EXPECT_EQ(goneWindow, E_FAIL);
}

}  // namespace
