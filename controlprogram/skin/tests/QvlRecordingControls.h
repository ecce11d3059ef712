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

#include "controlprogram/skin/markup/QvlControlTable.h"
#include "controlprogram/skin/controls/SkinControlInterfaces.h"
#include "controlprogram/skin/SkinControlsException.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/windows/SkinDialog.h"
#include "controlprogram/skin/drawing/SkinDraw.h"
#include "controlprogram/skin/controls/SkinMenu.h"
#include "controlprogram/skin/controls/SkinMenuItem.h"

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
// "%g" keeps six significant digits and drops trailing zeros, so 1.0 is recorded as "1", 0.5 as
// "0.5" and 0.1234567 as "0.123457". An expected call has to be written in that form.
inline std::string Arg(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}
inline std::string Arg(const std::u16string& s) {
    return Narrow(s);
}
// Null is kept apart from empty: SetText with null records "SetText((null))", with an empty text
// "SetText()". The test comes first because building a string from a null pointer is undefined.
inline std::string Arg(const WCHAR* s) {
    return s ? Narrow(s) : "(null)";
}
// Has a name of its own because an ARGB is just an unsigned integer type, which an overload of Arg
// could not tell from a number. Eight hex digits are padded with zeros, so 0x00112233 gives
// "#00112233". Calls with a colour are therefore put together by hand instead of through Call.
inline std::string Colour(Gdiplus::ARGB c) {
    char b[16];
    std::snprintf(b, sizeof b, "#%08X", unsigned(c));
    return b;
}
// The parts of one argument are joined by commas, while Call puts semicolons between arguments.
// The casts select the int overload, since a long would fit int, unsigned and double equally well.
inline std::string Arg(const RECT& r) {
    return Arg(int(r.left)) + "," + Arg(int(r.top)) + "," + Arg(int(r.right)) + "," +
           Arg(int(r.bottom));
}
inline std::string Arg(POINT p) {
    return Arg(int(p.x)) + "," + Arg(int(p.y));
}
// An empty list gives an empty text; {0, 5, 10} gives "0,5,10", which reads as one argument inside
// a call.
inline std::string Arg(const std::vector<int>& v) {
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) {
        if (i)
            s += ",";
        s += Arg(v[i]);
    }
    return s;
}

// Builds the text that tests compare: Call("SetItemImage", 2, u"a.png") gives
// "SetItemImage(2;a.png)", and no arguments give "Name()". The fold adds the arguments from left
// to right, and first suppresses the separator before the first one. An Arg overload for a
// built-in or std type must be declared above this template, because name lookup at the point of
// use does not search this namespace for such types.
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
    // An empty path and the exact, case-sensitive text "Null" both mean that there is no image, so
    // they pass without a file being read. The setter still records the path afterwards.
    if (path.empty() || path == u"Null")
        return;
    // The bitmap is loaded only to find out whether it can be read; the unique_ptr frees it on
    // return.
    std::unique_ptr<Gdiplus::Bitmap> bitmap(LoadImageFile(path.c_str()));
    if (!bitmap) {
        std::u16string message;
        // The setter name arrives as a narrow literal while the exception is formatted from UTF-16
        // text, so it is widened one character at a time. That is right for plain ASCII names
        // only.
        for (const char* c = setter; *c; ++c)
            message += char16_t(*c);
        ThrowSkinException(u"%s: failed to load image (%s)!", message.c_str(), path.c_str());
    }
}

// A setter name that raises the skin exception as an unreadable image would, or "Create", which
// fails with bad_alloc (empty: none).
inline std::string& FailingSetter() {
    // One static shared by all recorders, returned by reference so that a test assigns to it. The
    // name stays in force until it is emptied again, also for controls created later.
    static std::string name;
    return name;
}

// Registration is not done by this class: a derived class calls Register in its constructor,
// otherwise it records its calls but does not appear in Recorders(). The list of calls belongs to
// one object, so it gives no order between calls made on different controls.
class Recorder {
public:
    virtual ~Recorder();
    // Not owned. The classes below pass string literals, which outlive the recorder.
    const char* kind = "";
    std::vector<std::string> calls;
    // Injects the failure before storing, so a call that fails here is absent from the list. What
    // the control has done by then depends on the caller: setters that record first have not
    // reached the control yet, while those that forward first have already changed it.
    void Rec(std::string call) {
        const std::string& failing = FailingSetter();
        // An exact match is possible only for calls recorded without parentheses, which are
        // "Create", "AddItem" and "SetOwnerMenu". Each of these fails with bad_alloc when it is
        // the name set.
        if (!failing.empty() && call == failing)
            throw std::bad_alloc();  // a fault of another kind than a skin input
        // The opening parenthesis is part of the comparison so that a name does not match a longer
        // one. With "SetText" set, "SetText(" is compared with the first eight characters, which
        // match for "SetText(abc)" but not for "SetTextFormatFlags(1)".
        if (!failing.empty() && call.compare(0, failing.size() + 1, failing + "(") == 0)
            ThrowSkinException(u"%s: failed to load image!", u"setter");
        // The text is taken by value and moved into the list, so the entry does not depend on the
        // caller's string.
        calls.push_back(std::move(call));
    }
    // The calls that begin with the prefix.
    std::vector<std::string> Calls(const std::string& prefix) const {
        // Returns copies in the order recorded. A bare name also selects longer names, so
        // "SetItem" finds "SetItemImage(..." too; add the parenthesis, as in "SetLeft(", to get
        // one setter only. An empty prefix selects everything.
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
    // Removes the object from the list when it dies, keeping the others in creation order. The
    // list holds plain pointers, so one left behind would dangle. For an object that was not
    // registered this erases nothing.
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}
// To be called once for each object, from its constructor; that call fixes its place in
// Recorders().
inline void Register(Recorder* r, const char* kind) {
    r->kind = kind;
    Recorders().push_back(r);
}

// A control (the real class, or the control base for a class still to come) that records the
// common setters and its creation, then lets the control do its own.
template <typename Base, typename... Interfaces>
class RecordingCtrl : public Base, public Recorder, public Interfaces... {
public:
    // Base is constructed before the Recorder part, so virtual setters called from the control's
    // own constructor run the control's version and are not recorded. The list starts empty for
    // each new object.
    explicit RecordingCtrl(const char* k) { Register(this, k); }
    int Create() override {
        // Recorded before the control is created, so that a "Create" failure set in FailingSetter
        // leaves Base::Create uncalled. The name has no parentheses, which is what makes Rec raise
        // bad_alloc for it.
        Rec("Create");
        return Base::Create();
    }
    using Base::Create;
    // This and the other common setters record first and forward second, so a call stays in the
    // list even when the control then throws. The qualified Base:: call is needed, since an
    // unqualified one would come back to this override without end. If a control calls one of
    // these setters on itself, that inner call is recorded as well, after the outer one.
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
    void SetDisabledForeground(Gdiplus::ARGB c) override {
        Rec("SetDisabledForeground(" + Colour(c) + ")");
        Base::SetDisabledForeground(c);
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
        // Must come before the move below, which may leave v empty.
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
        // A cursor name may be a resource number packed into the pointer, which must not be read
        // as text. Such a number is recorded as it is: number 101 with system FALSE gives
        // "SetCursor(101;0)". A real string name is recorded as -1, so the text itself is not
        // kept, and null counts as number 0.
        const int id = IS_INTRESOURCE(name) ? int(LOWORD(reinterpret_cast<ULONG_PTR>(name))) : -1;
        Rec(Call("SetCursor", id, int(system)));
        Base::SetCursor(name, system);
    }
    void SetFreeze(BOOL v) override {
        Rec(Call("SetFreeze", int(v)));
        Base::SetFreeze(v);
    }
    void SetRotateAngle(double v, BOOL redraw) override {
        // Angle and redraw flag become two arguments, so 45.0 with TRUE is recorded as
        // "SetRotateAngle(45;1)".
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
        B::Setter(path);                        \
        this->Rec(Call(#Setter, path));         \
    }

// The control works first and the call is recorded after it, so a setter that throws leaves no
// entry, unlike the common setters in RecordingCtrl. The class using the macro must define B as
// the control class. this-> is needed where that class is a template, because Rec then lives in a
// base that depends on the parameter.
#define QVL_FWD_INT(Setter)          \
    void Setter(int v) override {    \
        B::Setter(v);                \
        this->Rec(Call(#Setter, v)); \
    }
#define QVL_FWD_BOOL(Setter)              \
    void Setter(BOOL v) override {        \
        B::Setter(v);                     \
        this->Rec(Call(#Setter, int(v))); \
    }

// Adds the skin setters shared by the button kinds, with the real control class as parameter. The
// common setters come from RecordingCtrl and still record before they forward.
template <typename Base>
class RecButtonT : public RecordingCtrl<Base> {
public:
    using B = Base;
    explicit RecButtonT(const char* k) : RecordingCtrl<Base>(k) {}
    void SetPowerSkin(std::u16string p, std::u16string d, std::u16string o,
                      std::u16string x) override {
        // The four paths are passed by value, so the control gets copies and the text recorded
        // below is unchanged by it. An empty path leaves its place empty: only the first one given
        // as "a.png" is recorded as "SetPowerSkin(a.png;;;)".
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

// Builds on RecButtonT, so these controls record the button skins as well as the four below. B has
// to be defined again, because a name from a base that depends on the template parameter is not
// found without qualification. It names the control itself, so the macros forward straight to it.
template <typename Base>
class RecCheckboxT : public RecButtonT<Base> {
public:
    using B = Base;
    explicit RecCheckboxT(const char* k) : RecButtonT<Base>(k) {}
    QVL_FWD_IMAGE(SetUncheckNormalSkin)
    QVL_FWD_IMAGE(SetUncheckOverSkin)
    QVL_FWD_IMAGE(SetCheckNormalSkin)
    QVL_FWD_IMAGE(SetCheckOverSkin)
};

// The concrete classes only fix the control type and the kind text. Their default constructors are
// what the control table's factories use.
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

// The panel's own setters record first and forward second, as the common ones do, so an entry does
// not prove that the panel accepted the value.
class RecPanel : public RecordingCtrl<CxSkinPanel> {
public:
    RecPanel() : RecordingCtrl("Panel") {}
    int SetBackgroundImage(Gdiplus::Bitmap* bitmap) override {
        // No path is available here, so the bitmap is identified by its size: 200 by 100 pixels
        // gives "SetBackgroundImage(200;100)" and null gives "SetBackgroundImage(0;0)". The size
        // is read before the pointer is handed on, so the entry does not depend on what the panel
        // does with the bitmap.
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
        // Forwarded first so that an exception leaves no entry. A false result is still recorded
        // and is passed back, so the entry alone does not show that the image was accepted.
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

// Each setter here records before it forwards, so the list shows the order in which type, fill,
// colour and gradient were asked for.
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
        // Put together by hand because Call would have no colour form for the second argument.
        // Offset 0.5 with opaque black gives "AddGradientStop(0.5;#FF000000)".
        Rec("AddGradientStop(" + Arg(offset) + ";" + Colour(c) + ")");
        return CxSkinShape::AddGradientStop(offset, c);
    }
};

// Two orders are used in this class: numbers are recorded before the slider gets them, images only
// after the slider has taken them.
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
    // Runs the slider's own setter and then records under the given name, so an image that raises
    // an exception leaves no entry. The name is passed as text and has to match the setter, since
    // FailingSetter is compared with it.
    template <typename F>
    void Image(const char* name, const std::u16string& path, F set) {
        set(path);
        Rec(Call(name, path));
    }
    void SetBarImage(std::u16string p) override {
        // The call in the lambda must name CxSkinSlider; a plain SetBarImage would be the virtual
        // override again and recurse.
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
        // Recorded before the vector is moved away. The ticks form a single argument, so {0, 50,
        // 100} gives "SetTicks(0,50,100)", with commas and not semicolons.
        Rec(Call("SetTicks", t));
        CxSkinSlider::SetTicks(std::move(t));
    }
    void SetShowValueTip(int v) override {
        Rec(Call("SetShowValueTip", v));
        CxSkinSlider::SetShowValueTip(v);
    }
};

// Does for setters of other shapes what the QVL_FWD macros do for those with one argument. The
// call text is an argument, so it is complete before set runs, but it is stored only after set has
// returned. If set throws, nothing is recorded; a failure injected by Rec comes after the control
// has changed.
template <typename F>
void Forward(Recorder* r, std::string call, F&& set) {
    set();
    r->Rec(std::move(call));
}

// Apart from the common setters, everything here reaches the real combo box first and is recorded
// second. Its state can therefore be read back and compared with the list.
class RecComboBox : public RecordingCtrl<CxSkinComboBox> {
public:
    using B = CxSkinComboBox;
    RecComboBox() : RecordingCtrl("ComboBox") {}
    QVL_FWD_IMAGE(SetLabelBkImage)
    QVL_FWD_INT(SetLabelLeft)
    QVL_FWD_INT(SetLabelTop)
    QVL_FWD_INT(SetLabelWidth)
    QVL_FWD_INT(SetLabelHeight)
    QVL_FWD_INT(SetDropButtonLeft)
    QVL_FWD_INT(SetDropButtonTop)
    QVL_FWD_INT(SetDropButtonWidth)
    QVL_FWD_INT(SetDropButtonHeight)
    QVL_FWD_IMAGE(SetDropButtonNormalImage)
    QVL_FWD_IMAGE(SetDropButtonMouseOverImage)
    QVL_FWD_IMAGE(SetDropButtonSelectedImage)
    QVL_FWD_IMAGE(SetDropButtonDisableImage)
    void SetDropListMargins(int l, int t, int r, int b) override {
        Forward(this, Call("SetDropListMargins", l, t, r, b),
                [&] { B::SetDropListMargins(l, t, r, b); });
    }
    QVL_FWD_INT(SetDropListWidth)
    QVL_FWD_INT(SetDynamicWidth)
    QVL_FWD_INT(SetDropListHeight)
    QVL_FWD_IMAGE(SetDropListImage)
    QVL_FWD_INT(SetDropListBottomHeight)
    QVL_FWD_INT(SetItemHeight)
    void SetItemImage(int style, std::u16string p) override {
        Forward(this, Call("SetItemImage", style, p), [&] { B::SetItemImage(style, p); });
    }
    void SetItemBackColor(int style, Gdiplus::ARGB c) override {
        // The style number stays in front of the colour: style 1 with 0xFF112233 gives
        // "SetItemBackColor(1;#FF112233)".
        Forward(this, "SetItemBackColor(" + Arg(style) + ";" + Colour(c) + ")",
                [&] { B::SetItemBackColor(style, c); });
    }
    void SetItemTextColor(int style, Gdiplus::ARGB c) override {
        Forward(this, "SetItemTextColor(" + Arg(style) + ";" + Colour(c) + ")",
                [&] { B::SetItemTextColor(style, c); });
    }
    void SetItemFontName(int style, std::u16string n) override {
        Forward(this, Call("SetItemFontName", style, n), [&] { B::SetItemFontName(style, n); });
    }
    void SetItemFontWeight(int style, int bold) override {
        Forward(this, Call("SetItemFontWeight", style, bold),
                [&] { B::SetItemFontWeight(style, bold); });
    }
    void SetItemFontSize(int style, int size) override {
        Forward(this, Call("SetItemFontSize", style, size),
                [&] { B::SetItemFontSize(style, size); });
    }
    QVL_FWD_IMAGE(SetScrollImage)
    QVL_FWD_IMAGE(SetScrollThumbImage)
    void SetScrollButtonImage(std::u16string p, int which, int state) override {
        Forward(this, Call("SetScrollButtonImage", p, which, state),
                [&] { B::SetScrollButtonImage(p, which, state); });
    }
    int AddString(std::u16string text) override {
        // The index comes from the real control and is returned, so the caller can go on to
        // SetItemName with it. It is not part of the recorded text; the position has to be taken
        // from the order of the AddString entries.
        const int index = B::AddString(text);
        Rec(Call("AddString", text));
        return index;
    }
    int SetItemName(int index, std::u16string name) override {
        // Recorded whatever the result is, so a refused index shows up in the list too. The caller
        // gets the control's own result.
        const int result = B::SetItemName(index, name);
        Rec(Call("SetItemName", index, name));
        return result;
    }
};

class RecTextBox : public RecordingCtrl<CxSkinTextBox> {
public:
    using B = CxSkinTextBox;
    RecTextBox() : RecordingCtrl("TextBox") {}
    // Recorded only when the image was read.
    BOOL SetBackgroundImage(const WCHAR* path) override {
        const BOOL ok = B::SetBackgroundImage(path);
        // A FALSE result leaves no entry, in contrast to SetContentImage of RecStatic, which
        // records either way.
        if (ok)
            Rec(Call("SetBackgroundImage", path));
        return ok;
    }
    QVL_FWD_BOOL(SetClearText)
    QVL_FWD_BOOL(SetPassword)
    QVL_FWD_BOOL(SetNumberOnly)
    QVL_FWD_BOOL(SetNatural)
    BOOL SetReadOnly(BOOL v) override {
        // Recorded before the control acts, unlike the flags set through the macros above, so the
        // entry is there whatever result comes back.
        Rec(Call("SetReadOnly", int(v)));
        return B::SetReadOnly(v);
    }
    QVL_FWD_INT(SetMaxLength)
    void SetInputHintText(const WCHAR* v) override {
        Forward(this, Call("SetInputHintText", v), [&] { B::SetInputHintText(v); });
    }
    void SetSelectedBackColor(Gdiplus::ARGB c) override {
        Forward(this, "SetSelectedBackColor(" + Colour(c) + ")",
                [&] { B::SetSelectedBackColor(c); });
    }
    void SetCaretColor(Gdiplus::ARGB c) override {
        Forward(this, "SetCaretColor(" + Colour(c) + ")", [&] { B::SetCaretColor(c); });
    }
};

// The skin and tooltip setters below do not forward to the base, so their effect can be seen in
// the list only. The common setters inherited from RecordingCtrl still do their work on it.
class RecPanelVS : public RecordingCtrl<CPanelVirtualSpeaker> {
public:
    RecPanelVS() : RecordingCtrl("PanelVS") {}
    QVL_REC_IMAGE(SetBarNormalSkin)
    QVL_REC_IMAGE(SetBarDisableSkin)
    bool SetItemNormalSkin(int i, std::u16string p) override {
        // Checked before it is recorded, so an unreadable image raises the skin exception and
        // leaves no entry. The item number is recorded as given, without a range check, and every
        // call that gets through returns true.
        CheckImage("SetItemNormalSkin", p);
        Rec(Call("SetItemNormalSkin", i, p));
        return true;
    }
    bool SetItemDisableSkin(int i, std::u16string p) override {
        CheckImage("SetItemDisableSkin", p);
        Rec(Call("SetItemDisableSkin", i, p));
        return true;
    }
    bool SetItemTooltip(int i, const WCHAR* t) override {
        Rec(Call("SetItemTooltip", i, t));
        return true;
    }
};

// Derives from Recorder directly, since RecordingCtrl overrides the setters of a control and a
// menu item has a different set, such as a SetName taking a string by value. It therefore has to
// register itself. All its setters act on the item first and record afterwards.
class RecMenuItem : public CxSkinMenuItem, public Recorder {
public:
    using B = CxSkinMenuItem;
    RecMenuItem() { Register(this, "SkinMenuItem"); }
    void SetName(std::u16string n) override {
        Forward(this, Call("SetName", n), [&] { B::SetName(n); });
    }
    void SetFlags(int f) override {
        Forward(this, Call("SetFlags", f), [&] { B::SetFlags(f); });
    }
    void SetContent(std::u16string t) override {
        Forward(this, Call("SetContent", t), [&] { B::SetContent(t); });
    }
    QVL_FWD_INT(SetHeight)
    QVL_FWD_INT(SetTitleWidth)
    QVL_FWD_INT(SetSkipTitleDrawing)
    QVL_FWD_INT(SetDrawTextContent)
    QVL_FWD_INT(SetEffect)
    QVL_FWD_IMAGE(SetIconImage)
    QVL_FWD_IMAGE(SetCheckImage)
    QVL_FWD_IMAGE(SetSubMenuImage)
    QVL_FWD_IMAGE(SetSeparatorImage)
    void SetBackColor(int s, Gdiplus::ARGB c) override {
        Forward(this, "SetBackColor(" + Arg(s) + ";" + Colour(c) + ")",
                [&] { B::SetBackColor(s, c); });
    }
    // The state number and the path are both recorded, so 2 with "a.png" gives
    // "SetItemBackgroundImage(2;a.png)".
    void SetItemBackgroundImage(int s, std::u16string p) override {
        Forward(this, Call("SetItemBackgroundImage", s, p),
                [&] { B::SetItemBackgroundImage(s, p); });
    }
    void SetItemContentImage(int s, std::u16string p) override {
        Forward(this, Call("SetItemContentImage", s, p), [&] { B::SetItemContentImage(s, p); });
    }
    void SetTextColor(int s, Gdiplus::ARGB c) override {
        Forward(this, "SetTextColor(" + Arg(s) + ";" + Colour(c) + ")",
                [&] { B::SetTextColor(s, c); });
    }
    void SetFontName(int s, std::u16string n) override {
        Forward(this, Call("SetFontName", s, n), [&] { B::SetFontName(s, n); });
    }
    void SetFontWeight(int s, int b) override {
        Forward(this, Call("SetFontWeight", s, b), [&] { B::SetFontWeight(s, b); });
    }
    void SetFontSize(int s, int h) override {
        Forward(this, Call("SetFontSize", s, h), [&] { B::SetFontSize(s, h); });
    }
    void SetLightColor(Gdiplus::ARGB c) override {
        Forward(this, "SetLightColor(" + Colour(c) + ")", [&] { B::SetLightColor(c); });
    }
    using B::SetOwnerMenu;
    void SetOwnerMenu(IxSkinObject* menu) override {
        B::SetOwnerMenu(menu);
        // Only the name is recorded, because a pointer would differ from run to run and could not
        // be compared. Without parentheses it matches FailingSetter exactly and fails with
        // bad_alloc, at a point where the item already has its owner.
        Rec("SetOwnerMenu");
    }
};

// The menu as the markup drives it; it creates no window of its own.
class RecMenu : public CxSkinMenu, public Recorder {
public:
    using B = CxSkinMenu;
    RecMenu() { Register(this, "SkinMenu"); }
    int Create() override {
        // The base is not called, and 1 is returned as the result each time unless a failure is
        // injected for "Create".
        Rec("Create");
        return 1;
    }
    using CxSkinDialog::Create;
    void SetTransparency(int percent, BOOL redraw) override {
        // Recorded only: the value does not reach CxSkinMenu, so it cannot be read back from the
        // menu. The other setters of this class do forward.
        Rec(Call("SetTransparency", percent, int(redraw)));
    }
    void SetBackColor(Gdiplus::ARGB c) override {
        Forward(this, "SetBackColor(" + Colour(c) + ")", [&] { B::SetBackColor(c); });
    }
    using CxSkinMenu::SetBackgroundImage;
    void SetBackgroundImage(std::u16string p) override {
        Forward(this, Call("SetBackgroundImage", p), [&] { B::SetBackgroundImage(p); });
    }
    void SetBackgroundMargins(int l, int t, int r, int b) override {
        Forward(this, Call("SetBackgroundMargins", l, t, r, b),
                [&] { B::SetBackgroundMargins(l, t, r, b); });
    }
    void SetItemMargins(int l, int t, int r, int b) override {
        Forward(this, Call("SetItemMargins", l, t, r, b), [&] { B::SetItemMargins(l, t, r, b); });
    }
    QVL_FWD_INT(SetMaxWidth)
    QVL_FWD_INT(SetDynamicWidth)
    QVL_FWD_INT(SetTrackingAlign)
    void SetTrackingOffset(int dx, int dy) override {
        Forward(this, Call("SetTrackingOffset", dx, dy), [&] { B::SetTrackingOffset(dx, dy); });
    }
    void AddItem(IxSkinMenuItem* item) override {
        // The item is added before the call is recorded, so a failure injected for "AddItem"
        // leaves it in the menu. The entry does not say which item it was; the number of entries
        // gives the number of items added.
        B::AddItem(item);
        Rec("AddItem");
    }
};

#undef QVL_FWD_IMAGE
#undef QVL_FWD_INT
#undef QVL_FWD_BOOL
#undef QVL_REC_IMAGE
#undef QVL_REC_INT
#undef QVL_REC_BOOL
#undef QVL_REC_TEXT
#undef QVL_REC_COLOUR

// Fills every entry of the control table with the recording controls.
inline void InstallRecordingControls() {
    // Works on the shared table by reference, so controls created through it from here on are
    // recorders until the table is reset.
    QvlControlTable& t = GetQvlControlTable();
    // The cast makes the lambda return the base pointer the table works with, adjusted as needed
    // for a class with several bases. Each call makes a new object; nothing here keeps or frees
    // it, and it leaves Recorders() when it is destroyed.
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
    // A menu is handed out as a dialog and a menu item as a plain skin object, since neither is a
    // CxSkinCtrl. Code that wants the recorder finds it through Recorders() by its kind.
    t.createMenu = [] { return static_cast<CxSkinDialog*>(new RecMenu); };
    t.createMenuItem = [] { return static_cast<CxSkinObject*>(new RecMenuItem); };
}

// Counterpart of InstallRecordingControls, for the end of a test. A name left in FailingSetter is
// a separate matter and has to be emptied by the test itself.
inline void ClearControlTable() {
    ResetQvlControlTable();
}

}  // namespace qvl_test
