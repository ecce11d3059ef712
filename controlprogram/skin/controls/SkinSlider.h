// The skinned track bar: a bar image, an optional fill image that grows with the value and a
// thumb that is dragged, paged towards a press beside it (with auto-repeat) or moved by the
// arrow keys. As a progress bar it has no thumb and takes no input. A scale (a power of ten)
// turns fractional user values into integer internal units.
#pragma once

#include <string>
#include <vector>

#include <gdiplus.h>

#include "controlprogram/skin/windows/SkinCtrl.h"

class CIntelliTip;
class IxSkinSliderListener;

class IxSkinSlider {
public:
    // 0 vertical (maximum at the top), 1 horizontal (minimum at the left)
    virtual void SetOrientation(int orientation) = 0;
    // 0 slider, 1 progress bar
    virtual void SetType(int type) = 0;
    virtual void SetBarImage(std::u16string path) = 0;
    virtual void SetBarColorImage(std::u16string path) = 0;
    virtual void SetBarDisableImage(std::u16string path) = 0;
    virtual void SetThumbImage(std::u16string path) = 0;
    virtual void SetThumbOverImage(std::u16string path) = 0;
    virtual void SetThumbDownImage(std::u16string path) = 0;
    virtual void SetThumbDisableImage(std::u16string path) = 0;
    virtual int IsEnabled() = 0;
    virtual void Enable(int enable) = 0;
    // min >= max raises CxSkinControlsException and stores nothing.
    virtual void SetRange(int minimum, int maximum) = 0;
    virtual void SetMax(int maximum) = 0;
    virtual void SetMin(int minimum) = 0;
    // In user units; nonzero when the position changed. Reports nothing.
    virtual int SetPos(float value, int redraw) = 0;
    virtual int GetMax() = 0;
    virtual int GetMin() = 0;
    // In internal units.
    virtual float GetPos() = 0;
    virtual int GetStep() = 0;
    virtual void SetStep(int step) = 0;
    virtual void SetTicks(std::vector<int> ticks) = 0;
    virtual void SetShowValueTip(int show) = 0;

protected:
    ~IxSkinSlider() = default;
};

class CxSkinSlider : public CxSkinCtrl, public virtual IxSkinSlider {
    DECLARE_DYNAMIC(CxSkinSlider)

public:
    // The paging step the page timer posts to the host window (the slider as first parameter).
    static constexpr UINT kPageMessage = 2025;

    CxSkinSlider();
    // Stops a page timer that still runs and waits out its callback.
    ~CxSkinSlider() override;

    using CLayerWnd::IsEnabled;
    using CxSkinCtrl::Create;
    using CxSkinCtrl::SetScale;
    using CxSkinObject::SetListener;

    // Layer and control operations.
    int Create() override;
    void Draw(CDC* dc, const RECT* clip) override;
    void OnLButtonDown(UINT flags, POINT point) override;
    void OnLButtonDblClk(UINT flags, POINT point) override;
    void OnMouseMove(UINT flags, POINT point) override;
    void OnLButtonUp(UINT flags, POINT point) override;
    void OnMouseLeave(int a, int b) override;
    void OnKeyDown(UINT key, UINT repeat, UINT flags) override;
    BOOL OnMouseWheel(UINT flags, short delta, POINT point) override;
    LRESULT OnLayerMessage(UINT message, LPARAM lParam, LPARAM reserved) override;
    // Destroys the value tip.
    void OnDestroy();

    LONG GetAccRole() override;
    std::u16string GetAccValue() override;  // the position, a whole number
    // Its parts as items: "Track" and "Thumb" at their places on the screen.
    bool HasAccItems() override { return true; }
    void GetAccItems(std::vector<SkinAccElement>* out) override;

    // IxSkinSlider.
    void SetOrientation(int orientation) override { m_nOrientation = orientation; }
    void SetType(int type) override;
    void SetBarImage(std::u16string path) override { SetSkinImage(path, m_pBar); }
    void SetBarColorImage(std::u16string path) override { SetSkinImage(path, m_pBarColor); }
    void SetBarDisableImage(std::u16string path) override { SetSkinImage(path, m_pBarDisabled); }
    void SetThumbImage(std::u16string path) override { SetSkinImage(path, m_pThumb[0]); }
    void SetThumbOverImage(std::u16string path) override { SetSkinImage(path, m_pThumb[1]); }
    void SetThumbDownImage(std::u16string path) override { SetSkinImage(path, m_pThumb[2]); }
    void SetThumbDisableImage(std::u16string path) override { SetSkinImage(path, m_pThumb[3]); }
    int IsEnabled() override { return CLayerWnd::IsEnabled(1); }
    void Enable(int enable) override;
    void SetRange(int minimum, int maximum) override;
    void SetMax(int maximum) override { m_nMax = maximum; }
    void SetMin(int minimum) override { m_nMin = minimum; }
    int SetPos(float value, int redraw) override;
    int GetMax() override { return m_nMax; }
    int GetMin() override { return m_nMin; }
    float GetPos() override { return m_fPos; }
    int GetStep() override { return m_nStep; }
    void SetStep(int step) override { m_nStep = step; }
    void SetTicks(std::vector<int> ticks) override;
    void SetShowValueTip(int show) override;

    // Internal units per user unit: below 10 it is 1 (the format unchanged), else the value
    // format gets as many decimals as the scale has zeros.
    void SetScale(unsigned scale);
    unsigned GetScaleValue() const { return m_nScale; }
    // The position as markup and the layout controller write it, before creation scales it.
    void SetInitialPos(float value) { m_fPos = value; }
    void SetListener(IxSkinSliderListener* listener) { m_pSliderListener = listener; }
    IxSkinSliderListener* GetSliderListener() const { return m_pSliderListener; }

    // An empty path changes nothing; otherwise the slot's image is replaced by the file's.
    void SetSkinImage(const std::u16string& path, Gdiplus::Bitmap*& slot);
    // Lays the bar, track and thumb out in the control's client rectangle.
    void SetMap();
    // Internal units; nonzero when it changed.
    int SetPosition(float value, int redraw);
    void DrawSlider(Gdiplus::Graphics* graphics);
    // One step towards the maximum or the minimum; reports with final 1 when it moved.
    void Step(bool up);
    void Drag(POINT point);
    void PageStep(POINT point);
    std::u16string FormatValue();
    void ShowValueTip();
    void HideValueTip();
    void NotifyListener(int final);

    static void CALLBACK OnPageTimer(UINT id, UINT message, DWORD_PTR user, DWORD_PTR a,
                                     DWORD_PTR b);

    // State for tests and the drop list.
    const RECT& GetThumbRect() const { return m_rcThumb; }
    const RECT& GetTrackRect() const { return m_rcTrack; }
    const RECT& GetBarRect() const { return m_rcBar; }
    int GetThumbState() const { return m_nThumbState; }
    int IsDragging() const { return m_bDragging; }
    int GetPageTimerState() const { return m_nPageState; }
    const std::u16string& GetValueFormat() const { return m_strFormat; }
    CIntelliTip* GetValueTip() const { return m_pValueTip; }
    const std::vector<int>& GetTicks() const { return m_ticks; }
    int IsInteractive() const { return m_bInteractive; }
    int GetOrientation() const { return m_nOrientation; }
    int GetSliderType() const { return m_nType; }

private:
    bool HasRange() const { return m_nMax > m_nMin; }
    void PlaceThumb(float value, bool clampLeading);
    // The thumb rectangle clipped along the axis to the bar widened by 5 pixels at each end.
    bool OnThumb(POINT point) const;
    void StartPageTimer(UINT period, int state);
    void StopPageTimer();
    // Thumb image slot chosen for drawing.
    Gdiplus::Bitmap* ThumbImage(bool disabled) const;

    int m_nOrientation = 1;
    int m_nType = 0;
    float m_fPos = -10000.0f;
    int m_nMax = 100;
    int m_nMin = 0;
    int m_nStep = 0;
    CIntelliTip* m_pValueTip = nullptr;
    int m_nShowValueTip = 0;
    int m_bDragging = 0;
    POINT m_dragOffset{0, 0};
    int m_bPositionValid = 0;
    RECT m_rcThumb{0, 0, 0, 0};
    RECT m_rcTrack{0, 0, 0, 0};
    RECT m_rcBar{0, 0, 0, 0};
    Gdiplus::Bitmap* m_pBar = nullptr;
    Gdiplus::Bitmap* m_pBarColor = nullptr;
    Gdiplus::Bitmap* m_pBarDisabled = nullptr;
    // normal, over, down, disabled
    Gdiplus::Bitmap* m_pThumb[4] = {};
    int m_bShowThumb = 1;
    int m_bInteractive = 1;
    int m_nThumbState = 0;
    POINT m_lastMouse{0, 0};
    POINT m_lastTip{-1, -1};
    IxSkinSliderListener* m_pSliderListener = nullptr;
    std::vector<int> m_ticks;
    unsigned m_nScale = 1;
    std::u16string m_strFormat;
    UINT m_nPageTimer = 0;
    int m_nPageState = 0;
    int m_nPageDirection = 1;
    // Where the page ticks go; written only while no page timer runs.
    HWND m_hPageWnd = nullptr;
};
