/*
 * Loads, places and draws one small image object with up to four state images and an overlay. Init
 * gives it a parent, an id and a centre, and setSkinImages then gives it its size; the rectangle
 * used for drawing and hit-testing is derived from centre and size whenever either changes. The
 * state number picks the image, and state 2 also greys the overlay and turns hit-testing off.
 * Nothing here asks for a repaint, so the owner does that after a change.
 */
#include "controlprogram/skin/controls/BaseObj.h"

#include "controlprogram/skin/windows/LayerDialog.h"
#include "controlprogram/skin/SkinControlsException.h"
#include "controlprogram/skin/drawing/SkinDraw.h"
#include "controlprogram/skin/windows/SkinToolTip.h"

namespace base_obj_detail {

// Skin data can name "no image" in three ways: null, an empty text or the exact word "Null".
bool NoImage(const WCHAR* name) {
    return !name || !*name || std::u16string(name) == u"Null";
}

// Null when the host layer has no dialog; callers then go without a tooltip.
CxSkinToolTip* HostToolTip(CLayerWnd* layer) {
    auto* root = CLayerDialog::FromLayer(layer->FindHostLayer());
    return root ? root->GetToolTip() : nullptr;
}

}  // namespace base_obj_detail

using namespace base_obj_detail;

CBaseObj::~CBaseObj() {
    DeleteImages();
    // Every tool of the object goes, whatever its text.
    if (CxSkinToolTip* tip = HostToolTip(this))
        tip->RemoveTools(this);
}

void CBaseObj::DeleteImages() {
    for (auto*& image : m_pImages) {
        delete image;
        image = nullptr;
    }
    delete m_pOverlay;
    m_pOverlay = nullptr;
}

// Until images are loaded the size is 0 by 0, so the rectangle is empty and no point hits it.
int CBaseObj::Init(CLayerWnd* parent, int id, POINT center) {
    m_bObjCreated = 1;
    m_nObjId = id;
    SetCenter(center);
    m_pParent = parent;
    return 1;
}

bool CBaseObj::setSkinImages(const WCHAR* normal, const WCHAR* image1, const WCHAR* image2,
                             const WCHAR* image3, const WCHAR* overlay, POINT anchor) {
    if (NoImage(normal))
        return false;
    const WCHAR* names[4] = {normal, image1, image2, image3};
    for (int i = 0; i < 4; ++i)
        m_imagePaths[i] = names[i] ? names[i] : u"";
    m_overlayPath = overlay ? overlay : u"";
    m_ptAnchor = anchor;
    // The old images go before the first load, so a failed load does not bring them back.
    DeleteImages();

    m_pImages[0] = LoadImageFile(normal);
    if (!m_pImages[0])
        ThrowSkinException(u"CBaseObj::setSkinImages: failed to load normal image (%s)!", normal);
    for (int i = 1; i < 4; ++i) {
        if (NoImage(names[i]))
            continue;
        m_pImages[i] = LoadImageFile(names[i]);
        if (!m_pImages[i])
            ThrowSkinException(u"CBaseObj::setSkinImages: failed to load image(%d) (%s)!", i,
                               names[i]);
    }
    // The normal image alone sets the size; the other state images are fitted into the same
    // rectangle.
    m_size = SIZE{LONG(m_pImages[0]->GetWidth()), LONG(m_pImages[0]->GetHeight())};
    // A negative coordinate asks for placement at the parent's origin: a 41 by 20 image gets
    // centre (20, 10) and rectangle 0, 0, 41, 20.
    if (m_ptCenter.x < 0 || m_ptCenter.y < 0)
        m_ptCenter = POINT{m_size.cx / 2, m_size.cy / 2};
    if (!NoImage(overlay)) {
        m_pOverlay = LoadImageFile(overlay);
        if (!m_pOverlay)
            ThrowSkinException(u"%s", overlay);
    }
    // Computed here and not through SetCenter, which returns early for an unchanged centre and
    // would leave the rectangle at the old size.
    const POINT c = m_ptCenter;
    m_rcObj = RECT{c.x - m_size.cx / 2, c.y - m_size.cy / 2, 0, 0};
    m_rcObj.right = m_rcObj.left + m_size.cx;
    m_rcObj.bottom = m_rcObj.top + m_size.cy;
    return true;
}

// A null or empty text is ignored, so it does not clear an earlier tip.
void CBaseObj::SetToolTip(const WCHAR* text) {
    if (!text || !*text)
        return;
    m_strToolTip = text;
    if (CxSkinToolTip* tip = HostToolTip(this))
        tip->AddTool(this, m_strToolTip.c_str(), 0);
}

void CBaseObj::SetCenter(POINT point) {
    if (point.x == m_ptCenter.x && point.y == m_ptCenter.y)
        return;
    m_ptCenter = point;
    m_rcObj.left = point.x - m_size.cx / 2;
    m_rcObj.top = point.y - m_size.cy / 2;
    m_rcObj.right = m_rcObj.left + m_size.cx;
    m_rcObj.bottom = m_rcObj.top + m_size.cy;
}

BOOL CBaseObj::HitTest(POINT point) {
    if (!m_bObjCreated || m_nState == 2)
        return FALSE;
    return point.x >= m_rcObj.left && point.x < m_rcObj.right && point.y >= m_rcObj.top &&
           point.y < m_rcObj.bottom;
}

void CBaseObj::Draw(Gdiplus::Graphics* graphics) {
    if (!graphics || !m_bObjCreated)
        return;
    // A state outside 0..3, like a missing state image, draws image 0.
    Gdiplus::Bitmap* image =
        m_nState >= 0 && m_nState < 4 && m_pImages[m_nState] ? m_pImages[m_nState] : m_pImages[0];
    const Gdiplus::Rect rect(m_rcObj.left, m_rcObj.top, m_rcObj.right - m_rcObj.left,
                             m_rcObj.bottom - m_rcObj.top);
    if (image)
        DrawImageFitted(graphics, image, rect, kFitFill, 0, m_nState == 2);
    if (!m_pOverlay)
        return;
    const int w = int(m_pOverlay->GetWidth()), h = int(m_pOverlay->GetHeight());
    // A negative anchor centres the overlay on that axis: 10 wide in a 40 wide object starts 15
    // pixels in. Otherwise the anchor is an offset from the object's top left corner.
    const int x = m_ptAnchor.x < 0 ? rect.X + (rect.Width - w) / 2 : rect.X + m_ptAnchor.x;
    const int y = m_ptAnchor.y < 0 ? rect.Y + (rect.Height - h) / 2 : rect.Y + m_ptAnchor.y;
    if (m_nState == 2) {
        Gdiplus::ColorMatrix grey{};
        // Red, green and blue each receive the same weighted sum, so pure red 255 becomes 76 in
        // all three. The weights add up to 1, which keeps white white, and the entry at [3][3]
        // keeps the alpha.
        for (int row = 0; row < 3; ++row) {
            grey.m[0][row] = 0.299f;
            grey.m[1][row] = 0.587f;
            grey.m[2][row] = 0.114f;
        }
        grey.m[3][3] = 1;
        grey.m[4][4] = 1;
        Gdiplus::ImageAttributes attributes;
        attributes.SetColorMatrix(&grey);
        graphics->DrawImage(m_pOverlay, Gdiplus::Rect(x, y, w, h), 0, 0, w, h, Gdiplus::UnitPixel,
                            &attributes);
    } else {
        graphics->DrawImage(m_pOverlay, Gdiplus::Rect(x, y, w, h), 0, 0, w, h, Gdiplus::UnitPixel);
    }
}
