/*
 * Edits one line of text held in a zero-terminated buffer and draws it with its selection and
 * blinking caret. Keys arrive through PreTranslateMessage and mouse events through MouseStep or
 * OnMouse; both change the buffer, the caret and the anchor. The characters between caret and
 * anchor are the selection, and m_nFirstVisible is the scroll position that SetCaretPos maintains.
 * Positions come from measuring text on the host DC, so Create has to set up the DC, font and
 * format first. A timer callback on another thread only asks for redraws, while Draw itself
 * toggles the caret.
 */
#include "controlprogram/skin/controls/SkinTextBox.h"

#include <algorithm>
#include <cstring>

#include <imm.h>
#include <mmsystem.h>

#include "controlprogram/skin/Handler.h"
#include "controlprogram/skin/drawing/SkinDraw.h"

IMPLEMENT_DYNAMIC(CxSkinTextBox, CxSkinCtrl)

namespace skin_text_box_detail {

// Judges one character without its position, so "-" and "." pass anywhere in the text.
bool IsNumberChar(WCHAR c) {
    return c == u'-' || c == u'.' || (c >= u'0' && c <= u'9');
}

bool IsDigitChar(WCHAR c) {
    return c >= u'0' && c <= u'9';
}

// Characters a pasted text may not carry.
bool IsPasteRefused(WCHAR c) {
    return c == u'\t' || c == u'\n' || c == u'\r' || c == 7 || c == 8 || c == 12 || c == 11 ||
           c == u'\'' || c == u'\\';
}

bool KeyDown(int vk) {
    // The high bit of GetKeyState means the key is down; the low bit is only the toggle state.
    return (GetKeyState(vk) & 0x8000) != 0;
}

}  // namespace skin_text_box_detail

using namespace skin_text_box_detail;

CxSkinTextBox::CxSkinTextBox() {
    LARGE_INTEGER f{};
    // The frequency has to be set before the first call of Now below, which divides by it.
    if (QueryPerformanceFrequency(&f) && f.QuadPart > 0)
        m_nFrequency = f.QuadPart;
    m_nBlinkMs = GetCaretBlinkTime();
    // Draw compares in seconds while the timer takes milliseconds, so both forms are kept: 530
    // becomes 0.53.
    m_dBlinkSeconds = double(m_nBlinkMs) / 1000.0;
    m_dLastToggle = Now();
    InitializeCriticalSection(&m_drawLock);
}

CxSkinTextBox::~CxSkinTextBox() {
    // The timer first: its callback reads the box.
    m_bFocused = 0;
    StopCaretTimer();
    // m_pFormat is not deleted with the others because it points to the static object that all
    // boxes share.
    delete m_pBackground;
    delete m_pFont;
    delete m_pBrush;
    delete[] m_pBuffer;
    m_pBuffer = nullptr;
    if (m_hHostDC)
        ::ReleaseDC(m_hHostWnd, m_hHostDC);
    DeleteCriticalSection(&m_drawLock);
}

// One format serves every text box, so alignment left by one box or one measurement is still in
// force for the next. Code that measures or draws must set the alignment it needs first. Trailing
// spaces are measured so that the caret moves on after a typed space.
Gdiplus::StringFormat* CxSkinTextBox::SharedFormat() {
    static Gdiplus::StringFormat format(Gdiplus::StringFormat::GenericTypographic());
    // The initialiser of this static runs once, so the flags are added a single time and not on
    // each call.
    static const bool flagged = [] {
        format.SetFormatFlags(format.GetFormatFlags() | Gdiplus::StringFormatFlagsNoWrap |
                              Gdiplus::StringFormatFlagsMeasureTrailingSpaces);
        return true;
    }();
    (void)flagged;
    return &format;
}

double CxSkinTextBox::Now() const {
    LARGE_INTEGER c{};
    QueryPerformanceCounter(&c);
    return double(c.QuadPart) / double(m_nFrequency);
}

// --- Buffer -------------------------------------------------------------------------------------

bool CxSkinTextBox::Grow(int need) {
    // At the maximum nothing more can be gained, and callers that loop on Grow rely on this false
    // to stop.
    if (m_nCapacity >= kMaxCapacity)
        return false;
    int capacity;
    // The first block has 256 characters whatever was asked for, so one call may not be enough.
    // For a need of 1000 the first call gives 256 and the second, as 1000 exceeds 512, gives 2000,
    // or kMaxCapacity if that is less.
    if (!m_pBuffer)
        capacity = 256;
    else if (need > 2 * m_nCapacity)
        capacity = std::min(2 * need, kMaxCapacity);
    else
        capacity = std::min(2 * m_nCapacity, kMaxCapacity);
    auto* grown = new (std::nothrow) WCHAR[size_t(capacity)]();
    if (!grown)
        return false;
    // Only the characters are copied, not the terminator. The new block is zero-filled, so the
    // text still ends properly.
    if (m_pBuffer)
        std::memcpy(grown, m_pBuffer, size_t(m_nLength) * sizeof(WCHAR));
    delete[] m_pBuffer;
    m_pBuffer = grown;
    m_nCapacity = capacity;
    return true;
}

bool CxSkinTextBox::InsertChar(int index, WCHAR c) {
    // One place is always held back for the terminator, so the text can reach at most kMaxCapacity
    // - 1 characters.
    if (index < 0 || index > m_nLength || m_nLength >= kMaxCapacity - 1)
        return false;
    // A single Grow is enough here: the first block already holds far more than two characters,
    // and later calls double the capacity unless the maximum cuts it.
    if (m_nLength + 1 >= m_nCapacity && !Grow(m_nLength + 2))
        return false;
    std::memmove(m_pBuffer + index + 1, m_pBuffer + index,
                 size_t(m_nLength - index) * sizeof(WCHAR));
    m_pBuffer[index] = c;
    m_pBuffer[++m_nLength] = 0;
    return true;
}

// A negative length means zero-terminated text, scanned no further than kMaxCapacity. The text
// must not point into m_pBuffer, because Grow may free that block and the move below shifts it. On
// false the old text is unchanged.
bool CxSkinTextBox::InsertString(int index, const WCHAR* text, int length) {
    if (!text || index < 0 || index > m_nLength)
        return false;
    if (length < 0) {
        length = 0;
        while (length < kMaxCapacity && text[length])
            ++length;
    }
    const int total = m_nLength + length;
    if (total >= kMaxCapacity)
        return false;
    // This loops because the first Grow may return less than requested.
    while (m_nCapacity < total + 1)
        if (!Grow(total + 1))
            return false;
    std::memmove(m_pBuffer + index + length, m_pBuffer + index,
                 size_t(m_nLength - index) * sizeof(WCHAR));
    std::memcpy(m_pBuffer + index, text, size_t(length) * sizeof(WCHAR));
    m_nLength = total;
    m_pBuffer[m_nLength] = 0;
    return true;
}

bool CxSkinTextBox::DeleteChar(int index) {
    if (m_nLength == 0 || index < 0 || index >= m_nLength)
        return false;
    // The count includes the terminator: deleting index 1 of "abc" moves "c" and the zero, two
    // characters.
    std::memmove(m_pBuffer + index, m_pBuffer + index + 1,
                 size_t(m_nLength - index) * sizeof(WCHAR));
    --m_nLength;
    return true;
}

void CxSkinTextBox::ClearText() {
    if (m_pBuffer) {
        m_pBuffer[0] = 0;
        // The length must be zero before SetCaretPos runs, since that call clamps and measures
        // against it.
        m_nLength = 0;
    }
    m_nFirstVisible = 0;
    SetCaretPos(0);
    m_nAnchor = 0;
}

// The caret moves to the lower end before anything is removed, so it never lies beyond the
// shortened text. With caret 5 and anchor 2, index 2 is deleted three times. An empty selection
// deletes nothing.
void CxSkinTextBox::DeleteSelection() {
    const int lo = std::min(m_nCaret, m_nAnchor), hi = std::max(m_nCaret, m_nAnchor);
    SetCaretPos(lo);
    m_nAnchor = m_nCaret;
    for (int i = lo; i < hi; ++i)
        DeleteChar(lo);
}

// --- Measuring ----------------------------------------------------------------------------------

const WCHAR* CxSkinTextBox::Shown(std::u16string& mask) const {
    if (!m_bPassword)
        return m_pBuffer;
    // The caller owns the mask string, and the returned pointer holds only as long as that string
    // is alive and unchanged. The mask has one character per real one, so indexes mean the same in
    // both.
    mask.assign(size_t(m_nLength), kMaskChar);
    return mask.c_str();
}

void CxSkinTextBox::SetFormatAlign(int align) {
    if (m_pFormat)
        m_pFormat->SetAlignment(Gdiplus::StringAlignment(std::clamp(align, 0, 2)));
}

// Measures the first count characters, always from the start of the text and not from the scroll
// position. It returns an empty box until the DC, font, format and buffer exist. It also leaves
// the shared format at the given alignment, so callers restore theirs afterwards.
Gdiplus::RectF CxSkinTextBox::Measure(int count, int align) {
    Gdiplus::RectF box(0, 0, 0, 0);
    if (!m_hHostDC || !m_pFont || !m_pFormat || count <= 0 || !m_pBuffer)
        return box;
    std::u16string mask;
    const WCHAR* text = Shown(mask);
    Gdiplus::Graphics g(m_hHostDC);
    PrepareGraphics(&g);
    SetFormatAlign(align);
    m_pFormat->SetLineAlignment(Gdiplus::StringAlignment(std::clamp(m_nVAlign, 0, 2)));
    g.MeasureString(text, std::min(count, m_nLength), m_pFont, m_layoutRect, m_pFormat, &box);
    return box;
}

// Gives the x of the caret before the character at index, as if the line were not scrolled. It
// also refreshes m_bOverflow and leaves the matching alignment in the shared format; IndexFromX
// and Draw depend on the flag.
int CxSkinTextBox::CaretX(int index) {
    const RECT& t = m_rcText;
    const int centre = t.left + (t.right - t.left) / 2;
    if (!m_pBuffer) {
        m_bOverflow = 0;
        return m_nHAlign == 0 ? t.left : m_nHAlign == 1 ? centre : t.right;
    }
    if (!m_hHostDC)
        return 0;
    const Gdiplus::RectF whole = Measure(m_nLength, 0);
    int align;
    // Text that fills the box is laid out from the left whatever m_nHAlign says, because scrolling
    // works from the left edge.
    if (whole.Width >= float(t.right - t.left)) {
        m_bOverflow = 1;
        align = 0;
    } else {
        m_bOverflow = 0;
        align = m_nHAlign;
    }
    SetFormatAlign(align);
    if (align == 0) {
        if (index <= 0)
            return t.left;
        const Gdiplus::RectF p = Measure(index, 0);
        return int(p.X + p.Width);
    }
    if (m_nLength == 0)
        return align == 1 ? centre : t.right;
    const Gdiplus::RectF all = Measure(m_nLength, align);
    if (index <= 0)
        return int(all.X);
    // The prefix is measured from the left and its width added to where the aligned text starts.
    // In a box from 10 to 110, centred text 40 wide starts at 40, so a prefix 15 wide puts the
    // caret at 55.
    const Gdiplus::RectF p = Measure(index, 0);
    SetFormatAlign(align);
    return int(p.Width + all.X);
}

CxSkinTextBox::Hit CxSkinTextBox::IndexFromX(int x) {
    if (m_nLength == 0 || !m_hHostDC)
        return {0, false};
    // The alignment in force is the one the caret measurement leaves.
    const int s = CaretX(m_nFirstVisible);
    const int align = m_bOverflow ? 0 : m_nHAlign;
    Hit hit{m_nLength, false};
    if (align == 0) {
        float previous = 0;
        // Looks for the first prefix whose right edge reaches x, then tells which half of that
        // character was hit. With edges at 20 and 30, x 27 lies past the middle at 25 and counts
        // as after the character.
        for (int k = 1; k <= m_nLength; ++k) {
            const Gdiplus::RectF p = Measure(k, 0);
            const float r = p.X + p.Width;
            if (float(x) <= r) {
                hit = {k - 1, float(x) > (r + previous) / 2};
                break;
            }
            previous = r;
        }
    } else {
        const int shifted = x - s;
        const Gdiplus::RectF all = Measure(m_nLength, align);
        if (float(shifted) < all.X) {
            hit = {0, false};
        } else if (float(shifted) > all.X + all.Width) {
            hit = {m_nLength, false};
        } else {
            float previous = 0;
            for (int k = 1; k <= m_nLength; ++k) {
                const float e = all.X + Measure(k, 0).Width;
                if (float(shifted) <= e) {
                    hit = {k - 1, float(x) > (e + previous) / 2};
                    break;
                }
                previous = e;
            }
        }
        SetFormatAlign(align);
    }
    // A position behind the last character is reported as the end, with the after flag set.
    // CaretFromPoint therefore must not add one to it.
    if (hit.index >= m_nLength && !hit.after)
        hit = {m_nLength, true};
    return hit;
}

int CxSkinTextBox::CaretFromPoint(POINT point) {
    // Adds the scrolled-off width, because IndexFromX works on the unscrolled line. With the text
    // edge at 5 and the first visible character at 105, a click at 15 is looked up at 115.
    const Hit hit = IndexFromX(point.x + CaretX(m_nFirstVisible) - m_rcText.left);
    return hit.after && hit.index < m_nLength ? hit.index + 1 : std::min(hit.index, m_nLength);
}

// Clamps the caret and scrolls just enough to show it. The anchor is left alone, so a caller that
// does not want to extend the selection must set m_nAnchor itself.
void CxSkinTextBox::SetCaretPos(int index) {
    m_nCaret = std::clamp(index, 0, m_nLength);
    const int x0 = CaretX(m_nFirstVisible);
    const int x1 = CaretX(m_nCaret);
    if (x1 < x0) {
        m_nFirstVisible = m_nCaret;
        return;
    }
    const int w = m_rcText.right - m_rcText.left;
    if (x0 + w >= x1)
        return;
    // The caret is past the right edge, so the view must start at t or later. With width 100 and
    // the caret at 250, t is 150; a character starting at 145 would be cut, so the next one
    // becomes the first visible.
    const int t = x1 - w;
    const int j = std::min(IndexFromX(t).index, m_nLength);
    m_nFirstVisible = std::min(CaretX(j) < t ? j + 1 : j, m_nLength);
}

// --- Setting the text ---------------------------------------------------------------------------

bool CxSkinTextBox::BuildFont(int style) {
    const std::u16string& family =
        GetFontFamily().empty() ? CxSkinCtrl::DefaultFontName() : GetFontFamily();
    // The new font is checked before the old one is deleted, so on failure the box keeps a working
    // font.
    auto* font = new Gdiplus::Font(family.c_str(), float(m_dFontSize), style, Gdiplus::UnitPoint);
    if (!font->IsAvailable()) {
        delete font;
        return false;
    }
    delete m_pFont;
    m_pFont = font;
    return true;
}

// One bad character rejects the whole text, and empty text passes. With both flags set only digits
// get through, as the stricter test decides.
bool CxSkinTextBox::PassesFilters(const WCHAR* text, size_t length) const {
    for (size_t i = 0; i < length; ++i) {
        if (m_bNumberOnly && !IsNumberChar(text[i]))
            return false;
        if (m_bNatural && !IsDigitChar(text[i]))
            return false;
    }
    return true;
}

// Replaces the whole text or leaves it alone: text that is too long or fails the filters is
// dropped silently. The hint is set through here as well and must pass the same filters.
// m_nMaxLength is not applied, so the length may exceed it.
void CxSkinTextBox::SetText(const WCHAR* text, BOOL redraw) {
    const std::u16string value = text ? text : u"";
    if (value.size() >= size_t(kMaxCapacity - 1))
        return;
    if (!PassesFilters(value.data(), value.size()))
        return;
    // Text equal to the hint is shown in italics, and the next different text brings back the
    // normal font. The font is changed before the buffer is cleared, so a failed font leaves the
    // old text in place.
    if (!m_strHint.empty() && value == m_strHint) {
        if (!m_bHintStyle) {
            if (!BuildFont(m_nFontStyle | Gdiplus::FontStyleItalic))
                return;
            m_bHintStyle = 1;
        }
    } else if (m_bHintStyle) {
        if (!BuildFont(m_nFontStyle))
            return;
        m_bHintStyle = 0;
    }
    ClearText();
    const int length = int(value.size());
    // This also allocates for empty text, so m_pBuffer is not null after a successful call.
    while (m_nCapacity <= length)
        if (!Grow(length + 1))
            return;
    std::memcpy(m_pBuffer, value.data(), value.size() * sizeof(WCHAR));
    m_nLength = length;
    m_pBuffer[m_nLength] = 0;
    m_nFirstVisible = 0;
    SetCaretPos(0);
    m_nAnchor = 0;
    if (redraw)
        Redraw(0);
}

std::u16string CxSkinTextBox::GetText() {
    return m_pBuffer ? std::u16string(m_pBuffer, size_t(m_nLength)) : std::u16string();
}

BOOL CxSkinTextBox::SetBackgroundImage(const WCHAR* path) {
    delete m_pBackground;
    m_pBackground = nullptr;
    if (!path || !*path)
        return FALSE;
    // The caller of LoadImageFile owns the result here: it is freed on the next call or in the
    // destructor.
    m_pBackground = LoadImageFile(path);
    return m_pBackground != nullptr;
}

BOOL CxSkinTextBox::SetReadOnly(BOOL readOnly) {
    m_bReadOnly = readOnly;
    m_bNoCaret = readOnly != 0;
    return readOnly != 0;
}

void CxSkinTextBox::SetNumberOnly(BOOL numberOnly) {
    m_bNumberOnly = numberOnly;
    m_bNoCaret = 0;
}

void CxSkinTextBox::SetNatural(BOOL natural) {
    m_bNatural = natural;
    m_bNoCaret = 0;
}

void CxSkinTextBox::SetPassword(BOOL password) {
    m_bPassword = password;
    m_bNoCaret = 0;
}

// A box that shows its hint counts as empty, although GetText returns the hint in that state.
BOOL CxSkinTextBox::HasText() {
    if (m_nLength == 0)
        return FALSE;
    return m_strHint.empty() || GetText() != m_strHint;
}

BOOL CxSkinTextBox::CanPaste() {
    return IsClipboardFormatAvailable(CF_UNICODETEXT);
}

// --- Drawing ------------------------------------------------------------------------------------

void CxSkinTextBox::Draw(CDC* dc, const RECT* clip) {
    if (!dc || !IsVisible())
        return;
    // There is no return between this and the matching Leave at the end; one added in between
    // would keep the lock held.
    EnterCriticalSection(&m_drawLock);
    OnPreDraw(dc, clip);
    Gdiplus::Graphics g(dc->m_hDC);
    PrepareGraphics(&g);
    g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
    RECT own;
    GetClientRect(&own);
    const int width = own.right - own.left, height = own.bottom - own.top;
    const bool enabled = CLayerWnd::IsEnabled(1);
    if (m_pBackground) {
        const Gdiplus::Rect dst(0, 0, width, height);
        if (enabled && m_nTransparency < 1) {
            g.DrawImage(m_pBackground, dst);
        } else {
            // The matrix is the identity except for alpha. A disabled box starts at 0.4 and the
            // transparency is a percentage, so disabled with 50 gives 0.2.
            Gdiplus::ColorMatrix m{};
            for (int i = 0; i < 5; ++i)
                m.m[i][i] = 1.0f;
            float alpha = enabled ? 1.0f : 0.4f;
            if (m_nTransparency > 0)
                alpha *= float(100 - m_nTransparency) / 100.0f;
            m.m[3][3] = alpha;
            Gdiplus::ImageAttributes attributes;
            attributes.SetColorMatrix(&m);
            g.DrawImage(m_pBackground, dst, 0, 0, int(m_pBackground->GetWidth()),
                        int(m_pBackground->GetHeight()), Gdiplus::UnitPixel, &attributes);
        }
    } else if (m_bHasBackground) {
        Gdiplus::SolidBrush fill{Gdiplus::Color(m_crBackground)};
        g.FillRectangle(&fill, 0, 0, width, height);
    }
    // Scrolls again before anything is measured, because some paths set m_nCaret directly without
    // SetCaretPos. The x values below are only right after this.
    SetCaretPos(m_nCaret);
    const int xs = CaretX(m_nFirstVisible);
    const int xc = CaretX(m_nCaret);
    const int xa = m_nAnchor != m_nCaret ? CaretX(m_nAnchor) : xc;
    const bool nearLine = m_bOverflow || m_nHAlign == 0;
    const RECT& t = m_rcText;
    if (m_nCaret != m_nAnchor) {
        RECT sel{std::min(xa, xc), t.top, std::max(xa, xc), t.bottom};
        // Moves the selection from the unscrolled line into the box. With the text edge at 4 and
        // the first visible character at 104, 120 to 150 becomes 20 to 50.
        OffsetRect(&sel, nearLine ? t.left - xs : -1, 0);
        RECT shown;
        // Clips the fill to the text area, since a long selection can reach beyond the visible
        // part on both sides.
        if (IntersectRect(&shown, &sel, &t)) {
            Gdiplus::SolidBrush fill{Gdiplus::Color(m_crSelection)};
            g.FillRectangle(&fill, int(shown.left), int(shown.top), int(shown.right - shown.left),
                            int(shown.bottom - shown.top));
        }
    }
    if (m_pBuffer && m_nLength > m_nFirstVisible && m_pFont && m_pBrush && m_pFormat) {
        std::u16string mask;
        const WCHAR* text = Shown(mask);
        SetFormatAlign(nearLine ? 0 : m_nHAlign);
        m_pFormat->SetLineAlignment(Gdiplus::StringAlignment(std::clamp(m_nVAlign, 0, 2)));
        // Scrolling is done by leaving out the characters before m_nFirstVisible and drawing the
        // rest from the start of the text area.
        const std::u16string visible(text + m_nFirstVisible, size_t(m_nLength - m_nFirstVisible));
        DrawTextImage(
            &g, visible.c_str(),
            Gdiplus::Rect(int(t.left), int(t.top), int(t.right - t.left), int(t.bottom - t.top)),
            m_pFont, m_pBrush, m_pFormat);
    }
    // The tick comes one period after the last toggle: a millisecond of rounding is not a miss.
    if (m_nTimer && Now() - m_dLastToggle >= m_dBlinkSeconds - 0.001) {
        // The toggle happens here and not in the timer callback, so a redraw for another reason
        // within the period does not disturb the rhythm.
        m_bCaretOn = !m_bCaretOn;
        m_dLastToggle = Now();
    }
    if (m_bFocused && m_bCaretOn && !m_bNoCaret) {
        float x = 0;
        const float w = float(t.right - t.left);
        const float base = float(xc - xs + t.left);
        if (nearLine) {
            // With xc at 130, xs at 104 and the text edge at 4, base is 30 and the one-pixel caret
            // starts at 29.5.
            x = base - 0.5f;
        } else if (m_nHAlign == 1) {
            x = m_nLength == 0 || m_nFirstVisible != 0 ? base + 0.5f * w - 0.5f : float(xc) - 0.5f;
        } else if (m_nHAlign == 2) {
            x = m_nLength == 0 || m_nFirstVisible != 0 ? base + float(t.right) - 2.5f
                                                       : float(xc) - 0.5f;
        }
        Gdiplus::SolidBrush ink{Gdiplus::Color(m_crCaret)};
        g.FillRectangle(&ink, x, float(t.top), 1.0f, float(t.bottom - t.top));
    }
    ResetGraphicsTransform(&g);
    LeaveCriticalSection(&m_drawLock);
}

// --- Caret timer --------------------------------------------------------------------------------

void CxSkinTextBox::RestartCaretBlink() {
    m_bCaretOn = 1;
    m_dLastToggle = Now();
}

void CxSkinTextBox::StartCaretTimer() {
    // A "no blink" setting shows a steady caret.
    if (m_bNoCaret || m_nTimer || m_nBlinkMs == 0 || m_nBlinkMs == 0xFFFFFFFF)
        return;
    if (!m_hHostWnd)
        m_hHostWnd = GetHostWnd();
    // The timer gets a raw pointer to this box, so it must be stopped before the box goes away. A
    // result of 0 means no timer was started, which matches the "none" value of m_nTimer.
    m_nTimer = timeSetEvent(m_nBlinkMs, 0, &CxSkinTextBox::OnCaretTimer,
                            reinterpret_cast<DWORD_PTR>(this), TIME_PERIODIC);
}

void CxSkinTextBox::StopCaretTimer() {
    // The id is taken out in one step before the timer is killed. A tick still under way then
    // finds a different id and leaves, and a second stop has nothing to kill.
    const UINT id = m_nTimer.exchange(0);
    // timeKillEvent returns once a callback in progress has ended.
    if (id)
        timeKillEvent(id);
}

void CALLBACK CxSkinTextBox::OnCaretTimer(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* self = reinterpret_cast<CxSkinTextBox*>(user);
    // The id test drops late ticks of a timer that has since been stopped or replaced.
    if (!self || !self->m_bFocused || self->m_nTimer != id)
        return;
    // Never the window's thread: the redraw is posted, the listener may arrange it itself.
    int arranged = 0;
    if (IxSkinTextBoxListener* listener = self->m_pListener)
        arranged = listener->OnRedrawRequest(self->m_strName.c_str());
    // A listener that returns nonzero has taken over the redraw, so nothing is posted. The cast to
    // CLayerWnd comes first so that the message carries the address of that base, which may differ
    // from the box's own.
    if (!arranged && self->m_hHostWnd)
        ::PostMessageW(self->m_hHostWnd, kRedrawMessage,
                       reinterpret_cast<WPARAM>(static_cast<CLayerWnd*>(self)), 0);
}

// --- Keyboard -----------------------------------------------------------------------------------

BOOL CxSkinTextBox::PreTranslateMessage(MSG* msg) {
    if (!msg)
        return FALSE;
    if (m_bReadOnly)
        return TRUE;
    if (!m_bNoCaret)
        StopCaretTimer();
    BOOL handled;
    if (OnKeyDown(msg->message, msg->wParam, msg->lParam)) {
        Redraw(0);
        handled = TRUE;
    } else {
        handled = OnChar(msg->message, msg->wParam, msg->lParam);
    }
    if (!m_bNoCaret) {
        RestartCaretBlink();
        StartCaretTimer();
    }
    return handled;
}

void CxSkinTextBox::ReportEnter() {
    if (!m_pListener)
        return;
    std::u16string text = GetText();
    // Leading zeros are dropped only in the reported copy, and the last digit stays: "007" is
    // reported as "7" and "000" as "0". The box goes on showing what was typed.
    if (m_bNatural)
        while (text.size() > 1 && text[0] == u'0')
            text.erase(0, 1);
    m_pListener->OnTextSubmitted(m_strName.c_str(), text.c_str());
}

void CxSkinTextBox::ReportContextMenu(POINT point) {
    // While this is set, OnKillFocus keeps the caret and selection, so a menu opened by the
    // listener can still act on them. The menu point must also be stored before the listener is
    // called.
    m_bMenuPending = 1;
    if (!m_strHint.empty() && (!m_pBuffer || GetText() == m_strHint)) {
        SetText(u"", 0);
        Redraw(0);
    }
    m_ptMenu = point;
    if (m_pListener)
        m_pListener->OnContextMenu(m_strName.c_str());
    m_bMenuPending = 0;
}

BOOL CxSkinTextBox::IsActive() {
    return IsVisible() && CLayerWnd::IsEnabled(1);
}

BOOL CxSkinTextBox::OnKeyDown(UINT message, WPARAM wParam, LPARAM) {
    if (!IsActive() || message != WM_KEYDOWN)
        return FALSE;
    const bool shift = KeyDown(VK_SHIFT), ctrl = KeyDown(VK_CONTROL);
    // Runs after the caret has moved. Without Shift the anchor follows and the selection
    // collapses; with Shift it stays, so going from 3 to 4 selects one character.
    auto shiftAware = [&] {
        if (!shift)
            m_nAnchor = m_nCaret;
        RestartCaretBlink();
    };
    switch (wParam) {
        case VK_RETURN:
            // Without a listener the key counts as unhandled and PreTranslateMessage passes it on
            // to OnChar.
            if (!m_pListener)
                return FALSE;
            ReportEnter();
            return TRUE;
        case VK_UP:
        case VK_DOWN:
            return TRUE;
        case VK_END:
            SetCaretPos(m_nLength);
            shiftAware();
            return TRUE;
        case VK_HOME:
            SetCaretPos(0);
            shiftAware();
            return TRUE;
        case VK_LEFT:
            if (ctrl)
                SetCaretPos(0);
            else if (m_nCaret > 0)
                SetCaretPos(m_nCaret - 1);
            shiftAware();
            return TRUE;
        case VK_RIGHT:
            if (ctrl)
                SetCaretPos(m_nLength);
            else if (m_nCaret < m_nLength)
                SetCaretPos(m_nCaret + 1);
            shiftAware();
            return TRUE;
        case VK_INSERT:
            if (ctrl)
                Copy();
            else if (shift)
                Paste();
            return FALSE;
        case VK_DELETE:
            // A selection is deleted as a whole; otherwise the character right of the caret goes.
            // In the second case the view moves back by one, so the shortened line shows more of
            // its beginning.
            if (m_nCaret != m_nAnchor)
                DeleteSelection();
            else if (DeleteChar(m_nCaret))
                m_nFirstVisible = std::max(0, m_nFirstVisible - 1);
            RestartCaretBlink();
            return TRUE;
        case VK_APPS: {
            RECT r;
            GetClientRect(&r);
            ReportContextMenu(POINT{(r.right - r.left) / 2, (r.bottom - r.top) / 2});
            return TRUE;
        }
        default:
            return FALSE;
    }
}

// Text characters are filtered and inserted, lower codes act as commands, and input method
// messages deliver composed text. A refused character still returns TRUE, so nobody else handles
// it.
BOOL CxSkinTextBox::OnChar(UINT message, WPARAM wParam, LPARAM lParam) {
    if (!IsActive())
        return FALSE;
    if (message == WM_CHAR) {
        const WCHAR c = WCHAR(wParam);
        if (c >= 30 || c == 0) {
            if ((m_bNumberOnly && !IsNumberChar(c)) || (m_bNatural && !IsDigitChar(c)) ||
                m_bReadOnly || m_nLength + 1 > m_nMaxLength)
                return TRUE;
            DeleteSelection();
            if (InsertChar(m_nCaret, c))
                SetCaretPos(m_nCaret + 1);
            m_nAnchor = m_nCaret;
            RestartCaretBlink();
            Redraw(0);
            return TRUE;
        }
        // Judging by the branches, 1 selects all, 3 copies, 24 cuts, 8 deletes backwards, 13
        // submits and 22 pastes. Other codes are swallowed without effect.
        switch (c) {
            case 1:
                m_nAnchor = 0;
                SetCaretPos(m_nLength);
                Redraw(0);
                break;
            case 3:
                Copy();
                break;
            case 24:
                // Copy refuses a password box, so cutting there would delete the text without
                // putting it on the clipboard.
                if (!m_bPassword) {
                    Copy();
                    DeleteSelection();
                    Redraw(0);
                }
                break;
            case 8:
                if (m_nCaret != m_nAnchor) {
                    DeleteSelection();
                    Redraw(0);
                } else if (m_nCaret > 0) {
                    // The caret steps back first and the character now at its index is deleted:
                    // from caret 3, index 2 goes.
                    SetCaretPos(m_nCaret - 1);
                    m_nAnchor = m_nCaret;
                    DeleteChar(m_nCaret);
                    m_nFirstVisible = std::max(0, m_nFirstVisible - 1);
                    Redraw(0);
                }
                RestartCaretBlink();
                break;
            case 13:
                ReportEnter();
                break;
            case 22:
                if (Paste())
                    Redraw(0);
                break;
            default:
                break;
        }
        return TRUE;
    }
    if (message == WM_IME_STARTCOMPOSITION || message == WM_IME_ENDCOMPOSITION) {
        std::fill(std::begin(m_imeResult), std::end(m_imeResult), WCHAR(0));
        return FALSE;
    }
    if (message == WM_IME_COMPOSITION && (lParam & GCS_RESULTSTR)) {
        HWND window = m_hHostWnd ? m_hHostWnd : GetHostWnd();
        HIMC context = ImmGetContext(window);
        LONG bytes = 0;
        if (context) {
            bytes = ImmGetCompositionStringW(context, GCS_RESULTSTR, m_imeResult,
                                             DWORD(sizeof(m_imeResult)));
            ImmReleaseContext(window, context);
        }
        // An error is negative; an answer beyond the buffer is not believed.
        int count = 0;
        // The size is in bytes and a WCHAR has two, so 6 bytes are 3 characters.
        if (bytes > 0 && bytes <= LONG(sizeof(m_imeResult)))
            count = int(bytes / 2);
        if (count > 0 && !m_bReadOnly && PassesFilters(m_imeResult, size_t(count))) {
            // Composed text is shortened to the room left: with a limit of 10 and 8 characters
            // present, 2 of 5 are taken. The inner maximum is needed because SetText can leave
            // more than m_nMaxLength characters.
            count = std::min(count, std::max(0, m_nMaxLength - m_nLength));
            if (count > 0 && InsertString(m_nCaret, m_imeResult, count)) {
                // Adds to the caret without scrolling; SetCaretPos at the next Draw brings it into
                // view.
                m_nCaret += count;
                m_nAnchor = m_nCaret;
                Redraw(0);
            }
        }
        std::fill(std::begin(m_imeResult), std::end(m_imeResult), WCHAR(0));
        return FALSE;
    }
    return FALSE;
}

// --- Mouse --------------------------------------------------------------------------------------

BOOL CxSkinTextBox::OnMouse(UINT message, POINT point) {
    if (!IsActive())
        return FALSE;
    switch (message) {
        case WM_LBUTTONDOWN:
            m_bDragging = 1;
            SetCaretPos(CaretFromPoint(point));
            // Pressing the button sets both ends of the selection. Moving then changes only the
            // caret, so dragging extends the selection from here.
            m_nAnchor = m_nCaret;
            RestartCaretBlink();
            return TRUE;
        case WM_MOUSEMOVE:
            if (m_bDragging)
                SetCaretPos(CaretFromPoint(point));
            return TRUE;
        case WM_LBUTTONUP:
            m_bDragging = 0;
            return TRUE;
        case WM_LBUTTONDBLCLK:
            m_nAnchor = 0;
            SetCaretPos(m_nLength);
            RestartCaretBlink();
            return TRUE;
        case WM_RBUTTONDOWN:
            // Set on the press already, so that a loss of focus before the release does not reset
            // the selection.
            m_bMenuPending = 1;
            return TRUE;
        case WM_RBUTTONUP:
            ReportContextMenu(point);
            return TRUE;
        default:
            return FALSE;
    }
}

// Gives left-button and move events the same bracket as keys: timer stopped, event applied,
// redraw, then a fresh blink period.
void CxSkinTextBox::MouseStep(UINT message, POINT point) {
    ShowCursor(1);
    if (!m_bNoCaret)
        StopCaretTimer();
    OnMouse(message, point);
    Redraw(0);
    if (!m_bNoCaret) {
        RestartCaretBlink();
        StartCaretTimer();
    }
}

// The box updates its caret before the base class sees the event. A read-only box returns first,
// so the base class gets nothing either; the other left-button and move handlers work alike.
void CxSkinTextBox::OnLButtonDown(UINT flags, POINT point) {
    if (m_bReadOnly)
        return;
    MouseStep(WM_LBUTTONDOWN, point);
    CxSkinCtrl::OnLButtonDown(flags, point);
}

void CxSkinTextBox::OnMouseMove(UINT flags, POINT point) {
    if (m_bReadOnly)
        return;
    MouseStep(WM_MOUSEMOVE, point);
    CxSkinCtrl::OnMouseMove(flags, point);
}

void CxSkinTextBox::OnLButtonUp(UINT flags, POINT point) {
    if (m_bReadOnly)
        return;
    MouseStep(WM_LBUTTONUP, point);
    CxSkinCtrl::OnLButtonUp(flags, point);
}

void CxSkinTextBox::OnLButtonDblClk(UINT flags, POINT point) {
    if (m_bReadOnly)
        return;
    MouseStep(WM_LBUTTONDBLCLK, point);
    CxSkinCtrl::OnLButtonDblClk(flags, point);
}

// Right-button events go straight to OnMouse, without the base class and without restarting the
// caret timer.
void CxSkinTextBox::OnRButtonDown(UINT, POINT point) {
    if (m_bReadOnly)
        return;
    OnMouse(WM_RBUTTONDOWN, point);
}

void CxSkinTextBox::OnRButtonUp(UINT, POINT point) {
    if (m_bReadOnly)
        return;
    OnMouse(WM_RBUTTONUP, point);
}

void CxSkinTextBox::OnMouseLeave(int, int) {
    ShowCursor(0);
    SetMouseOver(0);
}

// --- Clipboard ----------------------------------------------------------------------------------

BOOL CxSkinTextBox::Copy() {
    if (m_nCaret == m_nAnchor || m_bPassword || !m_pBuffer)
        return FALSE;
    if (!OpenClipboard(nullptr))
        return FALSE;
    EmptyClipboard();
    const int lo = std::min(m_nCaret, m_nAnchor), hi = std::max(m_nCaret, m_nAnchor);
    BOOL done = FALSE;
    // Sized for the whole text, which is enough for any selection plus the terminator.
    if (HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size_t(m_nLength + 1) * sizeof(WCHAR))) {
        if (auto* p = static_cast<WCHAR*>(GlobalLock(block))) {
            std::memcpy(p, m_pBuffer + lo, size_t(hi - lo) * sizeof(WCHAR));
            p[hi - lo] = 0;
            GlobalUnlock(block);
            // After a successful call the clipboard owns the block, so it may be freed only when
            // this fails.
            done = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
        }
        if (!done)
            GlobalFree(block);
    }
    CloseClipboard();
    return done;
}

// Takes the clipboard text as a whole or not at all. The checks come before DeleteSelection, so
// text they refuse leaves the box and its selection unchanged.
BOOL CxSkinTextBox::Paste() {
    if (!OpenClipboard(nullptr))
        return FALSE;
    BOOL pasted = FALSE;
    HANDLE block = GetClipboardData(CF_UNICODETEXT);
    const WCHAR* text = block ? static_cast<const WCHAR*>(GlobalLock(block)) : nullptr;
    if (text) {
        // Another program wrote the block: every scan stays inside it.
        const size_t room = GlobalSize(block) / sizeof(WCHAR);
        size_t length = 0;
        while (length < room && text[length])
            ++length;
        // Reaching the end of the block without a zero means the text is not terminated, and it is
        // refused.
        bool ok = length < room && !m_bReadOnly;
        for (size_t i = 0; ok && i < length; ++i)
            ok = !(m_bPasteFilter && IsPasteRefused(text[i]));
        ok = ok && PassesFilters(text, length) &&
             size_t(m_nLength) + length <= size_t(std::max(0, m_nMaxLength));
        if (ok) {
            const int lo = std::min(m_nCaret, m_nAnchor), hi = std::max(m_nCaret, m_nAnchor);
            // Counts what remains after the selection is removed, so InsertString below has room
            // within kMaxCapacity.
            if (m_nLength - (hi - lo) + int(length) < kMaxCapacity) {
                DeleteSelection();
                if (InsertString(m_nCaret, text, int(length))) {
                    SetCaretPos(m_nCaret + int(length));
                    m_nAnchor = m_nCaret;
                    pasted = TRUE;
                }
            }
        }
        GlobalUnlock(block);
    }
    CloseClipboard();
    return pasted;
}

// --- Focus --------------------------------------------------------------------------------------

void CxSkinTextBox::SetFocus(BOOL keepText) {
    if (m_bFocused)
        return;
    CLayerWnd::SetFocus();
    m_bFocused = 1;
    if (m_bClearText && !keepText)
        ClearText();
    // The hint gives way to an empty text as soon as the user enters the box; OnKillFocus puts it
    // back if nothing was typed.
    if (!m_strHint.empty() && (!m_pBuffer || GetText() == m_strHint))
        SetText(u"", 0);
    if (!m_bNoCaret) {
        RestartCaretBlink();
        StartCaretTimer();
    }
}

// Unlike OnKillFocus, this leaves caret, selection and text alone and does not tell the listener.
void CxSkinTextBox::KillFocus() {
    StopCaretTimer();
    m_bCaretOn = 0;
    m_bFocused = 0;
    Redraw(0);
}

void CxSkinTextBox::OnKillFocus(CLayerWnd*) {
    StopCaretTimer();
    m_bCaretOn = 0;
    m_bFocused = 0;
    // Skipped while a context menu is pending, since its commands work on the selection. Otherwise
    // caret and anchor return to the start, and an empty box gets its hint again.
    if (!m_bMenuPending) {
        m_nCaret = m_nAnchor = 0;
        if (!m_strHint.empty() && m_nLength == 0)
            SetText(m_strHint.c_str(), 0);
    }
    if (m_pListener)
        m_pListener->OnEditEnded(m_strName.c_str(), GetText().c_str());
    Redraw(0);
}

// Cut, Copy and Delete answer whether there was a selection, and Paste whether text went in. An
// unknown or null item returns FALSE. In every case the box takes the focus back with its text
// kept.
BOOL CxSkinTextBox::DoMenuCommand(const WCHAR* item) {
    const std::u16string name = item ? item : u"";
    BOOL result = FALSE;
    const bool selection = m_nCaret != m_nAnchor;
    if (name == u"TextBox_Cut") {
        if (selection && !m_bPassword) {
            Copy();
            DeleteSelection();
        }
        result = selection;
    } else if (name == u"TextBox_Copy") {
        if (selection && !m_bPassword)
            Copy();
        result = selection;
    } else if (name == u"TextBox_Paste") {
        result = Paste();
    } else if (name == u"TextBox_Delete") {
        if (selection)
            DeleteSelection();
        result = selection;
    } else if (name == u"TextBox_SelectAll") {
        m_nAnchor = 0;
        SetCaretPos(m_nLength);
        result = TRUE;
    }
    SetFocus(TRUE);
    RestartCaretBlink();
    Redraw(0);
    return result;
}

// --- Creation -----------------------------------------------------------------------------------

void CxSkinTextBox::LayoutText() {
    RECT r{0, 0, m_nWidth, m_nHeight};
    InflateRect(&r, -m_nOuterInset, -m_nOuterInset);
    InflateRect(&r, -m_nInnerInset, -m_nInnerInset);
    m_rcText = r;
    m_layoutRect = Gdiplus::RectF(float(r.left), float(r.top), float(r.right - r.left),
                                  float(r.bottom - r.top));
}

int CxSkinTextBox::Create() {
    // One missing side is enough to take both from the image: 0 by 30 with a 64 by 48 image
    // becomes 64 by 48.
    if ((m_nWidth == 0 || m_nHeight == 0) && m_pBackground) {
        m_nWidth = int(m_pBackground->GetWidth());
        m_nHeight = int(m_pBackground->GetHeight());
    }
    const RECT r{m_nLeft, m_nTop, m_nLeft + m_nWidth, m_nTop + m_nHeight};
    const BOOL ok = CxSkinCtrl::Create(r, m_pParentLayer, m_nCtrlId);
    // Text area, DC, font and format must be ready before the hint is set below, because SetText
    // places the caret by measuring with them.
    LayoutText();
    if (!m_hHostWnd)
        m_hHostWnd = GetHostWnd();
    // The DC is kept for the life of the box for measuring, and the destructor releases it with
    // the same window handle.
    if (!m_hHostDC && m_hHostWnd)
        m_hHostDC = ::GetDC(m_hHostWnd);
    // A font built earlier by SetText is kept, together with its hint style.
    if (!m_pFont) {
        BuildFont(m_nFontStyle);
        m_bHintStyle = 0;
    }
    if (!m_pBrush)
        m_pBrush = new Gdiplus::SolidBrush(
            Gdiplus::Color(CLayerWnd::IsEnabled(1) ? m_crForeground : m_crDisabledForeground));
    if (!m_pFormat) {
        m_pFormat = SharedFormat();
        m_pFormat->SetAlignment(Gdiplus::StringAlignment(std::clamp(m_nHAlign, 0, 2)));
        m_pFormat->SetLineAlignment(Gdiplus::StringAlignment(std::clamp(m_nVAlign, 0, 2)));
    }
    if (!m_strHint.empty())
        SetText(m_strHint.c_str(), 0);
    if (ok) {
        IHandler* handler = FindListener();
        // The cast is not checked at run time: the handler found must be an IxSkinTextBoxListener.
        // Without a handler the pointer is null, which the reporting methods test for.
        m_pListener = handler ? static_cast<IxSkinTextBoxListener*>(handler) : nullptr;
        Update();
    }
    return ok;
}
