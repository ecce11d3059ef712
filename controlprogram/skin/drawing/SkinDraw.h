// Drawing with GDI+ for the skinned windows and controls, and the readers of the layout markup's
// value texts (colours, points, rectangles, numbers).
#pragma once

#include <string>

#include <gdiplus.h>
#include <windows.h>

// Fit modes of an image in a rectangle.
enum SkinFitMode { kFitFill = 0, kFitNone = 1, kFitUniform = 2, kFitUniformToFill = 3 };

// The alpha scale the fade and disabled look give: 1.0 or 0.4 (disabled), times
// (100 - fade) / 100 for a fade above 0.
float FadeAlphaScale(int fade, bool disabled);
// The process-wide fade matrix after its alpha scale was set for (fade, disabled); GUI thread.
const Gdiplus::ColorMatrix& FadeColorMatrix(int fade, bool disabled);

// The destination and source rectangles of an image of iw x ih fitted into `rect` by `mode`,
// in 32-bit integer arithmetic; false when the rectangle or the image is empty.
bool FitImageRects(const Gdiplus::Rect& rect, int iw, int ih, int mode, Gdiplus::Rect* dst,
                   Gdiplus::Rect* src);

void DrawImageFitted(Gdiplus::Graphics* graphics, Gdiplus::Image* image, const Gdiplus::Rect& rect,
                     int mode, int fade, BOOL disabled);
void DrawImageThreeSlice(Gdiplus::Graphics* graphics, Gdiplus::Image* image,
                         const Gdiplus::Rect& rect, int fade, BOOL disabled, BOOL sliced,
                         int leftWidth, int rightWidth);
void DrawImageAntialiased(Gdiplus::Graphics* graphics, Gdiplus::Image* image,
                          const Gdiplus::Rect& rect, int mode, int fade, BOOL disabled,
                          const Gdiplus::GraphicsPath* clip);
void DrawTextGlow(Gdiplus::Graphics* graphics, const Gdiplus::Rect& rect, const WCHAR* text,
                  const WCHAR* fontFamily, float size, Gdiplus::ARGB colour, float penWidth);
void DrawImageGlow(Gdiplus::Graphics* graphics, const Gdiplus::Rect& rect, Gdiplus::Bitmap* image,
                   Gdiplus::ARGB colour, float penWidth);
void DrawTextImage(Gdiplus::Graphics* graphics, const WCHAR* text, const Gdiplus::Rect& rect,
                   const Gdiplus::Font* font, const Gdiplus::Brush* brush,
                   const Gdiplus::StringFormat* format, const Gdiplus::Size* size = nullptr);

// A bitmap of the file owned by the caller, or null for an empty path or an unreadable file.
Gdiplus::Bitmap* LoadImageFile(const WCHAR* path);
SIZE MeasureTextSize(Gdiplus::Graphics* graphics, const WCHAR* text, const Gdiplus::Font* font,
                     float padding);
// A new path covering the image's shape (everything that is not the colour of pixel (0, 0)).
Gdiplus::GraphicsPath* PathFromImage(Gdiplus::Bitmap* bitmap);
bool IsSameColor(Gdiplus::ARGB a, Gdiplus::ARGB b);
// A new closed path of four d x d corner arcs in the rectangle the two points span.
Gdiplus::GraphicsPath* RoundRectPath(const POINT& a, const POINT& b, int d);

Gdiplus::ARGB ParseColor(const std::u16string& text);
POINT ParsePoint(const std::u16string& text);
RECT ParseRect(const std::u16string& text);
double ParseDouble(const std::u16string& text);
