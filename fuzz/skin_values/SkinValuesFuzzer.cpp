// The layout markup's value readers over fuzzed texts (colours, points, rectangles, numbers) and
// the image fitting over fuzzed sizes: nothing may fault, and a fitted destination never leaves
// its rectangle.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "controlprogram/skin/drawing/SkinDraw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int mode = in.ConsumeIntegralInRange<int>(-1, 4);
    const int x = in.ConsumeIntegral<int16_t>(), y = in.ConsumeIntegral<int16_t>();
    const int w = in.ConsumeIntegral<int>(), h = in.ConsumeIntegral<int>();
    const int iw = in.ConsumeIntegral<int>(), ih = in.ConsumeIntegral<int>();
    Gdiplus::Rect dst, src;
    if (FitImageRects(Gdiplus::Rect(x, y, w, h), iw, ih, mode, &dst, &src)) {
        if (dst.Width > w || dst.Height > h || src.Width > iw || src.Height > ih || src.X < 0 ||
            src.Y < 0) {
            std::fprintf(stderr, "fitted rectangle out of bounds\n");
            std::abort();
        }
    }
    const std::string raw = in.ConsumeRemainingBytesAsString();
    std::u16string text;
    for (size_t i = 0; i + 1 < raw.size(); i += 2)
        text += char16_t(uint8_t(raw[i]) | (uint8_t(raw[i + 1]) << 8));
    volatile Gdiplus::ARGB colour = ParseColor(text);
    // Summed wide: the parsed values may be anywhere in LONG's range.
    volatile int64_t p = int64_t(ParsePoint(text).x) + ParseRect(text).bottom;
    volatile double d = ParseDouble(text);
    (void)colour;
    (void)p;
    (void)d;
    return 0;
}
