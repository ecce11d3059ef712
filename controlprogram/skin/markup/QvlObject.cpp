/*
 * Gives markup elements their common behaviour: reading attribute text into numbers, colours,
 * paths and styles, applying these to the control, and linking elements into a tree. The readers
 * accept malformed text and fall back to zero, a limit or a default, so the attribute code can use
 * their results directly. New controls come from a replaceable table of factory functions. An
 * element owns an adopted control until that control has a skin parent; Release takes down the
 * element tree from the leaves up and deletes only controls that never got one.
 */
#include "controlprogram/skin/markup/QvlObject.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "controlprogram/skin/Handler.h"
#include "controlprogram/skin/markup/QvlControlTable.h"
#include "controlprogram/skin/controls/SkinControlInterfaces.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/drawing/SkinDraw.h"
#include "controlprogram/skin/SkinHost.h"
#include "controlprogram/skin/windows/SkinObject.h"
#include "controlprogram/skin/Utility.h"

namespace qvl_object_detail {

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

// The id is a Windows resource number packed into a pointer, not text that may be read.
struct CursorName {
    const char16_t* name;
    const WCHAR* id;
};

// Names are matched exactly, including "Ibeam" with its small b. Names missing here give the
// arrow.
const CursorName kCursors[] = {
    {u"Arrow", IDC_ARROW},       {u"Hand", IDC_HAND},       {u"Ibeam", IDC_IBEAM},
    {u"Cross", IDC_CROSS},       {u"No", IDC_NO},           {u"SizeAll", IDC_SIZEALL},
    {u"SizeNESW", IDC_SIZENESW}, {u"SizeNS", IDC_SIZENS},   {u"SizeNWSE", IDC_SIZENWSE},
    {u"SizeWE", IDC_SIZEWE},     {u"UpArrow", IDC_UPARROW}, {u"WaitCursor", IDC_WAIT},
};

// The program's own fully transparent cursor.
constexpr WORD kInvisibleCursorId = 301;

}  // namespace qvl_object_detail

namespace qvl_object_detail {

// Returning the common base type lets one kind of function pointer serve every control class. The
// answer is null when memory runs out.
template <typename T>
CxSkinCtrl* NewControl() {
    return new (std::nothrow) T;
}

CxSkinDialog* NewMenu() {
    return new (std::nothrow) CxSkinMenu;
}

CxSkinObject* NewMenuItem() {
    return new (std::nothrow) CxSkinMenuItem;
}

// The control classes there are; the others' entries stay empty until theirs come.
QvlControlTable DefaultControls() {
    QvlControlTable t;
    t.createButton = &NewControl<CxSkinButton>;
    t.createCheckbox = &NewControl<CxSkinCheckbox>;
    t.createRadioButton = &NewControl<CxSkinRadioButton>;
    t.createRepeatButton = &NewControl<CxSkinRepeatButton>;
    t.createPanel = &NewControl<CxSkinPanel>;
    t.createStatic = &NewControl<CxSkinStatic>;
    t.createShape = &NewControl<CxSkinShape>;
    t.createSlider = &NewControl<CxSkinSlider>;
    t.createComboBox = &NewControl<CxSkinComboBox>;
    t.createTextBox = &NewControl<CxSkinTextBox>;
    t.createPanelVirtualSpeaker = &NewControl<CPanelVirtualSpeaker>;
    t.createMenu = &NewMenu;
    t.createMenuItem = &NewMenuItem;
    return t;
}

}  // namespace qvl_object_detail

// The table is filled at the first call and returned by reference, so an entry changed through it
// holds for the elements created afterwards. ResetQvlControlTable assigns into the same object,
// which keeps earlier references valid.
QvlControlTable& GetQvlControlTable() {
    static QvlControlTable table = qvl_object_detail::DefaultControls();
    return table;
}

void ResetQvlControlTable() {
    GetQvlControlTable() = qvl_object_detail::DefaultControls();
}

namespace qvl {

// Reads leading blanks, one sign and then digits up to the first other character: "12px" gives 12,
// "-7" gives -7, and text without digits gives 0.
int ReadInt(const std::u16string& text) {
    size_t i = 0;
    while (i < text.size() && qvl_object_detail::IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    long long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        // The value is at most 2147483648 before each step, so the product fits in 64 bits however
        // long the text is. That limit is one above the largest int, which lets "-2147483648" come
        // out exactly, while the positive side is cut to 2147483647 at the end.
        value = value * 10 + (text[i] - u'0');
        if (value > 0x80000000LL)
            value = 0x80000000LL;  // saturated; the rest of the digits change nothing
    }
    if (negative)
        value = -value;
    return int(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

// Copies just the accepted characters into a string of its own, so that strtod never sees forms
// such as hexadecimal or "inf". " 1.5e3x" is read as 1500.
double ReadReal(const std::u16string& text) {
    std::unique_ptr<char[]> ansi(WideToAnsi(text.c_str()));
    if (!ansi)
        return 0.0;
    // Only the decimal form is read: blanks, sign, digits, fraction, exponent.
    const char* s = ansi.get();
    size_t i = 0;
    while (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))
        ++i;
    std::string number;
    if (s[i] == '+' || s[i] == '-')
        number += s[i++];
    size_t digits = 0;
    while (s[i] >= '0' && s[i] <= '9')
        number += s[i++], ++digits;
    if (s[i] == '.') {
        number += s[i++];
        while (s[i] >= '0' && s[i] <= '9')
            number += s[i++], ++digits;
    }
    // Digits are counted on both sides of the point, so ".5" and "5." are numbers, while "." or
    // "-" alone gives 0.
    if (!digits)
        return 0.0;
    if (s[i] == 'e' || s[i] == 'E') {
        // Looks ahead before taking the exponent: without a digit after the "e" and its sign, it
        // is left out, and "2e+" reads as 2.
        size_t j = i + 1;
        if (s[j] == '+' || s[j] == '-')
            ++j;
        if (s[j] >= '0' && s[j] <= '9') {
            number.append(s + i, j - i);
            while (s[j] >= '0' && s[j] <= '9')
                number += s[j++];
        }
    }
    double value = std::strtod(number.c_str(), nullptr);
    // "1e999" overflows to infinity and is turned into the largest double, with its sign, so
    // callers always get a finite number.
    if (std::isinf(value))
        value = std::copysign(DBL_MAX, value);
    return std::isnan(value) ? 0.0 : value;
}

Gdiplus::ARGB ReadColour(const std::u16string& text) {
    return ParseColor(text);
}

// A single number is the y value: "7" gives (0, 7). In "1,2,3" the second read stops at the next
// comma, giving (1, 2).
POINT ReadPoint(const std::u16string& text) {
    const size_t comma = text.find(u',');
    if (comma == std::u16string::npos)
        return POINT{0, ReadInt(text)};
    return POINT{ReadInt(text.substr(0, comma)), ReadInt(text.substr(comma + 1))};
}

// Up to three leading numbers fill left, top and right, and whatever follows the last comma used
// goes to bottom. "1,2,3,4" fills all four in order, but "1,2" gives left 1 and bottom 2 with
// zeros between.
RECT ReadRect(const std::u16string& text) {
    LONG v[4] = {0, 0, 0, 0};
    size_t from = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t comma = text.find(u',', from);
        if (comma == std::u16string::npos)
            break;
        v[i] = ReadInt(text.substr(from, comma - from));
        from = comma + 1;
    }
    v[3] = ReadInt(text.substr(from));
    return RECT{v[0], v[1], v[2], v[3]};
}

// Unless there are exactly two parts, the answer is false and x and y are left untouched.
bool ReadRealPair(const std::u16string& text, double* x, double* y) {
    const std::vector<std::u16string> parts = SplitString(text, u",");
    if (parts.size() != 2)
        return false;
    *x = ReadReal(parts[0]);
    *y = ReadReal(parts[1]);
    return true;
}

// Only a colon as the second character, as in a drive path, keeps the text as it is; everything
// else is resolved by the host against the skin.
std::u16string SkinPath(const std::u16string& text) {
    if (text.size() >= 2 && text[1] == u':')
        return text;
    return GetSkinHost()->MakeSkinPath(text);
}

// Text starting with "ml_" is a translation key; the rest is literal. ParseAttribute compares the
// result with its input to tell whether a translation took place.
std::u16string Translate(const std::u16string& text) {
    if (text.compare(0, 3, u"ml_") != 0)
        return text;
    return GetSkinHost()->TranslateText(text);
}

// An unknown word gives -1, which callers must tell apart from the modes 1 to 3.
int ReadStretch(const std::u16string& text) {
    if (text == u"None")
        return 1;
    if (text == u"Uniform")
        return 2;
    if (text == u"UniformToFill")
        return 3;
    return -1;
}

// ReadFontHeight divides by this, so a zero or negative answer from the host is replaced by 96.
int LogPixels() {
    const int dpi = GetSkinHost()->GetLogPixels();
    return dpi > 0 ? dpi : 96;
}

// The size is limited to 1 to 100 and loses its fraction before scaling. "12.9" becomes 12, which
// stays 12 at 96 dpi and becomes 9 at 120 dpi, since 1152 / 120 is cut to a whole number.
int ReadFontHeight(const std::u16string& text) {
    const double size = std::clamp(ReadReal(text), 1.0, 100.0);
    return int(size) * 96 / LogPixels();
}

// Opacity runs from 0 to 1, transparency from 100 down to 0: "0.25" gives 75, and "5" is limited
// to 1 and gives 0.
int ReadTransparency(const std::u16string& text) {
    const double opacity = std::clamp(ReadReal(text), 0.0, 1.0);
    return int(100.0 - opacity * 100.0);
}

}  // namespace qvl

CxSkinCtrl* CQvlObject::GetControl() const {
    return m_pSkinObject ? dynamic_cast<CxSkinCtrl*>(m_pSkinObject) : nullptr;
}

// False only for an adopted control that still has no skin parent, which Release will delete.
// Callers that want to keep the control must ask before Release.
bool CQvlObject::KeepsControl() const {
    return !m_pOwnedControl || m_pOwnedControl->GetParent();
}

void CQvlObject::AdoptControl(CxSkinCtrl* control) {
    m_pOwnedControl = control;
    m_pSkinObject = control;
}

// Handles the attributes common to all controls. False means no control, an empty value or an
// unknown name; a known name with an unusable value is ignored but still counts as known. Most
// values go through the IxSkinCtrl interface, while a few are written straight into fields of the
// control.
bool CQvlObject::ParseAttribute(const std::u16string& name, const std::u16string& value) {
    CxSkinCtrl* c = GetControl();
    if (!c || value.empty())
        return false;
    IxSkinCtrl* ctrl = c;
    const std::u16string& n = name;
    const std::u16string& v = value;
    if (n == u"Name")
        return qvl::Guarded([&] { ctrl->SetName(v.c_str()); });
    if (n == u"Left")
        return qvl::Guarded([&] { ctrl->SetLeft(qvl::ReadInt(v)); });
    if (n == u"Top")
        return qvl::Guarded([&] { ctrl->SetTop(qvl::ReadInt(v)); });
    if (n == u"Width" || n == u"Height") {
        const int size = qvl::ReadInt(v);
        // A negative size changes neither the control nor the element's own copy of the size.
        if (size < 0)
            return true;
        return qvl::Guarded([&] {
            if (n == u"Width") {
                m_nWidth = size;
                ctrl->SetWidth(size);
            } else {
                m_nHeight = size;
                ctrl->SetHeight(size);
            }
        });
    }
    if (n == u"Tooltip" || n == u"ToolTip") {
        const std::u16string text = qvl::Translate(v);
        return qvl::Guarded([&] {
            ctrl->SetToolTip(text);
            // The untranslated text is kept only when translation changed it, so a literal tooltip
            // leaves no key behind.
            if (text != v)
                c->m_strToolTipKey = v;
        });
    }
    if (n == u"Tag")
        return qvl::Guarded([&] { ctrl->SetTag(qvl::Translate(v).c_str()); });
    if (n == u"Text") {
        const std::u16string text = qvl::Translate(v);
        return qvl::Guarded([&] {
            ctrl->SetText(text.c_str());
            // Text that came back unchanged is literal, so it is marked as no key.
            if (text == v)
                c->m_bTextIsKey = 0;
        });
    }
    if (n == u"Visibility")
        return qvl::Guarded([&] { c->SetVisible(v != u"Hidden", 1); });
    if (n == u"Opacity")
        return qvl::Guarded([&] { ctrl->SetTransparency(qvl::ReadTransparency(v)); });
    if (n == u"TransformOrigin") {
        double x = 0, y = 0;
        if (qvl::ReadRealPair(v, &x, &y)) {
            // The origin is held within 0 to 1 on each axis: "0.5,0.5" is kept, and "2,-1" becomes
            // 1 and 0.
            c->m_dOriginX = std::clamp(x, 0.0, 1.0);
            c->m_dOriginY = std::clamp(y, 0.0, 1.0);
        }
        return true;
    }
    if (n == u"RotateAngle")
        return qvl::Guarded(
            [&] { ctrl->SetRotateAngle(std::clamp(qvl::ReadReal(v), 0.0, 360.0), 0); });
    // Values under 0.1, including 0 from unreadable text, mean no scaling and not the smallest
    // scale. Above the range, "25" becomes 10.
    if (n == u"ScaleX" || n == u"ScaleY") {
        double scale = qvl::ReadReal(v);
        if (scale < 0.1)
            scale = 1.0;
        else if (scale > 10.0)
            scale = 10.0;
        return qvl::Guarded([&] {
            if (n == u"ScaleX")
                ctrl->SetScaleX(scale);
            else
                ctrl->SetScaleY(scale);
        });
    }
    if (n == u"SkewAngleX" || n == u"SkewAngleY") {
        // Stored as a share of 45 degrees, from -1 to 1. "90" is limited to 45 and gives 1, and
        // "-9" gives -0.2.
        const double factor = std::clamp(qvl::ReadInt(v), -45, 45) / 45.0;
        (n == u"SkewAngleX" ? c->m_dSkewX : c->m_dSkewY) = factor;
        return true;
    }
    if (n == u"Cursor") {
        if (v == u"None")
            return qvl::Guarded([&] {
                ctrl->SetCursor(MAKEINTRESOURCEW(qvl_object_detail::kInvisibleCursorId), 0);
            });
        // Starts with the arrow, which remains when no name in the table matches.
        const WCHAR* id = IDC_ARROW;
        for (const auto& cursor : qvl_object_detail::kCursors) {
            if (v == cursor.name)
                id = cursor.id;
        }
        return qvl::Guarded([&] { ctrl->SetCursor(id, 1); });
    }
    if (n == u"Background") {
        if (v == u"Transparent") {
            // Only the flag is cleared; the control's background colour is not touched.
            c->m_bHasBackground = 0;
            return true;
        }
        return qvl::Guarded([&] { ctrl->SetBackground(qvl::ReadColour(v)); });
    }
    if (n == u"Foreground")
        return qvl::Guarded([&] { ctrl->SetForeground(qvl::ReadColour(v)); });
    if (n == u"Foreground.Disable")
        return qvl::Guarded([&] { ctrl->SetDisabledForeground(qvl::ReadColour(v)); });
    if (n == u"FontFamily")
        return qvl::Guarded([&] { ctrl->SetFontFamily(v.c_str()); });
    if (n == u"FontSize")
        return qvl::Guarded([&] { ctrl->SetFontSize(qvl::ReadFontHeight(v)); });
    if (n == u"FontWeight" || n == u"FontItalic" || n == u"FontUnderline") {
        // Each attribute changes its own bit and keeps the others, which is why the current style
        // is read first. From italic (2), a FontWeight of "Bold" gives 3, and a false FontItalic
        // then leaves 1. Any weight other than "Bold" clears the bit.
        const int bit = n == u"FontWeight" ? 1 : n == u"FontItalic" ? 2 : 4;
        const bool on = n == u"FontWeight" ? v == u"Bold" : qvl::IsTrue(v);
        const int style = c->GetFontStyle();
        return qvl::Guarded([&] { ctrl->SetFontStyle(on ? (style | bit) : (style & ~bit)); });
    }
    if (n == u"Text.HorizontalAlignment") {
        // Left is 0 and Right is 2. Other words, such as "Center", leave the control's alignment
        // as it was.
        if (v == u"Left" || v == u"Right")
            return qvl::Guarded([&] { ctrl->SetHAlign(v == u"Left" ? 0 : 2); });
        return true;
    }
    if (n == u"Text.VerticalAlignment") {
        if (v == u"Top" || v == u"Bottom")
            return qvl::Guarded([&] { ctrl->SetVAlign(v == u"Top" ? 0 : 2); });
        return true;
    }
    if (n == u"Freeze") {
        // Can only switch freezing on; a false value does not undo it.
        if (qvl::IsTrue(v))
            return qvl::Guarded([&] { ctrl->SetFreeze(1); });
        return true;
    }
    return false;
}

void CQvlObject::OnElementReady() {
    // A control that refuses its look (a slider without its images) still takes its place;
    // the load goes on.
    if (m_pSkinObject)
        qvl::Guarded([&] { m_pSkinObject->Create(); });
}

// Runs on the root after its tree is built. A dialog gets its Create here and any other root a
// refresh from its listener; without a listener neither happens. These calls are not wrapped in
// Guarded, so an exception leaves this method.
void CQvlObject::OnTreeReady() {
    const std::u16string type = GetTypeName();
    auto* object = m_pSkinObject ? dynamic_cast<CxSkinObject*>(m_pSkinObject) : nullptr;
    if (!object || !object->GetListener())
        return;
    if (type == u"Dialog")
        m_pSkinObject->Create();
    else
        object->GetListener()->Refresh();
}

std::u16string CQvlObject::GetTypeName() {
    return m_pSkinObject ? m_pSkinObject->GetTypeName() : std::u16string();
}

void CQvlObject::SetControlId(int id) {
    if (m_pSkinObject)
        m_pSkinObject->SetCtrlID(id);
}

void CQvlObject::AttachToParent(CQvlObject* parent) {
    if (!parent)
        return;
    // Linked even without a control, so that the tree's release reaches it.
    JoinParent(parent);
    IxSkinObject* owner = parent->GetSkinObject();
    // Once the control has a skin parent it belongs to the layer tree, and KeepsControl answers
    // true from then on.
    if (m_pSkinObject && owner)
        m_pSkinObject->SetParent(owner);
}

// The parent's list holds plain pointers and its Release releases what is in it, so an element
// must join only one parent, and only once.
void CQvlObject::JoinParent(CQvlObject* parent) {
    m_pParent = parent;
    parent->m_children.push_back(this);
}

// Searches from the back, where Release takes its children, so the match is found at once. A
// reverse iterator's base lies one past its element, hence the step before converting it for
// erase.
void CQvlObject::RemoveChild(CQvlObject* child) {
    auto it = std::find(m_children.rbegin(), m_children.rend(), child);
    if (it != m_children.rend())
        m_children.erase(std::next(it).base());
}

// Leaves the parent's list first, so that the parent cannot release this element again. The object
// is gone after the call.
void CQvlObject::Release() {
    if (m_pParent) {
        m_pParent->RemoveChild(this);
        m_pParent = nullptr;
    }
    while (!m_children.empty()) {
        CQvlObject* child = m_children.back();
        child->Release();  // removes itself from the list
        // The loop ends only when the list is empty, so a child that did not take itself out is
        // dropped here. The pointer is only compared, as the child may be deleted by now.
        if (!m_children.empty() && m_children.back() == child)
            m_children.pop_back();
    }
    // A control that never joined a layer tree has no other owner.
    if (!KeepsControl()) {
        // Reached only with an adopted control, since KeepsControl is true without one. Its child
        // controls are destroyed before the control itself is deleted.
        m_pOwnedControl->DestroyChildren();
        delete m_pOwnedControl;
    }
    delete this;
}
