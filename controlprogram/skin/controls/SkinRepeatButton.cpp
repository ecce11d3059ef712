/*
 * Turns a held press into repeated clicks using a periodic timer. The press starts it with the
 * keyboard delay, the first tick restarts it at the keyboard rate, and later ticks fire clicks.
 * State 0 is idle, 1 waits out the delay and 2 repeats; release, mouse leave or the cursor moving
 * outside returns it to 0.
 */
#include "controlprogram/skin/controls/SkinRepeatButton.h"

#include <mmsystem.h>

IMPLEMENT_DYNAMIC(CxSkinRepeatButton, CxSkinButton)

CxSkinRepeatButton::~CxSkinRepeatButton() {
    StopTimer();
}

void CxSkinRepeatButton::StopTimer() {
    // The id is cleared before the kill, so ticks already posted no longer match it and
    // OnRepeatTick drops them.
    const UINT id = m_nTimerId;
    m_nTimerId = 0;
    m_nRepeatState = 0;
    // timeKillEvent returns once a callback in progress has ended.
    if (id)
        timeKillEvent(id);
}

void CxSkinRepeatButton::StartTimer(UINT period) {
    // Set before the timer starts, because the callback reads it on the timer's thread.
    m_hTickWnd = GetHostWnd();
    m_nTimerId = timeSetEvent(period, 0, &CxSkinRepeatButton::OnRepeatTimer,
                              reinterpret_cast<DWORD_PTR>(this), TIME_PERIODIC);
}

int CxSkinRepeatButton::IsCursorInside() {
    POINT cursor{0, 0};
    if (!GetCursorPos(&cursor))
        return 0;
    RECT r;
    GetClientRect(&r);
    ClientRectToScreen(&r);
    return PtInRect(&r, cursor) ? 1 : 0;
}

// Runs off the window's thread, so it touches no button state beyond the target window and only
// posts.
void CALLBACK CxSkinRepeatButton::OnRepeatTimer(UINT id, UINT, DWORD_PTR user, DWORD_PTR,
                                                DWORD_PTR) {
    auto* self = reinterpret_cast<CxSkinRepeatButton*>(user);
    if (self && self->m_hTickWnd)
        ::PostMessageW(self->m_hTickWnd, kTickMessage,
                       reinterpret_cast<WPARAM>(static_cast<CLayerWnd*>(self)), LPARAM(id));
}

LRESULT CxSkinRepeatButton::OnLayerMessage(UINT message, LPARAM lParam, LPARAM reserved) {
    if (message != kTickMessage)
        return CxSkinButton::OnLayerMessage(message, lParam, reserved);
    OnRepeatTick(UINT(lParam));
    return 1;
}

void CxSkinRepeatButton::OnRepeatTick(UINT id) {
    // A tick of a timer that was stopped (or replaced) since it was posted.
    if (!id || id != m_nTimerId || m_nRepeatState == 0)
        return;
    if (!IsCursorInside()) {
        StopTimer();
        return;
    }
    if (m_nRepeatState == 1) {
        StopTimer();
        DWORD speed = 31;
        SystemParametersInfoW(SPI_GETKEYBOARDSPEED, 0, &speed, 0);
        if (speed > 31)
            speed = 31;
        // Speed 0 gives a period of 400 ms, speed 31 gives 400 - 372 = 28 ms.
        StartTimer(400 - speed * 12);
        // Has to come after StopTimer, which resets the state to 0. This first tick fires no click
        // itself.
        m_nRepeatState = 2;
        m_nArmed = 0;
        return;
    }
    FireClick();
}

void CxSkinRepeatButton::OnLButtonDown(UINT flags, POINT point) {
    StopTimer();
    int delay = 1;
    SystemParametersInfoW(SPI_GETKEYBOARDDELAY, 0, &delay, 0);
    if (delay < 0 || delay > 3)
        delay = 1;
    // Delay settings 0 to 3 become 250, 500, 750 and 1000 ms.
    StartTimer(UINT(delay) * 250 + 250);
    m_nRepeatState = 1;
    CxSkinButton::OnLButtonDown(flags, point);
}

void CxSkinRepeatButton::OnLButtonUp(UINT flags, POINT point) {
    if (m_nRepeatState != 0)
        StopTimer();
    CxSkinButton::OnLButtonUp(flags, point);
}

void CxSkinRepeatButton::OnMouseLeave(int a, int b) {
    StopTimer();
    CxSkinButton::OnMouseLeave(a, b);
}
