// One stop of a shape's piecewise linear gradient.
#pragma once

#include <gdiplus.h>

#include "controlprogram/skin/SkinAfx.h"

class CGradientStop : public CObject {
    DECLARE_DYNAMIC(CGradientStop)

public:
    CGradientStop() = default;
    CGradientStop(double offset, Gdiplus::ARGB colour) : m_dOffset(offset), m_crColor(colour) {}

    double m_dOffset = 0;  // 0 to 1 along the gradient
    Gdiplus::ARGB m_crColor = 0xFFFFFFFF;
};
