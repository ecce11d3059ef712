// The simulated screen: a desktop of one colour on which layers (the top-level windows, back to
// front) are composed with their per-pixel alpha times a constant alpha.
#pragma once

#include <vector>

#include "platform/gfx/Geometry.h"
#include "platform/gfx/Surface.h"

namespace hx::gfx {

struct ScreenLayer {
    SurfacePtr pixels;    // premultiplied; drawn at its own size
    int x = 0, y = 0;     // where its top-left pixel lands on the screen
    uint8_t alpha = 255;  // constant alpha over the per-pixel one
};

// A new surface of the screen's size with the layers composed over the desktop colour; null
// when the size is not a valid surface size.
SurfacePtr ComposeScreen(int width, int height, Color desktop,
                         const std::vector<ScreenLayer>& layers);

}  // namespace hx::gfx
