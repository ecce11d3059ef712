// The simulated screen and the drawing layer's surfaces, for hosts, tests and the layers above
// gdi32 (windows, GDI+, Direct3D). Programs never call these.
#pragma once

#include <memory>
#include <optional>

#include <windows.h>

#include "platform/gfx/Context.h"

// The screen's DPI (LOGPIXELSX and LOGPIXELSY, 96 by default) and size (HORZRES, VERTRES).
void HxSetScreenDpi(int dpi);
void HxSetScreenSize(int width, int height);
void HxResetScreen();
int HxScreenDpi();
// The GDI objects alive now (stock objects included), for leak checks.
size_t HxGdiObjectCount();

// A device context that draws on a surface (a window's, a Direct3D surface's); the surface's
// origin is the DC's device origin. DeleteDC ends it; the surface lives on.
HDC HxCreateSurfaceDC(std::shared_ptr<hx::gfx::Surface> surface);
// The surface a DC draws on (its selected bitmap's), or null for a handle that is not a DC.
std::shared_ptr<hx::gfx::Surface> HxSurfaceOfDC(HDC hdc);
// A bitmap's surface (a DIB section's aliases its bits), or null.
std::shared_ptr<hx::gfx::Surface> HxSurfaceOfBitmap(HBITMAP bitmap);
// A new bitmap handle on a surface (GDI+'s GetHBITMAP).
HBITMAP HxCreateBitmapOnSurface(std::shared_ptr<hx::gfx::Surface> surface);
// The DC's viewport origin, and its clip in device pixels (none when unclipped).
POINT HxViewportOfDC(HDC hdc);
std::optional<hx::gfx::Region> HxClipOfDC(HDC hdc);
