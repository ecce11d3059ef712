/*
 * Turns the properties stored on a skinned control into a placed layer, a transform matrix, a
 * sector path, a cursor and a tool tip entry. Parent, id and geometry have to be set first; the
 * parameterless Create then makes the layer and calls Update, which works out the transform and
 * registers the tip. Two geometries run side by side: the nominal left, top, width and height as
 * set, and the layer's own rectangle, which UpdateTransform sets to the bounding box of the turned
 * or scaled control. PrepareGraphics puts the same transform on a graphics object, and
 * ResetGraphicsTransform takes it off again.
 */
#include "controlprogram/skin/windows/SkinCtrl.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <winreg.h>

#include "controlprogram/skin/windows/LayerDialog.h"
#include "controlprogram/skin/SkinControlsException.h"
#include "controlprogram/skin/windows/SkinToolTip.h"

IMPLEMENT_DYNAMIC(CxSkinCtrl, CLayerWnd)

namespace skin_ctrl_detail {

constexpr WORD kArrowId = 0x7F00;

// Falls back to Tahoma when the key is absent, the value is absent, not a string or too long for
// the buffer, or the stored text is empty.
std::u16string ReadDefaultFontName() {
    std::u16string name = u"Tahoma";
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                      u"Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes", 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
        return name;
    BYTE buffer[100] = {};
    // One character is held back, so at most 98 of the 100 bytes are filled; a longer value makes
    // the query fail and the fallback name stands.
    DWORD size = sizeof(buffer) - sizeof(WCHAR);
    DWORD type = 0;
    if (RegQueryValueExW(key, u"MS Shell Dlg 2", nullptr, &type, buffer, &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
        // Terminated whatever the stored value held.
        WCHAR text[51] = {};
        std::memcpy(text, buffer, std::min<size_t>(size, sizeof(WCHAR) * 50));
        if (text[0])
            name = text;
    }
    RegCloseKey(key);
    return name;
}

// Null when the control has no dialog above it, which callers must expect: a control may be built
// before it has a parent.
CxSkinToolTip* ToolTipOf(CLayerWnd* layer) {
    auto* root = CLayerDialog::FromLayer(layer->FindHostLayer());
    return root ? root->GetToolTip() : nullptr;
}

}  // namespace skin_ctrl_detail

using namespace skin_ctrl_detail;

const std::u16string& CxSkinCtrl::DefaultFontName() {
    // The registry is read on the first call and the name kept, so a later change of the
    // substitution is not seen here; LoadDefaultFontName reads afresh.
    static const std::u16string name = ReadDefaultFontName();
    return name;
}

std::u16string CxSkinCtrl::LoadDefaultFontName() {
    return ReadDefaultFontName();
}

HCURSOR CxSkinCtrl::ArrowCursor() {
    // One shared handle for the whole process. Its identity also marks "no cursor of its own" in
    // ShowCursor, SetCursor and the destructor, so it must not be destroyed.
    static const HCURSOR arrow = LoadCursorW(nullptr, MAKEINTRESOURCEW(kArrowId));
    return arrow;
}

CxSkinCtrl::CxSkinCtrl() : m_strFontFamily(DefaultFontName()) {
    m_hCursor = ArrowCursor();
    m_backgroundBuffer.Init();
    SetOwnerLayer(this);
}

// Frees what the control owns (path, buffer, cursor, matrix) and withdraws it from the tool tip,
// the focus and the mouse capture, which could otherwise still refer to it.
CxSkinCtrl::~CxSkinCtrl() {
    delete m_pSectorPath;
    m_pSectorPath = nullptr;
    // Every tool of this layer goes, whatever its text, so no timer of the tip keeps it.
    if (CxSkinToolTip* tip = ToolTipOf(this))
        tip->RemoveTools(this);
    m_backgroundBuffer.Release();
    if (m_hCursor && m_hCursor != ArrowCursor())
        DestroyCursor(m_hCursor);
    m_hCursor = nullptr;
    delete m_pTransform;
    m_pTransform = nullptr;
    KillFocus();
    ReleaseCapture();
}

BOOL CxSkinCtrl::Create(const RECT& rect, CLayerWnd* parent, int id) {
    return CLayerWnd::Create(rect, parent, id);
}

void CxSkinCtrl::Draw(CDC*, const RECT*) {}

// Under a transform the layer's rectangle is the bounding box, so drawing gets the nominal box
// instead and leaves the turning to the graphics transform.
void CxSkinCtrl::GetDrawRect(RECT* out) {
    if (IsTransformed())
        *out = RECT{m_nLeft, m_nTop, m_nLeft + m_nWidth, m_nTop + m_nHeight};
    else
        GetRect(out);
}

void CxSkinCtrl::OnLButtonDown(UINT flags, POINT point) {
    // Focus and capture are taken before the base handler runs; with the capture, mouse moves
    // outside the control still reach it during a drag. The right button takes the focus alone.
    SetFocus();
    SetCapture();
    CLayerWnd::OnLButtonDown(flags, point);
}

void CxSkinCtrl::OnRButtonDown(UINT flags, POINT point) {
    SetFocus();
    CLayerWnd::OnRButtonDown(flags, point);
}

BOOL CxSkinCtrl::HitTest(POINT point) {
    return CLayerWnd::HitTest(point) && !m_bFrozen;
}

BOOL CxSkinCtrl::IsContainer() {
    return 0;
}

void CxSkinCtrl::Redraw(BOOL full) {
    Invalidate(full);
}

CxSkinCtrl* CxSkinCtrl::Clone() {
    return nullptr;
}

// Copies text, text colour, font, alignment and nominal size into a target created beside this
// control with id 1. Name, tag, tool tip, cursor, background and transform are not copied, so a
// derived class that needs them has to add them.
void CxSkinCtrl::CloneInto(CxSkinCtrl* target) {
    if (!target)
        return;
    RECT r;
    GetRect(&r);
    IxSkinCtrl* into = target;
    into->Create(r, m_pParent, 1);
    into->SetText(m_strText.c_str());
    into->SetForeground(m_crForeground);
    // The size passes through an int, so a fraction is cut off.
    into->SetFontSize(int(m_dFontSize));
    into->SetFontFamily(m_strFontFamily.c_str());
    into->SetFontStyle(m_nFontStyle);
    into->SetHAlign(m_nHAlign);
    into->SetVAlign(m_nVAlign);
    into->SetWidth(m_nWidth);
    into->SetHeight(m_nHeight);
}

void CxSkinCtrl::OnPreDraw(CDC*, const RECT*) {}

void CxSkinCtrl::ShowCursor(BOOL on) {
    // A control with the plain arrow has nothing to switch, and m_bCursorShown keeps its value.
    if (m_hCursor == ArrowCursor())
        return;
    ::SetCursor(on ? m_hCursor : ArrowCursor());
    m_bCursorShown = on;
}

// Needs SetParent, SetCtrlID and the geometry setters to have run. Update comes after a successful
// creation because it reads the layer's rectangle and looks for the dialog's tool tip.
int CxSkinCtrl::Create() {
    const RECT r{m_nLeft, m_nTop, m_nLeft + m_nWidth, m_nTop + m_nHeight};
    const BOOL ok = Create(r, m_pParentLayer, m_nCtrlId);
    if (ok)
        Update();
    return ok;
}

void CxSkinCtrl::SetParent(IxSkinObject* parent) {
    if (!parent)
        return;
    // An object that is not a CxSkinObject is ignored like a null one, and the former parent
    // stays.
    auto* object = dynamic_cast<CxSkinObject*>(parent);
    if (!object)
        return;
    m_pOwnerObject = object;
    // A dialog's skin object is carried by its root layer, a control's by the control itself.
    m_pParentLayer = object->GetOwnerLayer();
}

int CxSkinCtrl::SaveBackground(CDC* dc) {
    if (!dc)
        return 1;
    RECT r;
    GetRect(&r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    // The area behind the control lands at 0,0 of a buffer of the layer's current size, so under a
    // transform it covers the whole bounding box.
    if (m_backgroundBuffer.Create(dc, w, h) && m_backgroundBuffer.GetDC())
        ::BitBlt(m_backgroundBuffer.GetDC()->m_hDC, 0, 0, w, h, dc->m_hDC, r.left, r.top, SRCCOPY);
    return 1;
}

void CxSkinCtrl::Update() {
    if (IsTransformed())
        UpdateTransform(0);
    if (m_strToolTip.empty())
        return;
    if (CxSkinToolTip* tip = ToolTipOf(this))
        tip->AddTool(this, m_strToolTip.c_str(), 0);
}

int CxSkinCtrl::UpdateToolTip(const WCHAR* text) {
    // The text is kept even when no tool tip is found, so a later Update can still register it.
    m_strToolTip = text ? text : u"";
    CxSkinToolTip* tip = ToolTipOf(this);
    if (!tip)
        return 0;
    tip->UpdateTipText(m_strToolTip.c_str(), this);
    return 1;
}

void CxSkinCtrl::SetRotateAngle(double degrees, BOOL redraw) {
    if (degrees == m_dRotation)
        return;
    m_dRotation = degrees;
    UpdateTransform(redraw);
}

void CxSkinCtrl::SetScale(double x, double y, BOOL redraw) {
    // Changes of up to 0.001 on both axes count as none: going from 1.0 to 1.0005 neither stores
    // the value nor repaints.
    if (std::fabs(x - m_dScaleX) <= 0.001 && std::fabs(y - m_dScaleY) <= 0.001)
        return;
    m_dScaleX = x;
    m_dScaleY = y;
    UpdateTransform(redraw);
}

void CxSkinCtrl::SetFontSize(int size) {
    // The cast sends negative sizes over the limit too: -1 becomes 4294967295 and throws, while 0
    // and 200 pass.
    if (unsigned(size) > 200)
        ThrowSkinException(u"CxSkinCtrl::SetFontSize: font size is invalid (nFontSize=%d)!", size);
    m_dFontSize = double(size);
}

void CxSkinCtrl::SetCursor(const WCHAR* name, BOOL system) {
    // The name may be a real string pointer whose low word happens to equal the arrow's id, so it
    // is tested for being an integer id first.
    if (IS_INTRESOURCE(name) && LOWORD(reinterpret_cast<ULONG_PTR>(name)) == kArrowId) {
        if (m_hCursor && m_hCursor != ArrowCursor() && ArrowCursor())
            DestroyCursor(m_hCursor);
        m_hCursor = ArrowCursor();
        return;
    }
    HCURSOR loaded = LoadCursorW(system ? nullptr : GetModuleHandleW(nullptr), name);
    // A failed load leaves the present cursor in place.
    if (!loaded)
        return;
    // Loading the same resource again can return the handle already held; destroying it then would
    // leave m_hCursor dangling.
    if (m_hCursor && m_hCursor != ArrowCursor() && m_hCursor != loaded)
        DestroyCursor(m_hCursor);
    m_hCursor = loaded;
}

void CxSkinCtrl::SetEnabled(BOOL enable, BOOL redraw) {
    // Made 0 or 1 so that the comparison with the stored flag holds for any non-zero argument.
    enable = enable ? 1 : 0;
    if (GetEnabledFlag() == enable)
        return;
    SetEnabledFlag(enable);
    if (redraw)
        Redraw(1);
    // Puts the arrow back, since a disabled control should not keep its own cursor on screen.
    if (!enable)
        ShowCursor(0);
}

void CxSkinCtrl::SetSectorAngle(int angle, BOOL redraw) {
    if (angle == m_nSectorAngle)
        return;
    m_nSectorAngle = angle;
    // From 180 degrees up there is no sector, which GetSectorPath reports as null.
    if (angle >= 180) {
        delete m_pSectorPath;
        m_pSectorPath = nullptr;
        return;
    }
    if (angle < 0)
        return;
    RECT client;
    GetClientRect(&client);
    const double W = client.right - client.left, H = client.bottom - client.top;
    if (!m_pSectorPath)
        m_pSectorPath = new Gdiplus::GraphicsPath(Gdiplus::FillModeAlternate);
    else
        m_pSectorPath->Reset();
    // This is the slope of the sector's edges, which open upwards from the middle of the bottom
    // side; the steeper they are, the sooner they meet the top instead of the sides.
    const double t1 = std::tan((180 - angle) * 0.5 / 180 * 3.14159);
    const Gdiplus::Point apex(m_nWidth / 2, m_nHeight);
    if (t1 * W > H) {
        // The edges reach the top. For 60 degrees in a 200 by 100 control, t1 * W is about 346,
        // over 100; t2 is about 0.577, d about 57.7 and c 100, so the triangle's top corners lie
        // at x 42 and 157.
        const double t2 = std::tan(angle * 0.5 / 180 * 3.14159);
        const double d = t2 * H, c = (client.left + client.right) / 2;
        const Gdiplus::Point pts[3] = {Gdiplus::Point(int(c - d), 0), apex,
                                       Gdiplus::Point(int(c + d), 0)};
        m_pSectorPath->AddPolygon(pts, 3);
    } else {
        const int y = int(H - t1 * W);
        const Gdiplus::Point pts[5] = {Gdiplus::Point(0, 0), Gdiplus::Point(0, y), apex,
                                       Gdiplus::Point(int(W), y), Gdiplus::Point(int(W), 0)};
        m_pSectorPath->AddPolygon(pts, 5);
    }
    if (redraw)
        Redraw(0);
}

BOOL CxSkinCtrl::IsTransformed() {
    // A running animation with its own matrix counts as a transform whatever the stored angle,
    // scale and skew are.
    if (m_pAnimation && m_pAnimTransform)
        return 1;
    return m_dRotation > 0 || std::fabs(m_dScaleX - 1) > 0.001 ||
           std::fabs(m_dScaleY - 1) > 0.001 || std::fabs(m_dSkewX) > 0.001 ||
           std::fabs(m_dSkewY) > 0.001;
}

// Rebuilds the matrix and moves the layer to the bounding box of the result. Without a transform
// the layer returns to its nominal size, which is how turning back to 0 shrinks it again.
void CxSkinCtrl::UpdateTransform(BOOL redraw) {
    RECT r;
    GetRect(&r);
    RECT n;
    // Starts from the nominal size around the layer's present centre, not from its present size;
    // otherwise each call would enlarge the box left by the last one.
    n.left = (r.left + r.right) / 2 - m_nWidth / 2;
    n.top = (r.top + r.bottom) / 2 - m_nHeight / 2;
    n.right = n.left + m_nWidth;
    n.bottom = n.top + m_nHeight;
    const float ox = float(n.left + (n.right - n.left) * m_dOriginX);
    const float oy = float(n.top + (n.bottom - n.top) * m_dOriginY);
    if (IsTransformed()) {
        if (!m_pTransform)
            m_pTransform = new Gdiplus::Matrix;
        // The matrix is reused, so it is cleared first. GDI+ prepends by default, so points are
        // skewed first, then scaled, then rotated.
        m_pTransform->Reset();
        if (m_dRotation > 0)
            m_pTransform->Rotate(float(m_dRotation));
        if (std::fabs(m_dScaleX - 1) > 0.001 || std::fabs(m_dScaleY - 1) > 0.001)
            m_pTransform->Scale(float(m_dScaleX), float(m_dScaleY));
        if (std::fabs(m_dSkewX) > 0.001 || std::fabs(m_dSkewY) > 0.001)
            m_pTransform->Shear(float(m_dSkewX), float(m_dSkewY));
        // The matrix works about 0,0, so the origin is moved there and back afterwards. A 100 by
        // 40 control at 0,0 turned by 90 degrees has its origin at 50,20; its corners become
        // -50,-20 to 50,20, turn into a box of -20,-50 to 20,50, and end as 30,-30 to 70,70.
        OffsetRect(&n, -int(ox), -int(oy));
        Gdiplus::Point corners[4] = {Gdiplus::Point(n.left, n.top), Gdiplus::Point(n.right, n.top),
                                     Gdiplus::Point(n.right, n.bottom),
                                     Gdiplus::Point(n.left, n.bottom)};
        m_pTransform->TransformPoints(corners, 4);
        RECT box{corners[0].X, corners[0].Y, corners[0].X, corners[0].Y};
        for (const auto& c : corners) {
            box.left = std::min<LONG>(box.left, c.X);
            box.top = std::min<LONG>(box.top, c.Y);
            box.right = std::max<LONG>(box.right, c.X);
            box.bottom = std::max<LONG>(box.bottom, c.Y);
        }
        OffsetRect(&box, int(ox), int(oy));
        n = box;
    }
    SetRect(n, 0);
    if (redraw)
        Redraw(0);
}

void CxSkinCtrl::PrepareGraphics(Gdiplus::Graphics* graphics) {
    if (!graphics)
        return;
    graphics->SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
    graphics->SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    if (!m_strText.empty())
        graphics->SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
    if (!IsTransformed())
        return;
    // The animation's matrix is used as it stands, without the shift to the transform origin.
    if (m_pAnimation && m_pAnimTransform) {
        graphics->SetTransform(m_pAnimTransform);
        return;
    }
    const float dx = float(m_nWidth * m_dOriginX), dy = float(m_nHeight * m_dOriginY);
    // Prepended as well, so the calls act on a point in reverse: origin to 0,0, transform, then
    // back. The origin is counted from the control's own corner, without m_nLeft and m_nTop.
    graphics->TranslateTransform(dx, dy);
    if (m_pTransform)
        graphics->MultiplyTransform(m_pTransform);
    graphics->TranslateTransform(-dx, -dy);
}

void CxSkinCtrl::ResetGraphicsTransform(Gdiplus::Graphics* graphics) {
    if (graphics)
        graphics->ResetTransform();
}

SIZE CxSkinCtrl::MeasureText() {
    if (m_strText.empty())
        return SIZE{0, 0};
    Gdiplus::Font font(m_strFontFamily.c_str(), float(m_dFontSize), m_nFontStyle,
                       Gdiplus::UnitPoint);
    HWND host = GetHostWnd();
    // Without a window yet, a context compatible with the screen measures the same.
    HDC dc = host ? ::GetDC(host) : CreateCompatibleDC(nullptr);
    Gdiplus::RectF box;
    {
        Gdiplus::Graphics g(dc);
        g.MeasureString(m_strText.c_str(), -1, &font, Gdiplus::PointF(0, 0), &box);
    }
    if (host)
        ::ReleaseDC(host, dc);
    else
        DeleteDC(dc);
    // Five pixels are added to the width and fractions are cut off: a measured 40.6 by 16.2 gives
    // 45 by 16. Empty text gives 0 by 0, without the five.
    return SIZE{LONG(5 + box.Width), LONG(box.Height)};
}

// Overwrites the nominal size with the text's and keeps the layer's top left corner; empty text
// shrinks the control to nothing.
void CxSkinCtrl::FitToContent() {
    const SIZE s = MeasureText();
    m_nWidth = s.cx;
    m_nHeight = s.cy;
    RECT r;
    GetRect(&r);
    SetRect(RECT{r.left, r.top, r.left + m_nWidth, r.top + m_nHeight}, 0);
}
