// Recording controls for the layout markup's tests: every setter call is recorded with its
// arguments, in order, so that the effect of a layout is an ordered list of calls. The controls
// that exist are recorded and then do their own work (so their state can be read too); for the
// classes still to come a stand-in on the control base (or skinned dialog, for a menu) reads
// the images as the controls do and raises the skin exception for one that cannot be read.
#pragma once

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <gdiplus.h>
#include <windows.h>

#include "controlprogram/skin/QvlControlTable.h"
#include "controlprogram/skin/SkinControlInterfaces.h"
#include "controlprogram/skin/SkinControlsException.h"
#include "controlprogram/skin/SkinCtrl.h"
#include "controlprogram/skin/SkinDialog.h"
#include "controlprogram/skin/SkinDraw.h"

namespace qvl_test {

inline std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s)
        out += c < 0x80 ? char(c) : '?';
    return out;
}
inline std::string Arg(int v) {
    return std::to_string(v);
}
inline std::string Arg(unsigned v) {
    return std::to_string(v);
}
inline std::string Arg(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}
inline std::string Arg(const std::u16string& s) {
    return Narrow(s);
}
inline std::string Arg(const WCHAR* s) {
    return s ? Narrow(s) : "(null)";
}
inline std::string Colour(Gdiplus::ARGB c) {
    char b[16];
    std::snprintf(b, sizeof b, "#%08X", unsigned(c));
    return b;
}
inline std::string Arg(const RECT& r) {
    return Arg(int(r.left)) + "," + Arg(int(r.top)) + "," + Arg(int(r.right)) + "," +
           Arg(int(r.bottom));
}
inline std::string Arg(POINT p) {
    return Arg(int(p.x)) + "," + Arg(int(p.y));
}
inline std::string Arg(const std::vector<int>& v) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) {
        if (i)
            s += ",";
        s += Arg(v[i]);
    }
    return s;
}

template <typename... A>
std::string Call(const char* name, const A&... args) {
    std::string s = name;
    s += "(";
    bool first = true;
    ((s += (first ? "" : ";") + Arg(args), first = false), ...);
    return s + ")";
}

// Reads the image as a control would; an unreadable one raises the skin exception.
inline void CheckImage(const char* setter, const std::u16string& path) {
    if (path.empty() || path == u"Null")
        return;
    std::unique_ptr<Gdiplus::Bitmap> bitmap(LoadImageFile(path.c_str()));
    if (!bitmap) {
        std::u16string message;
        for (const char* c = setter; *c; ++c)
            message += char16_t(*c);
        ThrowSkinException(u"%s: failed to load image (%s)!", message.c_str(), path.c_str());
    }
}

// A setter name that raises the skin exception as an unreadable image would, or "Create", which
// fails with bad_alloc (empty: none).
inline std::string& FailingSetter() {
    static std::string name;
    return name;
}

class Recorder {
public:
    virtual ~Recorder();
    const char* kind = "";
    std::vector<std::string> calls;
    void Rec(std::string call) {
        const std::string& failing = FailingSetter();
        if (!failing.empty() && call == failing)
            throw std::bad_alloc();  // a fault of another kind than a skin input
        if (!failing.empty() && call.compare(0, failing.size() + 1, failing + "(") == 0)
            ThrowSkinException(u"%s: failed to load image!", u"setter");
        calls.push_back(std::move(call));
    }
    // The calls that begin with the prefix.
    std::vector<std::string> Calls(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& c : calls) {
            if (c.compare(0, prefix.size(), prefix) == 0)
                out.push_back(c);
        }
        return out;
    }
};

// Every recorder alive, in creation order.
inline std::vector<Recorder*>& Recorders() {
    static std::vector<Recorder*> list;
    return list;
}
inline Recorder::~Recorder() {
    auto& list = Recorders();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}
inline void Register(Recorder* r, const char* kind) {
    r->kind = kind;
    Recorders().push_back(r);
}

// A control (the real class, or the control base for a class still to come) that records the
// common setters and its creation, then lets the control do its own.
template <typename Base, typename... Interfaces>
class RecordingCtrl : public Base, public Recorder, public Interfaces... {
public:
    explicit RecordingCtrl(const char* k) { Register(this, k); }
    int Create() override {
        Rec("Create");
        return Base::Create();
    }
    using Base::Create;
    void SetName(const WCHAR* v) override {
        Rec(Call("SetName", v));
        Base::SetName(v);
    }
    void SetLeft(int v) override {
        Rec(Call("SetLeft", v));
        Base::SetLeft(v);
    }
    void SetTop(int v) override {
        Rec(Call("SetTop", v));
        Base::SetTop(v);
    }
    void SetWidth(int v) override {
        Rec(Call("SetWidth", v));
        Base::SetWidth(v);
    }
    void SetHeight(int v) override {
        Rec(Call("SetHeight", v));
        Base::SetHeight(v);
    }
    void SetText(const WCHAR* v) override {
        Rec(Call("SetText", v));
        Base::SetText(v);
    }
    void SetBackground(Gdiplus::ARGB c) override {
        Rec("SetBackground(" + Colour(c) + ")");
        Base::SetBackground(c);
    }
    void SetForeground(Gdiplus::ARGB c) override {
        Rec("SetForeground(" + Colour(c) + ")");
        Base::SetForeground(c);
    }
    void SetFontSize(int v) override {
        Rec(Call("SetFontSize", v));
        Base::SetFontSize(v);
    }
    void SetFontStyle(int v) override {
        Rec(Call("SetFontStyle", v));
        Base::SetFontStyle(v);
    }
    void SetFontFamily(const WCHAR* v) override {
        Rec(Call("SetFontFamily", v));
        Base::SetFontFamily(v);
    }
    void SetTag(const WCHAR* v) override {
        Rec(Call("SetTag", v));
        Base::SetTag(v);
    }
    void SetToolTip(std::u16string v) override {
        Rec(Call("SetToolTip", v));
        Base::SetToolTip(std::move(v));
    }
    void SetTransparency(int v) override {
        Rec(Call("SetTransparency", v));
        Base::SetTransparency(v);
    }
    void SetHAlign(int v) override {
        Rec(Call("SetHAlign", v));
        Base::SetHAlign(v);
    }
    void SetVAlign(int v) override {
        Rec(Call("SetVAlign", v));
        Base::SetVAlign(v);
    }
    void SetScaleX(double v) override {
        Rec(Call("SetScaleX", v));
        Base::SetScaleX(v);
    }
    void SetScaleY(double v) override {
        Rec(Call("SetScaleY", v));
        Base::SetScaleY(v);
    }
    void SetCursor(const WCHAR* name, BOOL system) override {
        const int id = IS_INTRESOURCE(name) ? int(LOWORD(reinterpret_cast<ULONG_PTR>(name))) : -1;
        Rec(Call("SetCursor", id, int(system)));
        Base::SetCursor(name, system);
    }
    void SetFreeze(BOOL v) override {
        Rec(Call("SetFreeze", int(v)));
        Base::SetFreeze(v);
    }
    void SetRotateAngle(double v, BOOL redraw) override {
        Rec(Call("SetRotateAngle", v, int(redraw)));
        Base::SetRotateAngle(v, redraw);
    }
};

// Images are checked, then recorded by setter name and path.
#define QVL_REC_IMAGE(Setter)                   \
    void Setter(std::u16string path) override { \
        CheckImage(#Setter, path);              \
        Rec(Call(#Setter, path));               \
    }
#define QVL_REC_INT(Setter)       \
    void Setter(int v) override { \
        Rec(Call(#Setter, v));    \
    }
#define QVL_REC_BOOL(Setter)        \
    void Setter(BOOL v) override {  \
        Rec(Call(#Setter, int(v))); \
    }
#define QVL_REC_TEXT(Setter)               \
    void Setter(const WCHAR* v) override { \
        Rec(Call(#Setter, v));             \
    }
#define QVL_REC_COLOUR(Setter)                           \
    void Setter(Gdiplus::ARGB c) override {              \
        Rec(std::string(#Setter "(") + Colour(c) + ")"); \
    }

// The landed controls: recorded, then done by the control itself (which reads the images).
#define QVL_FWD_IMAGE(Setter)                   \
    void Setter(std::u16string path) override { \
        Base::Setter(path);                     \
        this->Rec(Call(#Setter, path));         \
    }

template <typename Base>
class RecButtonT : public RecordingCtrl<Base> {
public:
    explicit RecButtonT(const char* k) : RecordingCtrl<Base>(k) {}
    void SetPowerSkin(std::u16string p, std::u16string d, std::u16string o,
                      std::u16string x) override {
        Base::SetPowerSkin(p, d, o, x);
        this->Rec(Call("SetPowerSkin", p, d, o, x));
    }
    QVL_FWD_IMAGE(SetContentSkin)
    QVL_FWD_IMAGE(SetNormalSkin)
    QVL_FWD_IMAGE(SetOverSkin)
    QVL_FWD_IMAGE(SetDisableSkin)
    QVL_FWD_IMAGE(SetDownSkin)
    void SetCheckToolTip(std::u16string t) override {
        Base::SetCheckToolTip(t);
        this->Rec(Call("SetCheckToolTip", t));
    }
};

template <typename Base>
class RecCheckboxT : public RecButtonT<Base> {
public:
    explicit RecCheckboxT(const char* k) : RecButtonT<Base>(k) {}
    QVL_FWD_IMAGE(SetUncheckNormalSkin)
    QVL_FWD_IMAGE(SetUncheckOverSkin)
    QVL_FWD_IMAGE(SetCheckNormalSkin)
    QVL_FWD_IMAGE(SetCheckOverSkin)
};

class RecButton : public RecButtonT<CxSkinButton> {
public:
    RecButton() : RecButtonT("Button") {}
};

class RecCheckbox : public RecCheckboxT<CxSkinCheckbox> {
public:
    RecCheckbox() : RecCheckboxT("CheckBox") {}
};

class RecRadioButton : public RecCheckboxT<CxSkinRadioButton> {
public:
    RecRadioButton() : RecCheckboxT("RadioButton") {}
    void SetGroupName(std::u16string name) override {
        CxSkinRadioButton::SetGroupName(name);
        Rec(Call("SetGroupName", name));
    }
};

class RecRepeatButton : public RecButtonT<CxSkinRepeatButton> {
public:
    RecRepeatButton() : RecButtonT("RepeatButton") {}
};

class RecPanel : public RecordingCtrl<CxSkinPanel> {
public:
    RecPanel() : RecordingCtrl("Panel") {}
    int SetBackgroundImage(Gdiplus::Bitmap* bitmap) override {
        Rec(Call("SetBackgroundImage", int(bitmap ? bitmap->GetWidth() : 0),
                 int(bitmap ? bitmap->GetHeight() : 0)));
        return CxSkinPanel::SetBackgroundImage(bitmap);
    }
    void SetScrollRange(int r, int axis) override {
        Rec(Call("SetScrollRange", r, axis));
        CxSkinPanel::SetScrollRange(r, axis);
    }
    void SetScrollStep(int step, int axis) override {
        Rec(Call("SetScrollStep", step, axis));
        CxSkinPanel::SetScrollStep(step, axis);
    }
    void SetAnimateStyle(int style) override {
        Rec(Call("SetAnimateStyle", style));
        CxSkinPanel::SetAnimateStyle(style);
    }
};

class RecStatic : public RecordingCtrl<CxSkinStatic> {
public:
    RecStatic() : RecordingCtrl("Static") {}
    bool SetContentImage(std::u16string path) override {
        const bool ok = CxSkinStatic::SetContentImage(path);
        Rec(Call("SetContentImage", path));
        return ok;
    }
    bool SetTextFormatFlags(int flags) override {
        Rec(Call("SetTextFormatFlags", flags));
        return CxSkinStatic::SetTextFormatFlags(flags);
    }
    void SetBorderLine(std::u16string spec) override {
        Rec(Call("SetBorderLine", spec));
        CxSkinStatic::SetBorderLine(spec);
    }
    void SetBorderLineColor(Gdiplus::ARGB c) override {
        Rec("SetBorderLineColor(" + Colour(c) + ")");
        CxSkinStatic::SetBorderLineColor(c);
    }
};

class RecShape : public RecordingCtrl<CxSkinShape> {
public:
    RecShape() : RecordingCtrl("Shape") {}
    void SetType(int t) override {
        Rec(Call("SetType", t));
        CxSkinShape::SetType(t);
    }
    void SetFill(int f) override {
        Rec(Call("SetFill", f));
        CxSkinShape::SetFill(f);
    }
    void SetColor(Gdiplus::ARGB c) override {
        Rec("SetColor(" + Colour(c) + ")");
        CxSkinShape::SetColor(c);
    }
    void SetGradientStartPoint(double x, double y) override {
        Rec(Call("SetGradientStartPoint", x, y));
        CxSkinShape::SetGradientStartPoint(x, y);
    }
    void SetGradientEndPoint(double x, double y) override {
        Rec(Call("SetGradientEndPoint", x, y));
        CxSkinShape::SetGradientEndPoint(x, y);
    }
    int AddGradientStop(double offset, Gdiplus::ARGB c) override {
        Rec("AddGradientStop(" + Arg(offset) + ";" + Colour(c) + ")");
        return CxSkinShape::AddGradientStop(offset, c);
    }
};

class RecSlider : public RecordingCtrl<CxSkinSlider> {
public:
    RecSlider() : RecordingCtrl("Slider") {}
    void SetOrientation(int v) override {
        Rec(Call("SetOrientation", v));
        CxSkinSlider::SetOrientation(v);
    }
    void SetType(int v) override {
        Rec(Call("SetType", v));
        CxSkinSlider::SetType(v);
    }
    template <typename F>
    void Image(const char* name, const std::u16string& path, F set) {
        set(path);
        Rec(Call(name, path));
    }
    void SetBarImage(std::u16string p) override {
        Image("SetBarImage", p, [&](auto& v) { CxSkinSlider::SetBarImage(v); });
    }
    void SetBarColorImage(std::u16string p) override {
        Image("SetBarColorImage", p, [&](auto& v) { CxSkinSlider::SetBarColorImage(v); });
    }
    void SetBarDisableImage(std::u16string p) override {
        Image("SetBarDisableImage", p, [&](auto& v) { CxSkinSlider::SetBarDisableImage(v); });
    }
    void SetThumbImage(std::u16string p) override {
        Image("SetThumbImage", p, [&](auto& v) { CxSkinSlider::SetThumbImage(v); });
    }
    void SetMax(int v) override {
        Rec(Call("SetMax", v));
        CxSkinSlider::SetMax(v);
    }
    void SetMin(int v) override {
        Rec(Call("SetMin", v));
        CxSkinSlider::SetMin(v);
    }
    void SetStep(int v) override {
        Rec(Call("SetStep", v));
        CxSkinSlider::SetStep(v);
    }
    void SetTicks(std::vector<int> t) override {
        Rec(Call("SetTicks", t));
        CxSkinSlider::SetTicks(std::move(t));
    }
    void SetShowValueTip(int v) override {
        Rec(Call("SetShowValueTip", v));
        CxSkinSlider::SetShowValueTip(v);
    }
};

#undef QVL_FWD_IMAGE

class RecComboBox : public RecordingCtrl<CxSkinCtrl, IxSkinComboBox> {
public:
    RecComboBox() : RecordingCtrl("ComboBox") {}
    QVL_REC_IMAGE(SetBackgroundImage)
    QVL_REC_INT(SetLabelLeft)
    QVL_REC_INT(SetLabelTop)
    QVL_REC_INT(SetLabelWidth)
    QVL_REC_INT(SetLabelHeight)
    QVL_REC_INT(SetDropButtonLeft)
    QVL_REC_INT(SetDropButtonTop)
    QVL_REC_INT(SetDropButtonWidth)
    QVL_REC_INT(SetDropButtonHeight)
    QVL_REC_IMAGE(SetDropButtonNormalSkin)
    QVL_REC_IMAGE(SetDropButtonOverSkin)
    QVL_REC_IMAGE(SetDropButtonDownSkin)
    QVL_REC_IMAGE(SetDropButtonDisableSkin)
    void SetDropListMargin(const RECT& m) override { Rec(Call("SetDropListMargin", m)); }
    QVL_REC_INT(SetDropListWidth)
    QVL_REC_BOOL(SetDropListDynamicWidth)
    QVL_REC_INT(SetDropListHeight)
    QVL_REC_IMAGE(SetDropListBackgroundImage)
    QVL_REC_INT(SetDropListBottomHeight)
    QVL_REC_INT(SetItemHeight)
    void SetItemImage(std::u16string p, int state) override {
        CheckImage("SetItemImage", p);
        Rec(Call("SetItemImage", p, state));
    }
    void SetItemBackColor(Gdiplus::ARGB c, int state) override {
        Rec("SetItemBackColor(" + Colour(c) + ";" + Arg(state) + ")");
    }
    void SetItemTextColor(Gdiplus::ARGB c, int state) override {
        Rec("SetItemTextColor(" + Colour(c) + ";" + Arg(state) + ")");
    }
    void SetItemFontName(const WCHAR* n, int state) override {
        Rec(Call("SetItemFontName", n, state));
    }
    void SetItemFontBold(BOOL b, int state) override {
        Rec(Call("SetItemFontBold", int(b), state));
    }
    void SetItemFontHeight(int h, int state) override { Rec(Call("SetItemFontHeight", h, state)); }
    QVL_REC_IMAGE(SetScrollBackgroundImage)
    QVL_REC_IMAGE(SetScrollThumbImage)
    void SetScrollButtonImage(std::u16string p, int top, int state) override {
        CheckImage("SetScrollButtonImage", p);
        Rec(Call("SetScrollButtonImage", p, top, state));
    }
    int AddItem(const WCHAR* text) override {
        Rec(Call("AddItem", text));
        return int(items++);
    }
    void SetItemName(int index, const WCHAR* name) override {
        Rec(Call("SetItemName", index, name));
    }
    size_t items = 0;
};

class RecTextBox : public RecordingCtrl<CxSkinCtrl, IxSkinTextBox> {
public:
    RecTextBox() : RecordingCtrl("TextBox") {}
    QVL_REC_IMAGE(SetBackgroundImage)
    QVL_REC_BOOL(SetClearText)
    QVL_REC_BOOL(SetPassword)
    QVL_REC_BOOL(SetNumberOnly)
    QVL_REC_BOOL(SetNatural)
    QVL_REC_BOOL(SetReadOnly)
    QVL_REC_INT(SetMaxLength)
    QVL_REC_TEXT(SetHintText)
    QVL_REC_COLOUR(SetSelectedBackColor)
    QVL_REC_COLOUR(SetCaretColor)
};

class RecPanelVS : public RecordingCtrl<CxSkinCtrl, IPanelVirtualSpeaker> {
public:
    RecPanelVS() : RecordingCtrl("PanelVS") {}
    QVL_REC_IMAGE(SetBackgroundSkin)
    QVL_REC_IMAGE(SetBackgroundDisableSkin)
    void SetSpeakerSkin(int i, std::u16string p) override {
        CheckImage("SetSpeakerSkin", p);
        Rec(Call("SetSpeakerSkin", i, p));
    }
    void SetSpeakerDisableSkin(int i, std::u16string p) override {
        CheckImage("SetSpeakerDisableSkin", p);
        Rec(Call("SetSpeakerDisableSkin", i, p));
    }
    void SetSpeakerToolTip(int i, const WCHAR* t) override { Rec(Call("SetSpeakerToolTip", i, t)); }
};

class RecMenuItem : public CxSkinObject, public Recorder, public IQvlMenuItemTarget {
public:
    RecMenuItem() { Register(this, "SkinMenuItem"); }
    QVL_REC_TEXT(SetName)
    void SetFlags(UINT f) override { Rec(Call("SetFlags", unsigned(f))); }
    QVL_REC_TEXT(SetText)
    QVL_REC_INT(SetHeight)
    QVL_REC_INT(SetTitleWidth)
    QVL_REC_BOOL(SetSkipTitleDrawing)
    QVL_REC_BOOL(SetDrawTextContent)
    QVL_REC_INT(SetEffect)
    QVL_REC_IMAGE(SetIconImage)
    QVL_REC_IMAGE(SetCheckImage)
    QVL_REC_IMAGE(SetSubMenuImage)
    QVL_REC_IMAGE(SetSeparatorImage)
    void SetBackground(int s, Gdiplus::ARGB c) override {
        Rec("SetBackground(" + Arg(s) + ";" + Colour(c) + ")");
    }
    void SetBackgroundImage(int s, std::u16string p) override {
        CheckImage("SetBackgroundImage", p);
        Rec(Call("SetBackgroundImage", s, p));
    }
    void SetContentImage(int s, std::u16string p) override {
        CheckImage("SetContentImage", p);
        Rec(Call("SetContentImage", s, p));
    }
    void SetTextColor(int s, Gdiplus::ARGB c) override {
        Rec("SetTextColor(" + Arg(s) + ";" + Colour(c) + ")");
    }
    void SetFontName(int s, const WCHAR* n) override { Rec(Call("SetFontName", s, n)); }
    void SetFontBold(int s, BOOL b) override { Rec(Call("SetFontBold", s, int(b))); }
    void SetFontHeight(int s, int h) override { Rec(Call("SetFontHeight", s, h)); }
    QVL_REC_COLOUR(SetLightColor)
    void SetOwnerMenu(IxSkinObject* menu) override {
        owner = menu;
        Rec("SetOwnerMenu");
    }
    IxSkinObject* owner = nullptr;
};

class RecMenu : public CxSkinDialog, public Recorder, public IQvlMenuTarget {
public:
    RecMenu() { Register(this, "SkinMenu"); }
    ~RecMenu() override {
        for (IQvlMenuItemTarget* item : items)
            delete dynamic_cast<CxSkinObject*>(item);
    }
    std::u16string GetTypeName() override { return u"SkinMenu"; }
    int Create() override {
        Rec("Create");
        return 1;
    }
    using CxSkinDialog::Create;
    void SetTransparency(int percent, BOOL redraw) override {
        Rec(Call("SetTransparency", percent, int(redraw)));
    }
    QVL_REC_COLOUR(SetBackground)
    QVL_REC_IMAGE(SetBackgroundImage)
    void SetBackgroundMargin(const RECT& m) override { Rec(Call("SetBackgroundMargin", m)); }
    void SetItemMargin(const RECT& m) override { Rec(Call("SetItemMargin", m)); }
    QVL_REC_INT(SetMaxWidth)
    QVL_REC_BOOL(SetDynamicWidth)
    QVL_REC_INT(SetTrackingAlign)
    void SetTrackingOffset(POINT p) override { Rec(Call("SetTrackingOffset", p)); }
    QVL_REC_INT(SetBorderWidth)
    QVL_REC_COLOUR(SetBorderColor)
    void AddItem(IQvlMenuItemTarget* item) override {
        items.push_back(item);
        Rec("AddItem");
    }
    std::vector<IQvlMenuItemTarget*> items;
};

#undef QVL_REC_IMAGE
#undef QVL_REC_INT
#undef QVL_REC_BOOL
#undef QVL_REC_TEXT
#undef QVL_REC_COLOUR

// Fills every entry of the control table with the recording controls.
inline void InstallRecordingControls() {
    QvlControlTable& t = GetQvlControlTable();
    t.createButton = [] { return static_cast<CxSkinCtrl*>(new RecButton); };
    t.createCheckbox = [] { return static_cast<CxSkinCtrl*>(new RecCheckbox); };
    t.createRadioButton = [] { return static_cast<CxSkinCtrl*>(new RecRadioButton); };
    t.createRepeatButton = [] { return static_cast<CxSkinCtrl*>(new RecRepeatButton); };
    t.createPanel = [] { return static_cast<CxSkinCtrl*>(new RecPanel); };
    t.createComboBox = [] { return static_cast<CxSkinCtrl*>(new RecComboBox); };
    t.createStatic = [] { return static_cast<CxSkinCtrl*>(new RecStatic); };
    t.createShape = [] { return static_cast<CxSkinCtrl*>(new RecShape); };
    t.createSlider = [] { return static_cast<CxSkinCtrl*>(new RecSlider); };
    t.createTextBox = [] { return static_cast<CxSkinCtrl*>(new RecTextBox); };
    t.createPanelVirtualSpeaker = [] { return static_cast<CxSkinCtrl*>(new RecPanelVS); };
    t.createMenu = [] { return static_cast<CxSkinDialog*>(new RecMenu); };
    t.createMenuItem = [] { return static_cast<CxSkinObject*>(new RecMenuItem); };
}

inline void ClearControlTable() {
    ResetQvlControlTable();
}

}  // namespace qvl_test
