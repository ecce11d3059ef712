// A passive control that draws a rectangle, an ellipse or a triangle: outlined, filled with one
// colour or with a piecewise linear gradient of stops.
#pragma once

#include <vector>

#include <gdiplus.h>

#include "controlprogram/skin/drawing/GradientStop.h"
#include "controlprogram/skin/windows/SkinCtrl.h"

class IxSkinShape {
public:
    // 0 rectangle, 1 ellipse, 2 triangle (apex at the top centre)
    virtual void SetType(int type) = 0;
    // 0 outline, 1 solid, 2 gradient
    virtual void SetFill(int fill) = 0;
    virtual void SetColor(Gdiplus::ARGB colour) = 0;
    // Fractions of the control's current size, fixed in pixels from then on.
    virtual void SetGradientStartPoint(double rx, double ry) = 0;
    virtual void SetGradientEndPoint(double rx, double ry) = 0;
    // 0 and nothing added unless the offset is above every stop's.
    virtual int AddGradientStop(double offset, Gdiplus::ARGB colour) = 0;

protected:
    ~IxSkinShape() = default;
};

class CxSkinShape : public CxSkinCtrl, public virtual IxSkinShape {
    DECLARE_DYNAMIC(CxSkinShape)

public:
    CxSkinShape() = default;
    ~CxSkinShape() override;

    void Draw(CDC* dc, const RECT* clip) override;

    void SetType(int type) override { m_nType = type; }
    void SetFill(int fill) override { m_nFill = fill; }
    void SetColor(Gdiplus::ARGB colour) override { m_crColor = colour; }
    void SetGradientStartPoint(double rx, double ry) override;
    void SetGradientEndPoint(double rx, double ry) override;
    int AddGradientStop(double offset, Gdiplus::ARGB colour) override;

    // Only with exactly three stops: they become x - 0.4, x and x + 0.4 within [0, 1].
    void SetGradientCenter(double x);
    void FillShape(Gdiplus::Graphics* graphics, const Gdiplus::Brush* brush,
                   const Gdiplus::RectF& rect);
    // The gradient runs vertically when start and end lie less than 2 pixels apart in x.
    bool IsVerticalGradient() const;

    int GetType() const { return m_nType; }
    int GetFill() const { return m_nFill; }
    const std::vector<CGradientStop*>& GetStops() const { return m_stops; }
    POINT GetGradientStart() const { return m_start; }
    POINT GetGradientEnd() const { return m_end; }

private:
    int m_nType = 0;
    int m_nFill = 1;
    Gdiplus::ARGB m_crColor = 0;
    POINT m_start{0, 0};
    POINT m_end{0, 0};
    std::vector<CGradientStop*> m_stops;
};
