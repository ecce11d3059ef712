// The image-file readers over random bytes: the first byte picks the reader (the sniffing
// front door, or PNG, JPEG, BMP, ICO, a bare DIB, an icon's DIB). A decoded image is within the
// size limits and holds premultiplied pixels; a failure holds no surface.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "platform/gfx/ImageFile.h"

namespace {

void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace hx::gfx;
    if (size == 0)
        return 0;
    const std::span<const uint8_t> bytes(data + 1, size - 1);
    DecodedImage d;
    switch (data[0] % 7) {
        case 0:
            d = DecodeImage(bytes);
            break;
        case 1:
            d = DecodePng(bytes);
            break;
        case 2:
            d = DecodeJpeg(bytes);
            break;
        case 3:
            d = DecodeBmp(bytes);
            break;
        case 4:
            d = DecodeIco(bytes, data[0] >= 128 ? int(data[0] >> 4) - 8 : -1);
            break;
        case 5:
            d = DecodeDib(bytes, 1);
            break;
        default:
            d = DecodeDib(bytes, 2);
            break;
    }
    if (d.status != ImageStatus::Ok) {
        if (d.surface)
            Fail("a failed decode left a surface");
        return 0;
    }
    if (!d.surface)
        Fail("a decode answered Ok without a surface");
    const Surface& s = *d.surface;
    if (s.Width() <= 0 || s.Height() <= 0 || s.Width() > kMaxSurfaceSide ||
        s.Height() > kMaxSurfaceSide || int64_t(s.Width()) * s.Height() > kMaxSurfacePixels)
        Fail("a decoded image beyond the size limits");
    for (int y = 0; y < s.Height(); ++y) {
        const uint32_t* row = s.Row(y);
        for (int x = 0; x < s.Width(); ++x) {
            const uint32_t p = row[x], a = p >> 24;
            if (((p >> 16) & 0xFF) > a || ((p >> 8) & 0xFF) > a || (p & 0xFF) > a)
                Fail("a pixel that is not premultiplied");
        }
    }
    return 0;
}
