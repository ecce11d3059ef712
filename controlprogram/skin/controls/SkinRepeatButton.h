// A button that, held down, reports a click again and again at the system's keyboard repeat
// rate. Its multimedia timer only posts each tick to the host window; the clicks are made on
// the window's thread, and a tick that arrives after the press ended reports nothing.
#pragma once

#include "controlprogram/skin/controls/SkinButton.h"

class IxSkinRepeatButton {
public:
    virtual void StopTimer() = 0;
    virtual int IsCursorInside() = 0;
    virtual int GetRepeatState() = 0;
    virtual void SetRepeatState(int state) = 0;
    virtual UINT GetTimerId() = 0;
    virtual void SetTimerId(UINT id) = 0;

protected:
    ~IxSkinRepeatButton() = default;
};

class CxSkinRepeatButton : public CxSkinButton, public IxSkinRepeatButton {
    DECLARE_DYNAMIC(CxSkinRepeatButton)

public:
    // The tick as the host window receives it: the button as first parameter, the timer id as
    // the second.
    static constexpr UINT kTickMessage = 2026;

    CxSkinRepeatButton() = default;
    // Stops a timer that still runs and waits out its callback.
    ~CxSkinRepeatButton() override;

    void OnLButtonDown(UINT flags, POINT point) override;
    void OnLButtonUp(UINT flags, POINT point) override;
    void OnMouseLeave(int a, int b) override;
    LRESULT OnLayerMessage(UINT message, LPARAM lParam, LPARAM reserved) override;

    void StopTimer() override;
    int IsCursorInside() override;
    int GetRepeatState() override { return m_nRepeatState; }
    void SetRepeatState(int state) override { m_nRepeatState = state; }
    UINT GetTimerId() override { return m_nTimerId; }
    void SetTimerId(UINT id) override { m_nTimerId = id; }

    // The multimedia timer's callback (timer thread): posts the tick to the host window.
    static void CALLBACK OnRepeatTimer(UINT id, UINT message, DWORD_PTR user, DWORD_PTR a,
                                       DWORD_PTR b);
    // One tick on the window's thread.
    void OnRepeatTick(UINT id);

private:
    void StartTimer(UINT period);

    UINT m_nTimerId = 0;
    int m_nRepeatState = 0;
    // Where the ticks go; written only while no timer runs.
    HWND m_hTickWnd = nullptr;
};
