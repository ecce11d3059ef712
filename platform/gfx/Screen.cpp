/*
 * Builds one frame by painting the desktop colour and then drawing the layers in vector order, so
 * a later layer covers an earlier one.
 */
#include "platform/gfx/Screen.h"

#include "platform/gfx/Context.h"

namespace hx::gfx {

SurfacePtr ComposeScreen(int width, int height, Color desktop,
                         const std::vector<ScreenLayer>& layers) {
    SurfacePtr screen = Surface::Create(width, height);
    if (!screen)
        return nullptr;
    screen->Clear(Premultiply(desktop));
    Context cx(*screen);
    for (const ScreenLayer& layer : layers) {
        if (!layer.pixels || layer.alpha == 0)
            continue;
        const Surface& p = *layer.pixels;
        // The byte becomes a factor from 0 to 1: 51 gives 0.2.
        cx.SetAlpha(layer.alpha / 255.0);
        cx.DrawImage(p, RectD{0, 0, double(p.Width()), double(p.Height())},
                     RectD{double(layer.x), double(layer.y), double(p.Width()), double(p.Height())},
                     Filter::Nearest);
    }
    // Lets the caller read the pixels directly.
    screen->Flush();
    return screen;
}

}  // namespace hx::gfx
