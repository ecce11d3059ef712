/*
 * Shows a head with eight speakers around it and lets them be moved by hand or turned by a thread.
 * Each speaker's angle and distance are the master values, and PlaceItem derives the item's centre
 * from them. Mode 0 drags one speaker, mode 3 turns the ring with the pointer, and modes 1 and 2
 * turn it in opposite directions from AnimationThread. The window's thread and that thread share a
 * RotationState, whose lock guards positions and items. Skins and tooltips must be set before
 * Create, which builds the items from them, and the thread must be stopped before the panel goes.
 */
#include "controlprogram/skin/controls/PanelVirtualSpeaker.h"

#include <cmath>
#include <new>

#include "controlprogram/skin/controls/BaseObj.h"
#include "controlprogram/skin/Handler.h"
#include "controlprogram/skin/SkinControlsException.h"
#include "controlprogram/skin/drawing/SkinDraw.h"
#include "controlprogram/skin/SkinListeners.h"

IMPLEMENT_DYNAMIC(CPanelVirtualSpeaker, CxSkinCtrl)

namespace panel_vs {

// What the panel and its animation thread have in common. Each holds a shared reference, so the
// lock and the events last until the later of the two lets go, even when the panel is deleted
// first.
struct RotationState {
    explicit RotationState(CPanelVirtualSpeaker* p) : panel(p) { InitializeCriticalSection(&lock); }
    ~RotationState() {
        if (stopEvent)
            CloseHandle(stopEvent);
        if (doneEvent)
            CloseHandle(doneEvent);
        DeleteCriticalSection(&lock);
    }
    RotationState(const RotationState&) = delete;
    RotationState& operator=(const RotationState&) = delete;

    // Guards the angles, distances and item centres, and `panel`; never held around a call
    // out of the panel.
    CRITICAL_SECTION lock;
    // Null once the panel has given up on a thread that did not end in time; the thread must read
    // it under the lock and use it only while holding that lock.
    CPanelVirtualSpeaker* panel;
    std::atomic<int> stop{0};
    HANDLE stopEvent = nullptr;  // auto-reset
    HANDLE doneEvent = nullptr;  // manual-reset
};

// Home angle of a speaker in radians, 0 at the top and growing clockwise. A twelfth is 15 degrees,
// so index 1 stands at -45 degrees, up and to the left, and index 4 mirrors it at 45. An index out
// of range gives 0.
float ReferenceAngle(int index) {
    // In twelfths of the program's pi.
    static const int kTwelfths[kSpeakers] = {0, -3, -9, -6, 3, 9, 6, 1};
    return index >= 0 && index < kSpeakers ? float(kTwelfths[index] * (3.14159 / 12)) : 0.0f;
}

// Turns an angle and a distance into a point. The width is the circle's diameter and distance 1
// lies on its edge. With centre (100, 100) and width 141, angle 0 at distance 1 gives (100, 30),
// and a quarter turn gives (170, 100). Offsets are cut towards zero, so opposite speakers stay
// symmetric.
POINT PointOf(int cx, int cy, int width, float angle, float distance) {
    const double a = kHalfPi - double(angle);
    const double d = double(distance) * double(width);
    return POINT{LONG(cx - std::trunc(std::cos(a) * d * -0.5)),
                 LONG(cy - std::trunc(std::sin(a) * d * 0.5))};
}

// The inverse of PointOf, apart from its rounding. The angle comes out between minus a quarter and
// three quarters of a turn, not centred on 0. A zero width counts as 1 to avoid a division by
// zero.
void AngleOf(int cx, int cy, int width, POINT point, float* angle, float* distance) {
    const double w = width ? double(width) : 1.0;
    const double u = double(point.x - cx) * 2.0 / w;
    // Screen y grows downwards, hence the negative factor: a point above the centre gets a
    // positive v.
    const double v = double(point.y - cy) * -2.0 / w;
    *angle = float(kHalfPi - std::atan2(v, u));
    *distance = float(std::sqrt(u * u + v * v));
}

}  // namespace panel_vs

namespace panel_vs_detail {

// Must be asked before Slot, which does no range check of its own.
bool ValidItem(int index) {
    return index == panel_vs::kHeadId || (index >= 0 && index < panel_vs::kSpeakers);
}

// Slot of the head or a speaker in the name and item tables.
int Slot(int index) {
    return index == panel_vs::kHeadId ? 0 : index + 1;
}

void DrawStretchedBar(Gdiplus::Graphics* g, Gdiplus::Bitmap* image, const RECT& r,
                      const Gdiplus::ImageAttributes* attributes) {
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (!image || w <= 0 || h <= 0)
        return;
    g->DrawImage(image, Gdiplus::Rect(r.left, r.top, w, h), 0, 0, int(image->GetWidth()),
                 int(image->GetHeight()), Gdiplus::UnitPixel, attributes);
}

}  // namespace panel_vs_detail

using namespace panel_vs;
using namespace panel_vs_detail;

// The shared state exists from here on, so the lock can be used before any thread has run.
CPanelVirtualSpeaker::CPanelVirtualSpeaker() : m_state(std::make_shared<RotationState>(this)) {
    for (int i = 0; i < kSpeakers; ++i) {
        m_fReference[i] = ReferenceAngle(i);
        // Until the owner places them, the speakers stand at their places on the outer circle.
        m_fAngle[i] = m_fReference[i];
        m_fDistance[i] = 1.0f;
        m_fDragStart[i] = m_fReference[i];
    }
}

CPanelVirtualSpeaker::~CPanelVirtualSpeaker() {
    // A panel deleted without its destroy (a failed realisation, a kept panel freed at exit)
    // must not leave a thread stepping it.
    StopThread();
    for (CBaseObj*& item : m_pItems) {
        delete item;
        item = nullptr;
    }
    delete m_pBar;
    delete m_pBarDisabled;
    m_pBar = m_pBarDisabled = nullptr;
}

// The lock lives in the shared state and not in the panel, so a late thread can still take it
// after the panel is gone. A thread may enter it again while holding it.
void CPanelVirtualSpeaker::Lock() const {
    EnterCriticalSection(&m_state->lock);
}

void CPanelVirtualSpeaker::Unlock() const {
    LeaveCriticalSection(&m_state->lock);
}

// The slot is one of the two bar members. An empty path keeps the present image; otherwise the old
// image is deleted first, so a failed load leaves the slot null and raises.
void CPanelVirtualSpeaker::SetBarImage(const std::u16string& path, Gdiplus::Bitmap*& slot) {
    if (path.empty())
        return;
    delete slot;
    slot = LoadImageFile(path.c_str());
    if (!slot)
        ThrowSkinException(u"CPanelVirtualSpeaker::SetBarNormalSkin: failed to load skin (%s)!",
                           path.c_str());
}

void CPanelVirtualSpeaker::SetBarNormalSkin(std::u16string path) {
    SetBarImage(path, m_pBar);
}

void CPanelVirtualSpeaker::SetBarDisableSkin(std::u16string path) {
    SetBarImage(path, m_pBarDisabled);
}

// Only records the path. BuildItems reads it when the panel is created, so a later call does not
// change an item that already exists.
bool CPanelVirtualSpeaker::SetItemNormalSkin(int index, std::u16string path) {
    if (!ValidItem(index))
        return false;
    m_itemImage[Slot(index)] = std::move(path);
    return true;
}

bool CPanelVirtualSpeaker::SetItemDisableSkin(int index, std::u16string path) {
    if (!ValidItem(index))
        return false;
    m_itemDisabledImage[Slot(index)] = std::move(path);
    return true;
}

bool CPanelVirtualSpeaker::SetItemTooltip(int index, const WCHAR* text) {
    if (!ValidItem(index))
        return false;
    m_itemTooltip[Slot(index)] = text ? text : u"";
    return true;
}

void CPanelVirtualSpeaker::SetListener(IPanelVirtualSpeakerListener* listener) {
    m_pSpeakerListener = listener;
}

// Every caller holds the lock. The index is a speaker's, and the head in slot 0 shifts the items
// by one, so speaker 0 is item 1.
void CPanelVirtualSpeaker::PlaceItem(int index) {
    CBaseObj* item = m_pItems[index + 1];
    if (!item)
        return;
    const int cx = (m_rcCircle.left + m_rcCircle.right) / 2;
    const int cy = (m_rcCircle.top + m_rcCircle.bottom) / 2;
    item->SetCenter(
        PointOf(cx, cy, m_rcCircle.right - m_rcCircle.left, m_fAngle[index], m_fDistance[index]));
}

// Stores the values without limiting them, and neither repaints nor tells the listener; the limits
// on distance apply only to dragging.
void CPanelVirtualSpeaker::SetSpeakerPosition(int index, float angle, float distance) {
    if (index < 0 || index >= kSpeakers)
        return;
    Lock();
    m_fAngle[index] = angle;
    m_fDistance[index] = distance;
    PlaceItem(index);
    Unlock();
}

void CPanelVirtualSpeaker::SetSpeakerDistance(int index, float distance) {
    if (index < 0 || index >= kSpeakers)
        return;
    Lock();
    m_fDistance[index] = distance;
    PlaceItem(index);
    Unlock();
}

float CPanelVirtualSpeaker::GetAngle(int index) const {
    if (index < 0 || index >= kSpeakers)
        return 0;
    Lock();
    const float a = m_fAngle[index];
    Unlock();
    return a;
}

float CPanelVirtualSpeaker::GetDistance(int index) const {
    if (index < 0 || index >= kSpeakers)
        return 0;
    Lock();
    const float d = m_fDistance[index];
    Unlock();
    return d;
}

POINT CPanelVirtualSpeaker::GetItemCenter(int index) const {
    const int slot = ValidItem(index) ? Slot(index) : -1;
    if (slot < 0 || !m_pItems[slot])
        return POINT{0, 0};
    Lock();
    const POINT c = m_pItems[slot]->GetCenter();
    Unlock();
    return c;
}

CBaseObj* CPanelVirtualSpeaker::GetItem(int index) const {
    return ValidItem(index) ? m_pItems[Slot(index)] : nullptr;
}

// The caller holds the lock, so the angles and distances belong to one moment. Speaker 2 has its
// angle in out[2] and its distance in out[10].
void CPanelVirtualSpeaker::CopyPositions(float out[16]) const {
    for (int i = 0; i < kSpeakers; ++i) {
        out[i] = m_fAngle[i];
        out[kSpeakers + i] = m_fDistance[i];
    }
}

// While a rotating mode is set but no thread runs, no repaint is requested.
void CPanelVirtualSpeaker::Update() {
    const int mode = m_nMode.load();
    if (!m_hThread && (mode == 1 || mode == 2))
        return;
    Invalidate(0);
}

BOOL CPanelVirtualSpeaker::Create(const RECT& rect, CLayerWnd* parent, int id) {
    if (!parent)
        ThrowSkinException(u"CPanelVirtualSpeaker::Create: pParent is NULL, Create failed!");
    if (!CxSkinCtrl::Create(rect, parent, id))
        return 0;
    RECT client;
    GetClientRect(&client);
    // Needs the client rectangle, so it follows the base class's Create.
    BuildItems(client);
    return 1;
}

void CPanelVirtualSpeaker::BuildItems(const RECT& client) {
    ComputeRects();
    for (int slot = 0; slot < 9; ++slot) {
        // Slot 0 is the head, and slots 1 to 8 are speakers 0 to 7. A speaker's id is therefore
        // its index, which OnLButtonDown relies on when it stores the id as the selection.
        const int id = slot == 0 ? kHeadId : slot - 1;
        auto* item = new (std::nothrow) CBaseObj;
        if (!item)
            continue;
        const POINT centre =
            slot == 0 ? POINT{(client.left + client.right) / 2, (client.top + client.bottom) / 2}
                      : POINT{0, 0};
        item->Init(this, id, centre);
        item->SetToolTip(m_itemTooltip[slot].c_str());
        try {
            // The disabled picture goes in as image 2 because Draw gives the items state 2 while
            // the panel is disabled. The anchor of -1, -1 would centre an overlay, but none is
            // used.
            item->setSkinImages(m_itemImage[slot].c_str(), u"Null",
                                m_itemDisabledImage[slot].c_str(), u"Null", u"Null", POINT{-1, -1});
        } catch (CxSkinControlsException* e) {
            // The item stays without images; the others still load theirs.
            e->Delete();
        }
        // Images are loaded before the lock is taken; only the swap and the placing need it, since
        // drawing and the thread read the item table.
        Lock();
        delete m_pItems[slot];
        m_pItems[slot] = item;
        if (slot > 0)
            PlaceItem(slot - 1);
        Unlock();
    }
}

// A client area of 0, 0, 200, 200 gives a circle from 30 to 170, 140 wide, and a bar from 10 to
// 190. Only the circle's width counts as the diameter, so a panel that is not square still places
// the speakers on a true circle.
void CPanelVirtualSpeaker::ComputeRects() {
    RECT client;
    GetClientRect(&client);
    m_rcCircle = RECT{client.left + 30, client.top + 30, client.right - 30, client.bottom - 30};
    m_rcBar = RECT{client.left + 10, client.top + 10, client.right - 10, client.bottom - 10};
}

// Creates the panel from its stored position, parent and id, then sends it behind its siblings and
// looks up the listener. Without a handler the listener is null, and moves go unreported.
int CPanelVirtualSpeaker::Create() {
    const RECT r{m_nLeft, m_nTop, m_nLeft + m_nWidth, m_nTop + m_nHeight};
    const BOOL ok = Create(r, m_pParentLayer, m_nCtrlId);
    if (!ok)
        return ok;
    if (m_pParentLayer)
        m_pParentLayer->SendChildToBack(this);
    IHandler* handler = FindListener();
    m_pSpeakerListener = handler ? static_cast<IPanelVirtualSpeakerListener*>(handler) : nullptr;
    CxSkinCtrl::Update();
    Lock();
    ComputeRects();
    for (int i = 0; i < kSpeakers; ++i)
        PlaceItem(i);
    Unlock();
    return ok;
}

void CPanelVirtualSpeaker::OnLButtonDown(UINT flags, POINT point) {
    if (!IsEnabled(1))
        return;
    m_nSelected = -1;
    Lock();
    // Goes from the last speaker to the first, because later ones are drawn on top: where two
    // overlap, the visible one is picked.
    for (int i = kSpeakers - 1; i >= 0; --i) {
        CBaseObj* item = m_pItems[i + 1];
        if (item && item->HitTest(point)) {
            m_nSelected = item->GetId();
            break;
        }
    }
    // Mode 3 turns the whole ring relative to the angles at the press, so they are saved here.
    // Pressing the kSubwoofer item starts no turn.
    if (m_nMode.load() == 3 && m_nSelected >= 0 && m_nSelected != kSubwoofer) {
        for (int i = 0; i < kSpeakers; ++i)
            m_fDragStart[i] = m_fAngle[i];
    }
    Unlock();
    if (m_nSelected >= 0)
        ShowCursor(1);
    CxSkinCtrl::OnLButtonDown(flags, point);
}

// Sets the cursor and carries on a drag begun in OnLButtonDown. What the drag does depends on the
// mode; in modes 1 and 2 the positions belong to the animation thread, and a selected speaker does
// not follow the pointer.
void CPanelVirtualSpeaker::OnMouseMove(UINT flags, POINT point) {
    const int mode = m_nMode.load();
    bool onItem = false;
    if (mode != 1 && mode != 2) {
        Lock();
        for (int i = 0; i < kSpeakers && !onItem; ++i)
            onItem = m_pItems[i + 1] && m_pItems[i + 1]->HitTest(point);
        Unlock();
    }
    ShowCursor(onItem ? 1 : 0);
    const int selected = m_nSelected;
    if (selected >= 0 && selected < kSpeakers && m_pItems[selected + 1]) {
        RECT client;
        GetClientRect(&client);
        if (mode == 3 && selected != kSubwoofer) {
            const int cx = (client.left + client.right) / 2;
            const int cy = (client.top + client.bottom) / 2;
            const float pointer =
                float(kHalfPi - std::atan2(double(cy - point.y), double(point.x - cx)));
            float positions[16];
            Lock();
            // The turn that brings the dragged speaker under the pointer. Dragging a speaker from
            // angle 0 to the right edge turns by about 1.57, so one that began at 0.79 goes to
            // 2.36.
            const float turn = pointer - m_fDragStart[selected];
            for (int i = 0; i < kSpeakers; ++i) {
                if (i == kSubwoofer)
                    continue;
                // Added to the angle at the press and not to the present one; otherwise each mouse
                // move would add the whole turn again.
                m_fAngle[i] = m_fDragStart[i] + turn;
                PlaceItem(i);
            }
            CopyPositions(positions);
            Unlock();
            // Called after Unlock with a copied array, so a listener that takes its own locks
            // cannot deadlock with a thread waiting for the panel's.
            if (m_pSpeakerListener)
                m_pSpeakerListener->OnSpeakersRotated(positions, 0);
            Update();
        } else if (mode == 0) {
            const RECT r = m_pItems[selected + 1]->GetObjRect();
            const int w = r.right - r.left, h = r.bottom - r.top;
            // The whole item must fit in the client area around the pointer; a move beyond that is
            // ignored and the speaker stays where it was. A 21 wide item reaches 10 pixels to the
            // left and 11 to the right.
            const bool inside =
                point.x - w / 2 >= client.left && point.x + w - w / 2 <= client.right &&
                point.y - h / 2 >= client.top && point.y + h - h / 2 <= client.bottom;
            if (inside) {
                const int cx = (m_rcCircle.left + m_rcCircle.right) / 2;
                const int cy = (m_rcCircle.top + m_rcCircle.bottom) / 2;
                const int width = m_rcCircle.right - m_rcCircle.left;
                float angle = 0, distance = 0;
                AngleOf(cx, cy, width, point, &angle, &distance);
                POINT at = point;
                // Keeps the speaker between the inner and the outer circle. The angle stays and
                // the point is worked out again at the limit: a pointer at distance 1.3 puts the
                // item on the outer edge in the same direction. Within the limits the item sits
                // exactly at the pointer, free of PointOf's rounding.
                if (distance > 1.0f || distance <= kInnerDistance) {
                    distance = distance > 1.0f ? 1.0f : kInnerDistance;
                    at = PointOf(cx, cy, width, angle, distance);
                }
                Lock();
                m_fAngle[selected] = angle;
                m_fDistance[selected] = distance;
                m_pItems[selected + 1]->SetCenter(at);
                Unlock();
                Update();
                if (m_pSpeakerListener)
                    m_pSpeakerListener->OnSpeakerMoved(selected, angle, distance, 1);
            }
        }
    }
    CLayerWnd::OnMouseMove(flags, point);
}

void CPanelVirtualSpeaker::OnLButtonUp(UINT flags, POINT point) {
    // Ends the drag; the repaint then draws the speaker in its normal order again.
    m_nSelected = -1;
    Update();
    CLayerWnd::OnLButtonUp(flags, point);
}

void CPanelVirtualSpeaker::OnMouseLeave(int, int) {
    ShowCursor(0);
    m_bMouseOver = 0;
}

// A disabled panel uses its own bar image when there is one, and otherwise the normal bar in grey.
void CPanelVirtualSpeaker::DrawBar(Gdiplus::Graphics* g, bool enabled) {
    if (enabled) {
        DrawStretchedBar(g, m_pBar, m_rcBar, nullptr);
        return;
    }
    if (m_pBarDisabled) {
        DrawStretchedBar(g, m_pBarDisabled, m_rcBar, nullptr);
        return;
    }
    if (!m_pBar)
        return;
    Gdiplus::ColorMatrix grey{};
    for (int c = 0; c < 3; ++c) {
        grey.m[0][c] = 0.299f;
        grey.m[1][c] = 0.587f;
        grey.m[2][c] = 0.114f;
    }
    grey.m[3][3] = 1;
    grey.m[4][4] = 1;
    Gdiplus::ImageAttributes attributes;
    attributes.SetColorMatrix(&grey);
    DrawStretchedBar(g, m_pBar, m_rcBar, &attributes);
}

// Paints the bar, the head and then the speakers. It also sets each item's state, and since state
// 2 fails every hit test, a disabled panel's items stop reacting once it has been drawn.
void CPanelVirtualSpeaker::Draw(CDC* dc, const RECT* clip) {
    if (!dc)
        return;
    OnPreDraw(dc, clip);
    Gdiplus::Graphics g(dc->m_hDC);
    PrepareGraphics(&g);
    const bool enabled = IsEnabled(1) != 0;
    DrawBar(&g, enabled);
    const int state = enabled ? 0 : 2;
    // The animation thread moves the items; they are drawn as they stand under the lock,
    // which it holds only for its short updates.
    Lock();
    float angles[kSpeakers];
    for (int i = 0; i < kSpeakers; ++i)
        angles[i] = m_fAngle[i];
    const int selected = m_nSelected;
    if (m_pItems[0]) {
        m_pItems[0]->SetState(state);
        m_pItems[0]->Draw(&g);
    }
    auto drawSpeaker = [&](int i) {
        CBaseObj* item = m_pItems[i + 1];
        if (!item)
            return;
        item->SetState(state);
        // How far the speaker stands from its home angle. Its picture is turned by the same
        // amount, so it keeps facing the centre as it did at home: index 1, at home at -45
        // degrees, is turned by 45 when it reaches the top. Turns of up to 0.02 radians are drawn
        // unrotated.
        const double turn = double(angles[i]) - double(m_fReference[i]);
        if (std::fabs(turn) > 0.02) {
            const POINT c = item->GetCenter();
            // Prepended transforms apply in reverse order: the item's centre moves to the origin,
            // the picture is rotated there, and then it moves back. 57.3 converts radians to
            // degrees.
            g.TranslateTransform(float(c.x), float(c.y), Gdiplus::MatrixOrderPrepend);
            g.RotateTransform(float(turn * 57.3), Gdiplus::MatrixOrderPrepend);
            g.TranslateTransform(float(-c.x), float(-c.y), Gdiplus::MatrixOrderPrepend);
        }
        item->Draw(&g);
        // Clears the rotation, which would otherwise carry over to the next speaker.
        g.ResetTransform();
    };
    for (int i = 0; i < kSpeakers; ++i) {
        if (i != selected)
            drawSpeaker(i);
    }
    // The dragged speaker comes last, so it stays on top of those it passes over.
    if (selected >= 0 && selected < kSpeakers)
        drawSpeaker(selected);
    Unlock();
    ResetGraphicsTransform(&g);
}

// The first match wins, with the head before the speakers. A point on no item belongs to the panel
// itself, so the answer is never null.
CLayerWnd* CPanelVirtualSpeaker::LayerFromPoint(POINT point) {
    Lock();
    CLayerWnd* found = this;
    for (CBaseObj* item : m_pItems) {
        if (item && item->IsVisible() && item->GetEnabledFlag() && item->HitTest(point)) {
            found = item;
            break;
        }
    }
    Unlock();
    return found;
}

// Speaker 0 stands for the whole ring. The last reported angle changes only when the answer is
// TRUE, so small steps add up: after a change of 0.02 nothing is due, after a second one the total
// of 0.04 asks for a frame.
BOOL CPanelVirtualSpeaker::NeedsFrameUpdate() {
    if (!m_hThread)
        return FALSE;
    const float angle = GetAngle(0);
    if (std::fabs(double(angle) - double(m_fLastReported)) < 0.03)
        return FALSE;
    m_fLastReported = angle;
    return TRUE;
}

void CPanelVirtualSpeaker::SetMode(int mode) {
    const int current = m_nMode.load();
    if (mode == current)
        return;
    // Stored before the thread starts, because its first step reads the mode. Changing between 1
    // and 2 keeps the running thread, which turns the other way from its next step.
    m_nMode.store(mode);
    if (mode == 0 || mode == 3) {
        if (m_hThread)
            StopThread();
    } else if (mode == 1 || mode == 2) {
        if (!m_hThread)
            StartThread();
    }
}

// Any failure here returns with no thread, and the mode stays as SetMode stored it. The stop flag
// is cleared first, as an earlier StopThread leaves it set.
void CPanelVirtualSpeaker::StartThread() {
    RotationState& s = *m_state;
    s.stop.store(0);
    if (!s.stopEvent)
        s.stopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!s.doneEvent)
        s.doneEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!s.stopEvent || !s.doneEvent)
        return;
    // A manual-reset event stays signalled, so it must be cleared or the next StopThread would
    // take an old signal for the new thread's end.
    ResetEvent(s.doneEvent);
    // The thread gets its own reference through a heap copy. AnimationThread takes it over and
    // deletes it; if the thread cannot be created, it is deleted here.
    auto* ref = new (std::nothrow) std::shared_ptr<RotationState>(m_state);
    if (!ref)
        return;
    m_hThread = CreateThread(nullptr, 0, &CPanelVirtualSpeaker::AnimationThread, ref, 0, nullptr);
    if (!m_hThread) {
        delete ref;
        return;
    }
    SetThreadPriority(m_hThread, THREAD_PRIORITY_NORMAL);
}

// Asks the thread to end and waits for a limited time, since a listener call on that thread may
// itself be waiting for the caller. After both waits succeed the events are closed; otherwise the
// thread is cut off from the panel and left with the old state.
void CPanelVirtualSpeaker::StopThread() {
    RotationState& s = *m_state;
    // Both signals are needed: the flag is seen by a thread in the middle of a step, and the event
    // wakes one that is waiting between steps.
    s.stop.store(1);
    if (!s.stopEvent)
        return;
    SetEvent(s.stopEvent);
    const bool done = WaitForSingleObject(s.doneEvent, kDoneWaitMs) == WAIT_OBJECT_0;
    const bool ended = !m_hThread || WaitForSingleObject(m_hThread, kThreadWaitMs) == WAIT_OBJECT_0;
    if (m_hThread)
        CloseHandle(m_hThread);
    m_hThread = nullptr;
    // The thread waits on one event and sets the other, so they may be closed only when it has
    // really ended.
    if (done && ended) {
        CloseHandle(s.stopEvent);
        CloseHandle(s.doneEvent);
        s.stopEvent = s.doneEvent = nullptr;
        return;
    }
    // A thread stuck in a listener call is left to finish on its own: it sees no panel any
    // more, and its events go with the last reference to the shared state.
    Lock();
    s.panel = nullptr;
    Unlock();
    // The abandoned thread keeps the old state with its stop flag set. If the panel went on using
    // that state, the next StartThread would clear the flag and the old thread could carry on.
    m_state = std::make_shared<RotationState>(this);
}

void CPanelVirtualSpeaker::DestroyChildren() {
    // Comes before the base class's work, so the thread does not step the panel during the
    // teardown.
    StopThread();
    CxSkinCtrl::DestroyChildren();
}

// Does one step of the animation; false tells the thread to end. It is handed the state and not a
// panel, because the panel may already be gone: the pointer is read and used only inside the lock,
// under which StopThread clears it.
bool CPanelVirtualSpeaker::RotationStep(const std::shared_ptr<RotationState>& state) {
    float positions[16];
    IPanelVirtualSpeakerListener* listener = nullptr;
    EnterCriticalSection(&state->lock);
    CPanelVirtualSpeaker* panel = state->panel;
    if (!panel || state->stop.load()) {
        LeaveCriticalSection(&state->lock);
        return false;
    }
    const int mode = panel->m_nMode.load();
    // Mode 1 adds to the angles and mode 2 subtracts. In another mode the step is 0, so a step
    // that overlaps a mode change moves nothing.
    const float step = mode == 1 ? kStep : mode == 2 ? -kStep : 0.0f;
    for (int i = 0; i < kSpeakers; ++i) {
        CBaseObj* item = panel->m_pItems[i + 1];
        if (!item || item->GetId() == kSubwoofer)
            continue;
        // The angle is not brought back into a single turn, so listeners can receive values beyond
        // one; PointOf takes sine and cosine and places them correctly all the same.
        panel->m_fAngle[i] += step;
        panel->PlaceItem(i);
    }
    panel->CopyPositions(positions);
    listener = panel->m_pSpeakerListener;
    LeaveCriticalSection(&state->lock);
    // Reported outside the lock: the listener takes its own locks, and the window's thread
    // takes the panel's under them.
    if (listener && !state->stop.load()) {
        listener->OnSpeakersRotated(positions, 0);
        listener->OnRotationFinished();
    }
    return true;
}

DWORD WINAPI CPanelVirtualSpeaker::AnimationThread(LPVOID parameter) {
    // Moves the reference out of the heap copy, so the state lives as long as this function does.
    std::shared_ptr<RotationState> state =
        std::move(*static_cast<std::shared_ptr<RotationState>*>(parameter));
    delete static_cast<std::shared_ptr<RotationState>*>(parameter);
    while (!state->stop.load()) {
        if (!RotationStep(state))
            break;
        // This wait sets the pace as well: a timeout means the next step is due, and a signal from
        // StopThread ends the loop without waiting out the interval.
        const DWORD r = WaitForSingleObject(state->stopEvent, kStepMs);
        if (r != WAIT_TIMEOUT || state->stop.load())
            break;
    }
    // Set on every way out of the loop, as StopThread waits for it before it waits for the thread
    // itself.
    SetEvent(state->doneEvent);
    return 0;
}
