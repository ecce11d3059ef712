/*
 * Runs a slider whose position is a float in internal units, the user's value times the scale.
 * Create scales the range and position, SetMap lays out bar, track and thumb, and SetPosition
 * clamps a new value and moves the thumb through PlaceThumb. The mouse either drags the thumb,
 * which writes the position directly, or pages towards the press through Step, repeated by a
 * multimedia timer whose callback posts a message to the host window. Listeners receive user
 * units, with final 0 during a drag and 1 after a step or a release. Images must be set before
 * Create, because SetMap raises an exception without a bar.
 */
#include "controlprogram/skin/controls/SkinSlider.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include <mmsystem.h>

#include "controlprogram/skin/Handler.h"
#include "controlprogram/skin/SkinControlsException.h"
#include "controlprogram/skin/drawing/SkinDraw.h"
#include "controlprogram/skin/windows/SkinToolTip.h"
#include "controlprogram/skin/Utility.h"

IMPLEMENT_DYNAMIC(CxSkinSlider, CxSkinCtrl)

namespace skin_slider_detail {

int RectWidth(const RECT& r) {
    return r.right - r.left;
}

int RectHeight(const RECT& r) {
    return r.bottom - r.top;
}

// The right and bottom edges are outside: a rectangle from 90 to 110 holds x from 90 to 109.
bool Contains(const RECT& r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// Grey (BT.601 weights) with half the alpha: the look of a disabled slider.
Gdiplus::ColorMatrix GreyMatrix() {
    Gdiplus::ColorMatrix m{};
    // Rows are source channels and columns are results, so red, green and blue all receive the
    // same weighted sum: pure red 255 becomes 76 in each.
    for (int c = 0; c < 3; ++c) {
        m.m[0][c] = 0.299f;
        m.m[1][c] = 0.587f;
        m.m[2][c] = 0.114f;
    }
    m.m[3][3] = 0.5f;
    m.m[4][4] = 1.0f;
    return m;
}

void DrawStretched(Gdiplus::Graphics* g, Gdiplus::Bitmap* image, const RECT& r,
                   const Gdiplus::ImageAttributes* attributes) {
    // A missing image or an empty rectangle draws nothing, so a progress bar without a thumb image
    // needs no check of its own. Null attributes draw the image unchanged.
    if (!image || RectWidth(r) <= 0 || RectHeight(r) <= 0)
        return;
    g->DrawImage(image, Gdiplus::Rect(r.left, r.top, RectWidth(r), RectHeight(r)), 0, 0,
                 int(image->GetWidth()), int(image->GetHeight()), Gdiplus::UnitPixel, attributes);
}

}  // namespace skin_slider_detail

using namespace skin_slider_detail;

CxSkinSlider::CxSkinSlider() = default;

CxSkinSlider::~CxSkinSlider() {
    // The timer callback holds this object's address, so the timer is stopped before anything is
    // freed.
    StopPageTimer();
    OnDestroy();
    delete m_pBar;
    delete m_pBarColor;
    delete m_pBarDisabled;
    for (auto* image : m_pThumb)
        delete image;
}

// Clears the pointer after deleting the tip, so a second call does nothing and ShowValueTip can
// build a new one later.
void CxSkinSlider::OnDestroy() {
    if (m_pValueTip) {
        m_pValueTip->DestroyWindow();
        delete m_pValueTip;
        m_pValueTip = nullptr;
    }
}

// The slot owns its image. The old one is deleted before the load, so after a failed load the slot
// is null when the exception is raised. The layout is not redone here; SetMap reads the image
// sizes.
void CxSkinSlider::SetSkinImage(const std::u16string& path, Gdiplus::Bitmap*& slot) {
    if (path.empty())
        return;
    delete slot;
    slot = LoadImageFile(path.c_str());
    if (!slot)
        ThrowSkinException(u"CxSkinSlider::SetSkinImage: failed to load skin (%s)!", path.c_str());
}

void CxSkinSlider::SetType(int type) {
    m_nType = type;
    // Any other type is stored but leaves the thumb and input flags as they were.
    if (type == 0 || type == 1) {
        m_bShowThumb = type == 0;
        m_bInteractive = type == 0;
    }
}

void CxSkinSlider::Enable(int enable) {
    SetEnabled(enable, 0);
    Redraw(0);
}

// Stores the limits as given, without scaling them or moving the thumb. Create multiplies whatever
// limits it finds by the scale, so limits set before it are in user units and limits set after it
// are in internal units.
void CxSkinSlider::SetRange(int minimum, int maximum) {
    if (minimum >= maximum)
        ThrowSkinException(u"CxSkinSlider::SetRange: max <= min error, exchange them !");
    m_nMin = minimum;
    m_nMax = maximum;
}

// With a scale of 10, a value of 3.7 becomes position 37.
int CxSkinSlider::SetPos(float value, int redraw) {
    if (m_nScale >= 2)
        value *= float(m_nScale);
    return SetPosition(value, redraw);
}

// Appends to the ticks already there. They are compared with the internal position and Create does
// not scale them. Step takes the next index as the next tick upwards, so they are expected in
// ascending order.
void CxSkinSlider::SetTicks(std::vector<int> ticks) {
    m_ticks.insert(m_ticks.end(), ticks.begin(), ticks.end());
}

void CxSkinSlider::SetShowValueTip(int show) {
    m_nShowValueTip = show;
    if (m_pValueTip && m_pValueTip->GetSafeHwnd() && ::IsWindowVisible(m_pValueTip->GetSafeHwnd()))
        ShowValueTip();
}

void CxSkinSlider::SetScale(unsigned scale) {
    if (scale < 10) {
        m_nScale = 1;
        return;
    }
    m_nScale = scale;
    // Counts the divisions by ten down to 1: a scale of 100 gives 2 digits and the format "%.2f".
    int digits = 0;
    for (unsigned s = scale; s > 1; s /= 10)
        ++digits;
    m_strFormat = FormatString(u"%%.%df", digits);
}

int CxSkinSlider::Create() {
    const RECT r{m_nLeft, m_nTop, m_nLeft + m_nWidth, m_nTop + m_nHeight};
    const BOOL ok = CxSkinCtrl::Create(r, m_pParentLayer, m_nCtrlId);
    if (!ok)
        return ok;
    // A listener found here replaces one set earlier through SetListener.
    if (IHandler* handler = FindListener())
        m_pSliderListener = static_cast<IxSkinSliderListener*>(handler);
    // From here on the limits and position are internal units: with scale 100, a range of 0 to 1
    // and position 0.5 become 0 to 100 and 50.
    if (m_nScale > 1) {
        // Taken wide and held within int: markup ranges are outside input.
        auto scaled = [&](long long v) {
            return int(std::clamp<long long>(v * m_nScale, INT_MIN, INT_MAX));
        };
        m_nMin = scaled(m_nMin);
        m_nMax = scaled(m_nMax);
        m_fPos *= float(m_nScale);
    }
    // The layout needs the client rectangle of the created control, and SetPosition needs the
    // track that the layout computes. The default position of -10000 is clamped to the minimum
    // there.
    SetMap();
    Update();
    SetPosition(m_fPos, 0);
    return ok;
}

// The track is the path of the thumb's centre, so it is shorter than the client area by one thumb
// length. A control 200 wide with a thumb 20 wide gets a horizontal track from 10 to 190. Without
// a thumb image a size of 5 by 5 is assumed.
void CxSkinSlider::SetMap() {
    if (!m_pBar)
        ThrowSkinException(u"CxSkinSlider::SetMap: bar image is invalid!");
    if (m_nType == 0 && !m_pThumb[0])
        ThrowSkinException(u"CxSkinSlider::SetMap: thumb image is invalid!");
    // Makes the next SetPosition place the thumb even when the value is unchanged, since the
    // rectangles are new.
    m_bPositionValid = 0;
    const int thumbW = m_pThumb[0] ? int(m_pThumb[0]->GetWidth()) : 5;
    const int thumbH = m_pThumb[0] ? int(m_pThumb[0]->GetHeight()) : 5;
    RECT client;
    GetClientRect(&client);
    const int W = client.right, H = client.bottom;
    const int tw = std::min(W, thumbW), th = std::min(H, thumbH);
    const int barW = int(m_pBar->GetWidth()), barH = int(m_pBar->GetHeight());
    if (m_nOrientation == 1) {
        // The bar is centred on the thumb's height, not on the control's: a thumb 20 high and a
        // bar 6 high put the bar at 7 to 13. A bar higher than the thumb starts at 0.
        const int y = std::max(0, (th - barH) / 2);
        m_rcBar = RECT{0, y, W, y + barH};
        m_rcTrack = RECT{tw / 2, 0, tw / 2 + W - tw, th};
    } else if (m_nOrientation == 0) {
        const int x = std::max(0, (tw - barW) / 2);
        m_rcBar = RECT{x, 0, x + barW, H};
        m_rcTrack = RECT{0, th / 2, tw, th / 2 + H - th};
    } else {
        return;
    }
    m_rcThumb = RECT{0, 0, tw, th};
}

// Turns a value into thumb edges along the axis; the other two edges stay as SetMap left them.
// With clampLeading the left or top edge is held at 0 or above.
void CxSkinSlider::PlaceThumb(float value, bool clampLeading) {
    // An empty range leaves the thumb at the track's start.
    const float f = HasRange() ? 1.0f : 0.0f;
    // Each limit is converted before the subtraction, because the difference of two ints near
    // their limits would overflow.
    const float range = HasRange() ? float(m_nMax) - float(m_nMin) : 1.0f;
    if (m_nOrientation == 1) {
        const int tw = RectWidth(m_rcThumb);
        // Half the thumb is taken off because the track carries its centre: with a track from 10
        // to 190, a thumb 20 wide and value 50 of 0 to 100, left is 10 + 90 - 10 = 90.
        int left = m_rcTrack.left +
                   int(float(RectWidth(m_rcTrack)) * (value - float(m_nMin)) * f / range) -
                   (tw >> 1);
        if (clampLeading && left < 0)
            left = 0;
        m_rcThumb.left = left;
        m_rcThumb.right = left + tw;
    } else if (m_nOrientation == 0) {
        const int th = RectHeight(m_rcThumb);
        // Measured down from the maximum, so larger values stand higher.
        int top = m_rcTrack.top +
                  int(float(RectHeight(m_rcTrack)) * (float(m_nMax) - value) * f / range) -
                  (th >> 1);
        if (!HasRange())
            top = m_rcTrack.top - (th >> 1);
        if (clampLeading && top < 0)
            top = 0;
        m_rcThumb.top = top;
        m_rcThumb.bottom = top + th;
    }
}

// Clamps, stores and shows a value without telling the listener; callers that must report do so on
// a nonzero result.
int CxSkinSlider::SetPosition(float value, int redraw) {
    // A value that is no number stands at the minimum.
    if (value != value)
        value = float(m_nMin);
    if (HasRange())
        value = std::clamp(value, float(m_nMin), float(m_nMax));
    else
        value = float(m_nMin);
    if (m_bPositionValid) {
        // While the user drags, values from elsewhere are refused, so they cannot pull the thumb
        // from under the pointer. Drag therefore writes the position itself.
        if (m_bDragging)
            return 0;
        if (value == m_fPos)
            return 0;
    }
    m_fPos = value;
    m_bPositionValid = 1;
    PlaceThumb(value, false);
    if (redraw)
        Redraw(0);
    return 1;
}

// Slots 0 to 2 follow the thumb state and slot 3 is for disabled. A missing or empty image falls
// back to slot 0, which may itself be null.
Gdiplus::Bitmap* CxSkinSlider::ThumbImage(bool disabled) const {
    Gdiplus::Bitmap* image = disabled ? m_pThumb[3] : m_pThumb[std::clamp(m_nThumbState, 0, 2)];
    if (!image || image->GetWidth() == 0 || image->GetHeight() == 0)
        image = m_pThumb[0];
    return image;
}

void CxSkinSlider::DrawSlider(Gdiplus::Graphics* g) {
    const bool disabled = !CLayerWnd::IsEnabled(1);
    Gdiplus::Bitmap* bar = m_pBar;
    std::unique_ptr<Gdiplus::ImageAttributes> grey;
    // The grey matrix is used just when there is no disabled bar image, and then it also covers
    // the thumb. With a disabled bar image both are drawn in their own colours.
    if (disabled) {
        if (m_pBarDisabled) {
            bar = m_pBarDisabled;
        } else {
            const Gdiplus::ColorMatrix matrix = GreyMatrix();
            grey = std::make_unique<Gdiplus::ImageAttributes>();
            grey->SetColorMatrix(&matrix);
        }
    }
    DrawStretched(g, bar, m_rcBar, grey.get());
    if (!disabled && m_pBarColor && HasRange()) {
        const float f = (m_fPos - float(m_nMin)) / (float(m_nMax) - float(m_nMin));
        const int iw = int(m_pBarColor->GetWidth()), ih = int(m_pBarColor->GetHeight());
        if (m_nOrientation == 1) {
            // The fill keeps one pixel free at each end, and the source is cut by the same
            // fraction instead of squeezed. For a bar 200 wide and a fill image 198 wide, a
            // quarter of the range draws 49 source pixels onto 49.
            const int fill = int(float(RectWidth(m_rcBar) - 2) * f);
            if (fill > 1)
                g->DrawImage(
                    m_pBarColor,
                    Gdiplus::Rect(m_rcBar.left + 1,
                                  m_rcBar.top + (RectHeight(m_rcBar) - ih) / 2 + 1, fill, ih),
                    0, 0, int(float(iw) * f), ih, Gdiplus::UnitPixel);
        } else if (m_nOrientation == 0) {
            const int fill = int(float(RectHeight(m_rcBar) - 2) * f);
            if (fill > 1) {
                const int rows = int(float(ih) * f);
                // The vertical fill grows from the bottom, so its rows come from the lower part of
                // the image.
                const int from = std::max(0, ih - rows - 1);
                g->DrawImage(m_pBarColor,
                             Gdiplus::Rect(m_rcBar.left + (RectWidth(m_rcBar) - iw) / 2 + 1,
                                           m_rcBar.bottom - fill - 1, iw, fill),
                             0, from, iw, rows, Gdiplus::UnitPixel);
            }
        }
    }
    if (m_bShowThumb)
        DrawStretched(g, ThumbImage(disabled), m_rcThumb, grey.get());
}

void CxSkinSlider::Draw(CDC* dc, const RECT* clip) {
    if (!dc)
        return;
    OnPreDraw(dc, clip);
    Gdiplus::Graphics g(dc->m_hDC);
    PrepareGraphics(&g);
    DrawSlider(&g);
    ResetGraphicsTransform(&g);
}

// Rounds to a whole internal unit first, then divides: position 37 with scale 10 reads "3.7".
std::u16string CxSkinSlider::FormatValue() {
    const long r = std::lround(m_fPos);
    if (m_nScale < 2 || m_strFormat.empty())
        return FormatString(u"%d", int(r));
    return FormatString(m_strFormat.c_str(), double(r) / double(m_nScale));
}

void CxSkinSlider::NotifyListener(int final) {
    if (!m_pSliderListener)
        return;
    const float value = m_nScale < 2 ? m_fPos : m_fPos / float(m_nScale);
    // The local copy keeps the name's characters valid for the whole callback.
    const std::u16string name = GetName();
    m_pSliderListener->OnSliderChanged(name.c_str(), value, final);
}

void CxSkinSlider::ShowValueTip() {
    if (!m_nShowValueTip)
        return;
    // The tip is created on first need, and again after HideValueTip has destroyed it.
    if (!m_pValueTip) {
        m_pValueTip = new CIntelliTip;
        m_pValueTip->Create(GetHostWnd());
    }
    m_pValueTip->SetText(FormatValue().c_str());
    const SIZE size = m_pValueTip->GetSize();
    // Works on a copy, because the conversion to screen coordinates overwrites its argument and
    // m_rcThumb must stay in client coordinates.
    RECT thumb = m_rcThumb;
    ClientRectToScreen(&thumb);
    POINT anchor;
    if (m_nOrientation == 1)
        anchor = POINT{(thumb.left + thumb.right) / 2 + size.cx / 2, thumb.top - size.cy - 2};
    else
        anchor = POINT{thumb.left - 2, (thumb.top + thumb.bottom) / 2 - size.cy / 2};
    m_pValueTip->Move(anchor);
    m_pValueTip->Show();
}

void CxSkinSlider::HideValueTip() {
    if (m_nShowValueTip && m_pValueTip && m_pValueTip->GetSafeHwnd())
        OnDestroy();
}

// Without ticks the step is m_nStep, or a hundredth of the range but at least 1 when none is set:
// 0 to 1000 moves by 10, 0 to 50 by 1. With ticks it is the gap between the nearest tick and its
// neighbour in that direction.
void CxSkinSlider::Step(bool up) {
    if (!HasRange())
        return;
    // Widened first, since the range of two ints may not fit an int.
    const long long range = (long long)m_nMax - m_nMin;
    auto plain = [&] {
        return m_nStep >= 1 ? (long long)m_nStep : std::max<long long>(1, range / 100);
    };
    long long h = plain();
    if (!m_ticks.empty()) {
        size_t nearest = 0;
        for (size_t i = 1; i < m_ticks.size(); ++i)
            if (std::fabs(float(m_ticks[i]) - m_fPos) < std::fabs(float(m_ticks[nearest]) - m_fPos))
                nearest = i;
        // With ticks 0, 10 and 50 and position 10, up adds 40 and down takes 10. Beyond the first
        // or last tick there is no neighbour and the plain step stays.
        if (up && nearest + 1 < m_ticks.size())
            h = std::llabs((long long)m_ticks[nearest + 1] - m_ticks[nearest]);
        else if (!up && nearest > 0)
            h = std::llabs((long long)m_ticks[nearest] - m_ticks[nearest - 1]);
    }
    const float value =
        std::clamp(m_fPos + (up ? float(h) : -float(h)), float(m_nMin), float(m_nMax));
    // At the end of the range nothing changes, so neither tip nor listener is troubled; PageStep
    // notices this by comparing the position.
    if (SetPosition(value, 1)) {
        ShowValueTip();
        NotifyListener(1);
    }
}

// The reverse of PlaceThumb: turns the pointer into a whole internal value, snaps it, and reports
// with final 0. The thumb's centre follows the pointer, wherever on the thumb the press was.
void CxSkinSlider::Drag(POINT point) {
    if (!HasRange())
        return;
    const long long range = (long long)m_nMax - m_nMin;
    long long value;
    if (m_nOrientation == 1) {
        const int span = RectWidth(m_rcTrack);
        if (span <= 0)
            return;
        // The offset is minus half a unit in pixels, which turns the truncating division into
        // rounding. On a track from 10 to 190 with range 10 it is -9, so x = 40 gives 39 * 10 /
        // 180 = 2, where no offset would give 1.
        const int p = std::clamp<int>(point.x - m_dragOffset.x, m_rcTrack.left, m_rcTrack.right);
        value = m_nMin + range * (p - m_rcTrack.left) / span;
    } else if (m_nOrientation == 0) {
        const int span = RectHeight(m_rcTrack);
        if (span <= 0)
            return;
        const int p = std::clamp<int>(point.y - m_dragOffset.y, m_rcTrack.top, m_rcTrack.bottom);
        value = m_nMax - (long long)(p - m_rcTrack.top) * range / span;
    } else {
        return;
    }
    // The snap to the step and the ticks.
    float target = float(value);
    // Steps count from the current position, not from the minimum. With step 10 and position 20, a
    // target of 25 is ignored, while 27 gives (7 + 5) / 10 = 1 step and lands on 30.
    if (m_nStep > 0) {
        float d = target - m_fPos;
        const float half = float(m_nStep) / 2.0f;
        if (std::fabs(d) <= half)
            return;
        d += d > 0 ? half : -half;
        target = m_fPos + float(int(d / float(m_nStep))) * float(m_nStep);
        // Ticks restrict a drag just when a step is set: a snapped target that is not on a tick
        // leaves the thumb where it is.
        if (!m_ticks.empty()) {
            bool onTick = false;
            for (int tick : m_ticks)
                onTick = onTick || std::fabs(float(tick) - target) < 0.01f;
            if (!onTick)
                return;
        }
        target = float(int(target));
    }
    // A snapped step can pass the end: position 80 with step 30 and a pointer at 100 gives 110,
    // which is held at a maximum of 100.
    target = std::clamp(target, float(m_nMin), float(m_nMax));
    const bool changed = target != m_fPos;
    if (changed) {
        m_fPos = target;
        PlaceThumb(target, true);
    }
    m_nThumbState = 2;
    Redraw(0);
    ShowValueTip();
    if (changed)
        NotifyListener(0);
}

// Takes one step towards the pressed point, or ends the paging once the thumb has reached it or
// cannot move. m_nPageDirection is 1 while undecided, 2 towards the maximum and 0 towards the
// minimum. Once chosen it is kept for the later ticks, so the thumb does not swing back and forth
// around the pointer.
void CxSkinSlider::PageStep(POINT point) {
    if (!HasRange()) {
        StopPageTimer();
        return;
    }
    const long long range = (long long)m_nMax - m_nMin;
    if (m_nOrientation == 1) {
        RECT span = m_rcThumb;
        const long long unit = RectWidth(m_rcTrack) / range;
        // When one unit covers more pixels than the thumb, the target zone is widened to a unit,
        // so a step cannot jump over the pointer. A track of 180 with range 5 has units of 36: a
        // thumb centred at 100 gets the zone 82 to 118.
        if (RectWidth(span) < unit) {
            const int centre = (span.left + span.right) / 2;
            span.left = LONG(centre - unit / 2);
            span.right = LONG(span.left + unit);
        }
        if (m_nPageDirection == 1)
            m_nPageDirection = point.x >= span.right ? 2 : point.x < span.left ? 0 : 1;
        const bool before = (m_nPageDirection == 2 && point.x >= span.right) ||
                            (m_nPageDirection == 0 && point.x < span.left);
        if (before) {
            const float was = m_fPos;
            Step(m_nPageDirection == 2);
            if (m_fPos != was)
                return;
        }
    } else if (m_nOrientation == 0) {
        // The centre chooses the direction, but a step also needs the point to lie beyond the
        // thumb's edge.
        const int centre = (m_rcThumb.top + m_rcThumb.bottom) / 2;
        if (m_nPageDirection == 1)
            m_nPageDirection = point.y < centre ? 2 : 0;
        const bool before = (m_nPageDirection == 2 && m_rcThumb.top >= point.y) ||
                            (m_nPageDirection == 0 && point.y >= m_rcThumb.bottom);
        if (before) {
            const float was = m_fPos;
            Step(m_nPageDirection == 2);
            if (m_fPos != was)
                return;
        }
    }
    StopPageTimer();
    m_nPageDirection = 1;
    m_nThumbState = 2;
    ShowCursor(1);
}

bool CxSkinSlider::OnThumb(POINT point) const {
    RECT thumb = m_rcThumb;
    if (m_nOrientation == 1) {
        thumb.left = std::max<LONG>(thumb.left, m_rcBar.left - 5);
        thumb.right = std::min<LONG>(thumb.right, m_rcBar.right + 5);
    } else {
        thumb.top = std::max<LONG>(thumb.top, m_rcBar.top - 5);
        thumb.bottom = std::min<LONG>(thumb.bottom, m_rcBar.bottom + 5);
    }
    return Contains(thumb, point);
}

void CxSkinSlider::StartPageTimer(UINT period, int state) {
    // Set before the timer starts, because the callback reads it on another thread.
    m_hPageWnd = GetHostWnd();
    m_nPageTimer = timeSetEvent(period, 0, &CxSkinSlider::OnPageTimer,
                                reinterpret_cast<DWORD_PTR>(this), TIME_PERIODIC);
    // If no timer could be had the state stays 0: the press has made its one step and does not
    // repeat.
    m_nPageState = m_nPageTimer ? state : 0;
}

void CxSkinSlider::StopPageTimer() {
    // The fields are cleared before the kill, so ticks already posted no longer match m_nPageTimer
    // and OnLayerMessage drops them.
    const UINT id = m_nPageTimer;
    m_nPageTimer = 0;
    m_nPageState = 0;
    // Returns once a callback in progress has ended.
    if (id)
        timeKillEvent(id);
}

// Runs on a timer thread, so it changes no slider state and leaves the step to the thread of the
// host window.
void CALLBACK CxSkinSlider::OnPageTimer(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* self = reinterpret_cast<CxSkinSlider*>(user);
    if (self && self->m_hPageWnd)
        ::PostMessageW(self->m_hPageWnd, kPageMessage,
                       reinterpret_cast<WPARAM>(static_cast<CLayerWnd*>(self)), LPARAM(id));
}

LRESULT CxSkinSlider::OnLayerMessage(UINT message, LPARAM lParam, LPARAM reserved) {
    if (message != kPageMessage)
        return CxSkinCtrl::OnLayerMessage(message, lParam, reserved);
    // A tick of a timer stopped since it was posted does nothing.
    const UINT id = UINT(lParam);
    if (!id || id != m_nPageTimer)
        return 1;
    // State 1 is the wait before repeating: its first tick swaps the timer for one of 100 ms in
    // state 2, whose ticks do the stepping.
    if (m_nPageState == 1) {
        StopPageTimer();
        StartPageTimer(100, 2);
    } else if (m_nPageState == 2) {
        // Asks for the button's present state, so the repeat ends even when no button-up message
        // has reached the slider. m_lastMouse follows the pointer while the button is held.
        if (GetAsyncKeyState(VK_LBUTTON) & 0x8000)
            PageStep(m_lastMouse);
        else
            StopPageTimer();
    }
    return 1;
}

void CxSkinSlider::OnLButtonDown(UINT flags, POINT point) {
    // The range test also protects the divisions by range below.
    if (!CLayerWnd::IsEnabled(1) || !HasRange() || !m_bInteractive)
        return;
    const long long range = (long long)m_nMax - m_nMin;
    m_dragOffset = POINT{0, 0};
    if (m_nOrientation == 1)
        m_dragOffset.x = -LONG(RectWidth(m_rcTrack) / range / 2);
    else
        m_dragOffset.y = -LONG(RectHeight(m_rcTrack) / range / 2);
    m_nPageDirection = 1;
    if (OnThumb(point)) {
        m_bDragging = 1;
        m_nThumbState = 2;
        ShowCursor(1);
        Redraw(0);
    } else {
        RECT bar = m_rcBar;
        InflateRect(&bar, 2, 2);
        if (Contains(bar, point)) {
            ShowCursor(1);
            m_lastMouse = point;
            // The first step comes at once; the timer is for the repeats.
            PageStep(point);
            int delay = 1;
            SystemParametersInfoW(SPI_GETKEYBOARDDELAY, 0, &delay, 0);
            if (delay < 0 || delay > 3)
                delay = 1;
            StopPageTimer();
            // The system's keyboard delay of 0 to 3 becomes 250 to 1000 ms, so paging begins to
            // repeat like a held key.
            StartPageTimer(UINT(delay) * 250 + 250, 1);
        }
    }
    CxSkinCtrl::OnLButtonDown(flags, point);
}

// Windows sends a double click in place of the second press of a quick pair, so without this every
// other fast click would be lost.
void CxSkinSlider::OnLButtonDblClk(UINT flags, POINT point) {
    OnLButtonDown(flags, point);
}

void CxSkinSlider::OnMouseMove(UINT flags, POINT point) {
    if (!CLayerWnd::IsEnabled(1))
        return;
    if (flags & MK_LBUTTON) {
        if (m_bDragging)
            Drag(point);
        else
            m_lastMouse = point;
        // While the button is held the hover logic below is skipped, which keeps the pressed look
        // and the tip.
        CLayerWnd::OnMouseMove(flags, point);
        return;
    }
    // On the bar but off the thumb the former state is kept; it returns to 0 once the pointer is
    // off the bar too.
    int state = m_nThumbState;
    if (OnThumb(point)) {
        ShowCursor(1);
        state = 1;
        // The tip is shown again after a move of more than one pixel from its last place, not for
        // every message.
        if (m_nShowValueTip &&
            (std::abs(point.x - m_lastTip.x) > 1 || std::abs(point.y - m_lastTip.y) > 1)) {
            m_lastTip = point;
            ShowValueTip();
        }
    } else {
        ShowCursor(0);
        HideValueTip();
        if (!Contains(m_rcBar, point))
            state = 0;
    }
    if (state != m_nThumbState) {
        m_nThumbState = state;
        Redraw(0);
    }
    CLayerWnd::OnMouseMove(flags, point);
}

void CxSkinSlider::OnLButtonUp(UINT flags, POINT point) {
    if (!CLayerWnd::IsEnabled(1))
        return;
    StopPageTimer();
    if (m_nThumbState != 0) {
        m_nThumbState = 0;
        Redraw(0);
    }
    // The drag flag is cleared before the final report, so a listener may call SetPos in answer;
    // SetPosition would refuse it during a drag.
    const bool wasDragging = m_bDragging != 0;
    if (wasDragging)
        m_bDragging = 0;
    else
        m_nPageDirection = 1;
    ShowCursor(0);
    CLayerWnd::OnLButtonUp(flags, point);
    if (wasDragging)
        NotifyListener(1);
}

// Ends paging and dragging alike. The position reached by a drag stays, and no final report is
// sent from here.
void CxSkinSlider::OnMouseLeave(int a, int b) {
    StopPageTimer();
    HideValueTip();
    ShowCursor(0);
    m_bDragging = 0;
    CxSkinCtrl::OnMouseLeave(a, b);
}

void CxSkinSlider::OnKeyDown(UINT key, UINT, UINT) {
    if (!CLayerWnd::IsEnabled(1) || !m_bInteractive)
        return;
    const float was = m_fPos;
    // The same keys serve both orientations: left and down lower the value, up and right raise it.
    if (key == VK_LEFT || key == VK_DOWN)
        Step(false);
    else if (key == VK_UP || key == VK_RIGHT)
        Step(true);
    else
        return;
    // Step has just shown the tip, and after a key there need be no mouse movement to remove it,
    // so it is taken away here.
    if (m_fPos != was)
        HideValueTip();
}

// Takes no step itself: the wheel message goes straight to the layer's handler.
BOOL CxSkinSlider::OnMouseWheel(UINT flags, short delta, POINT point) {
    return CLayerWnd::OnMouseWheel(flags, delta, point);
}
