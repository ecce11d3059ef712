/*
 * Loads the images of a push button, picks those that fit its state and turns mouse messages into
 * reports to a listener. The image setters all go through ReplaceImage, which keeps the rule that
 * the normal and disabled slots may hold one shared bitmap. The mouse handlers keep the press,
 * pointer and hover flags and ask for a redraw; Draw then lets ChooseLook turn these flags, the
 * power state and the enabled state into images and a text colour. Clicks are dropped until a
 * listener is set, which Create does from the handler it finds.
 */
#include "controlprogram/skin/controls/SkinButton.h"

#include <memory>

#include "controlprogram/skin/Handler.h"
#include "controlprogram/skin/SkinControlsException.h"
#include "controlprogram/skin/drawing/SkinDraw.h"

IMPLEMENT_DYNAMIC(CxSkinButton, CxSkinCtrl)

namespace skin_button_detail {

bool InClient(CLayerWnd* layer, POINT p) {
    RECT r;
    layer->GetClientRect(&r);
    return PtInRect(&r, p) != FALSE;
}

Gdiplus::StringAlignment AlignOf(int value) {
    return value == 0   ? Gdiplus::StringAlignmentNear
           : value == 2 ? Gdiplus::StringAlignmentFar
                        : Gdiplus::StringAlignmentCenter;
}

}  // namespace skin_button_detail

using namespace skin_button_detail;

CxSkinButton::CxSkinButton() = default;

CxSkinButton::~CxSkinButton() {
    // The disabled image may be the normal one: it is deleted once.
    if (m_pImages[kDisabled] == m_pImages[kNormal])
        m_pImages[kDisabled] = nullptr;
    for (auto* image : m_pImages)
        delete image;
    for (auto* image : m_pPower)
        delete image;
    for (auto* image : m_pContent)
        delete image;
}

// The slot comes by reference so that its address tells whether it is one of the two that may
// share a bitmap. An empty path either keeps the slot (content and power images) or empties it
// (the four state images). The old image goes before the new one is loaded, so a failed load
// leaves the slot empty and then raises.
void CxSkinButton::ReplaceImage(Gdiplus::Bitmap*& slot, const std::u16string& path,
                                const WCHAR* message, bool emptyClears) {
    if (path.empty() && !emptyClears)
        return;
    // The disabled slot forgets a shared bitmap before the delete below, or it would point at
    // freed memory. The disabled look is then the new normal image drawn greyed.
    if (&slot == &m_pImages[kNormal] && m_pImages[kDisabled] == m_pImages[kNormal])
        m_pImages[kDisabled] = nullptr;
    // Here the normal slot still owns the shared bitmap, so the pointer is dropped and nothing is
    // deleted.
    if (&slot == &m_pImages[kDisabled] && m_pImages[kDisabled] == m_pImages[kNormal])
        slot = nullptr;
    delete slot;
    slot = nullptr;
    if (path.empty())
        return;
    slot = LoadImageFile(path.c_str());
    if (!slot)
        ThrowSkinException(message, path.c_str());
}

// Loaded in turn: a name that fails raises at once, so the slots before it already have their new
// images and those after it keep the old ones.
void CxSkinButton::SetPowerSkin(std::u16string power, std::u16string down, std::u16string over,
                                std::u16string disabled) {
    ReplaceImage(m_pPower[0], power, u"SetPowerSkin: failed to load power skin (%s)!", false);
    ReplaceImage(m_pPower[1], down, u"SetPowerSkin: failed to load down image (%s)!", false);
    ReplaceImage(m_pPower[2], over, u"SetPowerSkin: failed to load over image (%s)!", false);
    ReplaceImage(m_pPower[3], disabled, u"SetPowerSkin: failed to load disabled image (%s)!",
                 false);
}

void CxSkinButton::SetContentSkin(std::u16string path) {
    ReplaceImage(m_pContent[0], path, u"SetContentSkin: failed to load content skin (%s)!", false);
}

void CxSkinButton::SetContentDownSkin(std::u16string path) {
    ReplaceImage(m_pContent[1], path, u"SetContentDownSkin: failed to load content down skin (%s)!",
                 false);
}

void CxSkinButton::SetContentOverSkin(std::u16string path) {
    ReplaceImage(m_pContent[2], path, u"SetContentOverSkin: failed to load content over skin (%s)!",
                 false);
}

void CxSkinButton::SetContentDisableSkin(std::u16string path) {
    ReplaceImage(m_pContent[3], path,
                 u"SetContentDisableSkin: failed to load content disable skin (%s)!", false);
}

void CxSkinButton::SetNormalSkin(std::u16string path) {
    ReplaceImage(m_pImages[kNormal], path, u"SetNormalSkin: failed to load normal skin (%s)!",
                 true);
}

void CxSkinButton::SetOverSkin(std::u16string path) {
    ReplaceImage(m_pImages[kOver], path, u"SetSkin: failed to load over image (%s)!", true);
}

void CxSkinButton::SetDisableSkin(std::u16string path) {
    ReplaceImage(m_pImages[kDisabled], path, u"SetSkin: failed to load disabled image (%s)!", true);
}

void CxSkinButton::SetDownSkin(std::u16string path) {
    ReplaceImage(m_pImages[kDown], path, u"SetSkin: failed to load down image (%s)!", true);
}

void CxSkinButton::SetPowerNormalSkin(std::u16string path) {
    ReplaceImage(m_pPower[0], path, u"SetPowerSkin: failed to load power skin (%s)!", false);
}

void CxSkinButton::SetPowerOverSkin(std::u16string path) {
    ReplaceImage(m_pPower[2], path, u"SetPowerSkin: failed to load over image (%s)!", false);
}

void CxSkinButton::SetPowerDownSkin(std::u16string path) {
    ReplaceImage(m_pPower[1], path, u"SetPowerSkin: failed to load down image (%s)!", false);
}

void CxSkinButton::SetPowerDisableSkin(std::u16string path) {
    ReplaceImage(m_pPower[3], path, u"SetPowerSkin: failed to load disabled image (%s)!", false);
}

// The check is the power state and has no flag of its own, so the two can't disagree.
int CxSkinButton::GetCheck() {
    IxSkinButton* self = this;
    return self->GetPower();
}

void CxSkinButton::SetCheck(int state, int redraw) {
    IxSkinButton* self = this;
    self->SetPower(state, redraw);
}

// States are compared as numbers: going from 1 to 2 counts as a change although both mean on. An
// unchanged state returns early, without redraw or tool tip update.
void CxSkinButton::SetPower(int state, int redraw) {
    if (state == m_nPower)
        return;
    m_nPower = state;
    if (redraw)
        Redraw(0);
    if (!m_strToolTip.empty() && !m_strCheckToolTip.empty()) {
        // The control keeps its ordinary text; only the dialog's tool shows the other one.
        const std::u16string plain = m_strToolTip;
        // The ordinary text is put back after the call, whatever the call stores, so that
        // switching off again still finds it.
        UpdateToolTip(state ? m_strCheckToolTip.c_str() : plain.c_str());
        m_strToolTip = plain;
    }
}

void CxSkinButton::SetContentImageAlign(int align) {
    // The cast turns negative values into huge ones, so -1 fails the same test as 4.
    if (unsigned(align) > 3)
        ThrowSkinException(u"SetContentImageAlign: nAlign is invalid (nAlign=%d)!", align);
    m_nContentAlign = align;
}

Gdiplus::Bitmap* CxSkinButton::GetImage(int slot) const {
    return slot >= 0 && slot < 4 ? m_pImages[slot] : nullptr;
}

Gdiplus::Bitmap* CxSkinButton::GetPowerImage(int slot) const {
    return slot >= 0 && slot < 4 ? m_pPower[slot] : nullptr;
}

Gdiplus::Bitmap* CxSkinButton::GetContentImage(int slot) const {
    return slot >= 0 && slot < 4 ? m_pContent[slot] : nullptr;
}

SIZE CxSkinButton::GetNormalImageSize() {
    if (!m_pImages[kNormal])
        return SIZE{0, 0};
    return SIZE{LONG(m_pImages[kNormal]->GetWidth()), LONG(m_pImages[kNormal]->GetHeight())};
}

int CxSkinButton::Create() {
    // One zero side makes the whole size count as not given: with a normal image, a width of 80
    // and a height of 0 both give way to the image's size.
    if (m_nWidth == 0 || m_nHeight == 0) {
        if (m_pImages[kNormal]) {
            m_nWidth = int(m_pImages[kNormal]->GetWidth());
            m_nHeight = int(m_pImages[kNormal]->GetHeight());
        }
        if (!m_strText.empty()) {
            const SIZE text = MeasureText();
            // Text only widens an image that is too small for it. A 20 x 20 image with a text of
            // 50 x 12 gives 56 x 20; without an image the same text gives 56 x 16 and turns
            // automatic sizing on.
            if (m_nWidth != 0 && m_nHeight != 0) {
                if (m_nWidth < text.cx)
                    m_nWidth = text.cx + 6;
                if (m_nHeight < text.cy)
                    m_nHeight = text.cy + 4;
            } else {
                m_bAutoSize = 1;
                m_nWidth = text.cx + 6;
                m_nHeight = text.cy + 4;
            }
        }
    }
    const RECT r{m_nLeft, m_nTop, m_nLeft + m_nWidth, m_nTop + m_nHeight};
    const BOOL ok = Create(r, m_pParentLayer, m_nCtrlId);
    if (!ok)
        return ok;
    // Looked up only after the layer exists; a failed creation returns above and keeps the former
    // listener.
    IHandler* handler = FindListener();
    m_pButtonListener = handler ? static_cast<IxSkinButtonListener*>(handler) : nullptr;
    Update();
    return ok;
}

// Later choices override earlier ones: first the normal or power image, then the disabled look,
// which ends the search, then down, then hover. A missing image leaves the earlier choice
// standing.
CxSkinButton::Look CxSkinButton::ChooseLook() {
    Look look;
    look.image = m_pImages[kNormal];
    if (m_nPower && m_pPower[0])
        look.image = m_pPower[0];
    look.content = m_pContent[0];
    look.colour = m_crForeground;
    if (!IsEnabled(1)) {
        // Greying stands in for a missing disabled image. An image of its own clears it, but one
        // shared with the enabled look stays greyed, since nothing else would tell the two apart.
        look.greyed = 1;
        if (m_nPower) {
            if (m_pPower[3]) {
                look.image = m_pPower[3];
                look.greyed = m_pPower[3] == m_pPower[0];
            }
        } else if (m_pImages[kDisabled]) {
            look.image = m_pImages[kDisabled];
            look.greyed = m_pImages[kDisabled] == m_pImages[kNormal];
        }
        if (m_pContent[3])
            look.content = m_pContent[3];
        look.colour = m_crDisabledForeground;
        return look;
    }
    // The down image is for the power-off state only. A button that is on, or has no down image,
    // falls through to the hover look while held.
    if (!m_nPower && m_bPressed && m_bMouseOver && m_pImages[kDown]) {
        // Held down with the pointer on the button.
        look.image = m_pImages[kDown];
    } else if (m_bHover) {
        if (m_nPower) {
            if (m_pPower[2])
                look.image = m_pPower[2];
            else if (m_pImages[kOver])
                look.image = m_pImages[kOver];
        } else if (m_pImages[kOver]) {
            look.image = m_pImages[kOver];
        }
        if (m_pContent[2])
            look.content = m_pContent[2];
    }
    return look;
}

// With w = 100, h = 30 and a 16 x 16 image, align 1 gives x = 3, align 3 gives 81, and 0 or 2
// centre it at 42. The added 1 rounds an odd gap up: y is 7 here and 8 for h = 31.
POINT CxSkinButton::ContentImageOrigin(int align, int w, int h, int iw, int ih) {
    POINT p;
    p.x = align == 1 ? 3 : align == 3 ? w - iw - 3 : (w - iw) / 2;
    p.y = (h - ih + 1) / 2;
    return p;
}

void CxSkinButton::DrawButton(Gdiplus::Graphics* g) {
    // The control's own size: a transformed control's layer is its bounding box.
    RECT client;
    GetDrawRect(&client);
    const int w = client.right - client.left, h = client.bottom - client.top;
    const Look look = ChooseLook();
    if (look.image)
        DrawImageThreeSlice(g, look.image, Gdiplus::Rect(0, 0, w, h), m_nTransparency, look.greyed,
                            m_nButtonStretch, 15, 15);
    Gdiplus::Bitmap* content = look.content ? look.content : m_pContent[0];
    int iw = 0;
    if (content) {
        iw = int(content->GetWidth());
        const int ih = int(content->GetHeight());
        const POINT at = ContentImageOrigin(m_nContentAlign, w, h, iw, ih);
        g->DrawImage(content, Gdiplus::Rect(at.x, at.y, iw, ih), 0, 0, iw, ih, Gdiplus::UnitPixel);
    }
    if (m_strText.empty())
        return;
    // The text starts 2 pixels in from both sides and makes room for an image beside it. With w =
    // 100 and an image 16 wide, align 1 moves the left edge from 2 to 23 and align 3 the right
    // edge from 98 to 82. A centred image takes no room, so the text is drawn over it.
    RECT text{2, 0, w - 2, h};
    if (content) {
        if (m_nContentAlign == 1)
            text.left += iw + 5;
        else if (m_nContentAlign == 3)
            text.right -= iw;
    }
    Gdiplus::Font font(m_strFontFamily.c_str(), float(m_dFontSize), m_nFontStyle,
                       Gdiplus::UnitPoint);
    Gdiplus::SolidBrush brush{Gdiplus::Color(look.colour)};
    Gdiplus::StringFormat format;
    format.SetAlignment(AlignOf(m_nHAlign));
    format.SetLineAlignment(AlignOf(m_nVAlign));
    DrawTextImage(
        g, m_strText.c_str(),
        Gdiplus::Rect(text.left, text.top, text.right - text.left, text.bottom - text.top), &font,
        &brush, &format);
}

void CxSkinButton::Draw(CDC* dc, const RECT* clip) {
    if (!dc)
        return;
    OnPreDraw(dc, clip);
    Gdiplus::Graphics g(dc->m_hDC);
    PrepareGraphics(&g);
    DrawButton(&g);
    ResetGraphicsTransform(&g);
}

void CxSkinButton::OnLButtonDown(UINT flags, POINT point) {
    CxSkinCtrl::OnLButtonDown(flags, point);
    m_bPressed = 1;
    m_bMouseOver = 1;
    // Without a down image the press changes nothing that ChooseLook returns, so no redraw is
    // needed.
    if (m_pImages[kDown])
        Redraw(0);
}

void CxSkinButton::OnMouseMove(UINT flags, POINT point) {
    if (IsEnabled(1))
        ShowCursor(1);
    if (m_bPressed) {
        // The down look follows the pointer while the button is held.
        const BOOL inside = InClient(this, point);
        // Only crossing the edge changes the look; moves that stay on one side cost no redraw.
        if (inside != m_bMouseOver) {
            m_bMouseOver = inside;
            if (m_pImages[kDown])
                Redraw(0);
        }
    }
    // Set by the first move over the button. A release clears it, so the next move starts the
    // hover look again.
    if (!m_bHover) {
        m_bHover = 1;
        Redraw(0);
    }
    CLayerWnd::OnMouseMove(flags, point);
}

// State and redraw are settled before the click is reported, because the handler may destroy the
// button; FireClick therefore has to stay last.
void CxSkinButton::OnLButtonUp(UINT flags, POINT point) {
    m_bPressed = 0;
    m_bHover = 0;
    Redraw(0);
    CLayerWnd::OnLButtonUp(flags, point);
    // A disarmed button swallows one release, even one outside its area, and is armed again for
    // the next.
    if (!m_nArmed) {
        m_nArmed = 1;
        return;
    }
    if (InClient(this, point))
        FireClick();
}

// The armed flag plays no part here: a disarmed button still reports a double click.
void CxSkinButton::OnLButtonDblClk(UINT flags, POINT point) {
    if (InClient(this, point) && IsEnabled(1) && m_pButtonListener)
        m_pButtonListener->OnButtonDoubleClicked(m_strName.c_str());
}

void CxSkinButton::OnRButtonUp(UINT flags, POINT point) {
    if (InClient(this, point) && IsEnabled(1) && m_pButtonListener) {
        const std::u16string name = m_strName;
        m_pButtonListener->OnButtonRightClicked(name.c_str());
    }
    m_bPressed = 0;
    CLayerWnd::OnRButtonUp(flags, point);
}

void CxSkinButton::OnMouseLeave(int a, int b) {
    // Leaving also ends a press, so coming back with the mouse button held shows the hover look. A
    // release inside still clicks, as OnLButtonUp tests the point and not the flag.
    if (m_bHover || m_bPressed) {
        m_bHover = 0;
        m_bPressed = 0;
        Redraw(0);
    }
    ShowCursor(0);
    CLayerWnd::OnMouseLeave(a, b);
}

void CxSkinButton::FireClick() {
    if (!IsEnabled(1) || !m_pButtonListener)
        return;
    // The handler may destroy the button; the name is the call's own copy.
    const std::u16string name = GetName();
    m_pButtonListener->OnButtonClicked(name.c_str());
}
