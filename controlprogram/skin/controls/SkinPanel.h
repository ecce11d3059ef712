// The container control: it holds child controls as child layers, draws an optional background
// image behind them and scrolls its content on both axes, by the wheel, by its handler, smoothly
// over 20 steps or at once.
#pragma once

#include <gdiplus.h>

#include "controlprogram/skin/windows/SkinCtrl.h"

class IxSkinPanel {
public:
    // The panel owns the bitmap from now on; answers 1.
    virtual int SetBackgroundImage(Gdiplus::Bitmap* image) = 0;
    // axis 0 horizontal, 1 vertical; a negative range is stored as 0.
    virtual void SetScrollRange(int range, int axis) = 0;
    virtual int GetScrollRange(int axis) = 0;
    // Stored unclamped; the content moves there in 20 steps when smooth, else in one.
    virtual void SetScrollPos(int position, int axis, int smooth) = 0;
    virtual int GetScrollPos(int axis) = 0;
    // A negative step is ignored.
    virtual void SetScrollStep(int step, int axis) = 0;
    virtual int GetScrollStep(int axis) = 0;
    virtual void ScrollForward(int axis) = 0;
    virtual void ScrollBackward(int axis) = 0;
    virtual void SetAnimateStyle(int style) = 0;
    virtual int GetAnimateStyle() = 0;

protected:
    ~IxSkinPanel() = default;
};

class CxSkinPanel : public CxSkinCtrl, public virtual IxSkinPanel {
    DECLARE_DYNAMIC(CxSkinPanel)

public:
    CxSkinPanel() = default;
    ~CxSkinPanel() override;

    // Layer and control operations.
    using CxSkinCtrl::Create;
    int Create() override;
    void Draw(CDC* dc, const RECT* clip) override;
    BOOL IsContainer() override { return 1; }
    void OnLButtonDown(UINT flags, POINT point) override;
    void OnRButtonDown(UINT flags, POINT point) override;
    BOOL OnMouseWheel(UINT flags, short delta, POINT point) override;
    int SaveBackground(CDC* dc) override;

    LONG GetAccRole() override;

    // IxSkinPanel.
    int SetBackgroundImage(Gdiplus::Bitmap* image) override;
    void SetScrollRange(int range, int axis) override;
    int GetScrollRange(int axis) override;
    void SetScrollPos(int position, int axis, int smooth) override;
    int GetScrollPos(int axis) override;
    void SetScrollStep(int step, int axis) override;
    int GetScrollStep(int axis) override;
    void ScrollForward(int axis) override;
    void ScrollBackward(int axis) override;
    void SetAnimateStyle(int style) override { m_nAnimateStyle = style; }
    int GetAnimateStyle() override { return m_nAnimateStyle; }

    // Adds the delta on one axis within [0, range]; whether a position changed.
    bool ScrollBy(int delta, int axis);
    // Moves the children from the shown offset to the scroll position in `steps` steps.
    void MoveContent(int steps);
    // The per-step moves of a scroll of `delta` in `steps` steps (they add up to delta).
    static void StepSizes(int delta, int steps, std::vector<int>* out);
    POINT GetShownOffset() const { return m_shown; }
    Gdiplus::Bitmap* GetBackgroundImage() const { return m_pBackground; }

private:
    static int AxisIndex(int axis) { return axis ? 1 : 0; }

    Gdiplus::Bitmap* m_pBackground = nullptr;
    POINT m_shown{0, 0};
    int m_pos[2] = {0, 0};
    int m_range[2] = {0, 0};
    int m_step[2] = {0, 0};
    int m_nAnimateStyle = 0;
};
