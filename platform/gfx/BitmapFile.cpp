// The BMP and ICO readers. A file is outside input (skins may be replaced): every header field,
// palette, stride and the pixel array's extent is checked against the bytes before use.
#include <bit>
#include <optional>

#include "platform/gfx/ImageFile.h"

namespace hx::gfx {

namespace {

constexpr uint32_t kBiRgb = 0, kBiBitfields = 3;
constexpr size_t kFileHeaderSize = 14;
constexpr size_t kCoreHeaderSize = 12;
constexpr size_t kInfoHeaderSize = 40;

uint16_t U16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// Keeps the bit pattern, so 0xFFFFFFFF reads as -1; the sign of a DIB height tells the row order.
int32_t I32(const uint8_t* p) {
    return int32_t(U32(p));
}

DecodedImage DibFailed(ImageFormat f, ImageStatus s) {
    DecodedImage d;
    d.format = f;
    d.status = s;
    return d;
}

// One channel of a bit-field pixel: contiguous bits, scaled to 0..255.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;
    // Derives shift and max from the mask and returns false when its bits have a gap. 0x03E0 gives
    // shift 5 and max 31. 0x0500 has two bits, so max is 3, but it shifts down to 5 and is
    // refused. A zero mask is accepted and means the channel is absent.
    bool Set(uint32_t m) {
        mask = m;
        if (m == 0)
            return true;
        shift = std::countr_zero(m);
        const int bits = std::popcount(m);
        // The shift is done in 64 bits because a mask may have all 32 bits set, and shifting a
        // 32-bit value by 32 is undefined.
        max = uint32_t((uint64_t(1) << bits) - 1);
        return (uint64_t(m) >> shift) == max;  // contiguous
    }
    uint8_t Get(uint32_t px) const {
        if (!mask)
            return 0;
        // Adding half of max rounds to nearest: 16 of 31 becomes (4080 + 15) / 31 = 132. The
        // product needs 64 bits for wide masks, and max is not zero here because a zero mask has
        // already returned.
        return uint8_t((uint64_t((px & mask) >> shift) * 255 + max / 2) / max);
    }
};

// The result of ParseDibHeader, which ReadDibPixels relies on without checking again. The fields
// are complete only when parsing returned Ok.
struct DibHeader {
    uint32_t headerSize = 0;
    int width = 0, height = 0;  // height of one image (an icon's half), positive
    bool topDown = false;
    unsigned bpp = 0;
    uint32_t compression = 0;
    uint32_t colors = 0;  // palette entries
    size_t paletteEntrySize = 4;
    size_t paletteOffset = 0;  // from the DIB's start
    size_t tableEnd = 0;       // end of header, masks and palette
    Channel r, g, b, a;
    bool bitfields = false;
};

// Fills h step by step and stops at the first failed check. A heightFactor of 2 is for icons,
// whose stored height counts the colour rows and the AND mask rows together.
ImageStatus ParseDibHeader(const uint8_t* p, size_t size, int heightFactor, DibHeader& h) {
    if (size < 4)
        return ImageStatus::Corrupt;
    h.headerSize = U32(p);
    int64_t w, hh;
    unsigned planes;
    if (h.headerSize == kCoreHeaderSize) {
        if (size < kCoreHeaderSize)
            return ImageStatus::Corrupt;
        w = U16(p + 4);
        hh = U16(p + 6);
        planes = U16(p + 8);
        h.bpp = U16(p + 10);
        h.paletteEntrySize = 3;
    } else {
        // This check must come before the field reads: with at least 40 header bytes inside the
        // data, the reads up to offset 35 stay in bounds.
        if (h.headerSize < kInfoHeaderSize || h.headerSize > size || h.headerSize > 4096)
            return ImageStatus::Corrupt;
        w = I32(p + 4);
        hh = I32(p + 8);
        planes = U16(p + 12);
        h.bpp = U16(p + 14);
        h.compression = U32(p + 16);
        h.colors = U32(p + 32);
    }
    // A negative height is valid and means the top row comes first; a negative width has no such
    // meaning.
    if (planes != 1 || w <= 0 || hh == 0 || hh == INT32_MIN)
        return ImageStatus::Corrupt;
    h.topDown = hh < 0;
    // The division can reach zero: an icon with a stored height of 1 gives 1 / 2 = 0, which the
    // next check refuses.
    hh = (hh < 0 ? -hh : hh) / heightFactor;
    if (hh <= 0)
        return ImageStatus::Corrupt;
    // Both sides are 64-bit values that came from at most 32 bits, so their product cannot
    // overflow.
    if (w > kMaxSurfaceSide || hh > kMaxSurfaceSide || w * hh > kMaxSurfacePixels)
        return ImageStatus::TooLarge;
    h.width = int(w);
    h.height = int(hh);
    switch (h.bpp) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
            break;
        default:
            return h.bpp == 0 ? ImageStatus::Unsupported : ImageStatus::Corrupt;
    }
    size_t tableStart = h.headerSize;
    if (h.compression == kBiBitfields) {
        if (h.bpp != 16 && h.bpp != 32)
            return ImageStatus::Corrupt;
        h.bitfields = true;
        const uint8_t* masks = p + 40;
        if (h.headerSize == kInfoHeaderSize) {
            // The three masks follow the header.
            if (size < kInfoHeaderSize + 12)
                return ImageStatus::Corrupt;
            // Moves the palette start behind the masks. Longer headers hold the masks inside
            // themselves, at the same offset 40, so they need no shift.
            tableStart += 12;
        } else if (h.headerSize < 52) {
            return ImageStatus::Corrupt;
        }
        // Only headers of 56 bytes or more have room for a fourth mask at offset 52. Without it
        // alpha stays absent and the pixels are read as opaque.
        const uint32_t alpha = h.headerSize >= 56 ? U32(masks + 12) : 0;
        if (!h.r.Set(U32(masks)) || !h.g.Set(U32(masks + 4)) || !h.b.Set(U32(masks + 8)) ||
            !h.a.Set(alpha))
            return ImageStatus::Corrupt;
        const uint32_t all = h.r.mask | h.g.mask | h.b.mask | h.a.mask;
        // The sum equals the OR only when no bit belongs to two masks: 0x0C and 0x04 give 0x10
        // against 0x0C. It is taken in 64 bits so that a carry out of bit 31 is not lost.
        const uint64_t sum = uint64_t(h.r.mask) + h.g.mask + h.b.mask + h.a.mask;
        if (sum != all || (h.bpp == 16 && (all >> 16) != 0))
            return ImageStatus::Corrupt;  // overlapping masks or bits the pixel lacks
    } else if (h.compression == kBiRgb) {
        if (h.bpp == 16) {
            h.bitfields = true;  // 5-5-5
            h.r.Set(0x7C00);
            h.g.Set(0x03E0);
            h.b.Set(0x001F);
        }
    } else {
        return ImageStatus::Unsupported;  // run-length, embedded JPEG or PNG
    }
    const uint32_t most = h.bpp <= 8 ? (1u << h.bpp) : 0;
    if (h.bpp <= 8) {
        // Zero stands for a full palette, such as 16 entries at 4 bits per pixel.
        if (h.colors == 0)
            h.colors = most;
        if (h.colors > most)
            return ImageStatus::Corrupt;
    } else if (h.colors > 65536) {
        return ImageStatus::Corrupt;  // a palette a true-colour image only carries along
    }
    h.paletteOffset = tableStart;
    // The colour count is at most 65536 and the header at most 4096 bytes, so this sum stays small
    // before it is compared with size.
    h.tableEnd = tableStart + size_t(h.colors) * h.paletteEntrySize;
    if (h.tableEnd > size)
        return ImageStatus::Corrupt;
    return ImageStatus::Ok;
}

// Bytes per row, rounded up to a multiple of four. Three pixels of 24 bits are 72 bits: (72 + 31)
// / 32 = 3 words, or 12 bytes.
size_t RowStride(int width, unsigned bpp) {
    return ((uint64_t(width) * bpp + 31) / 32) * 4;
}

// Reads the pixels at pixels[0, avail) into a new surface; andMask (icons) follows them.
DecodedImage ReadDibPixels(const uint8_t* dib, const DibHeader& h, const uint8_t* pixels,
                           size_t avail, bool icon, ImageFormat format) {
    const size_t stride = RowStride(h.width, h.bpp);
    const uint64_t need = uint64_t(stride) * uint64_t(h.height);
    if (need > avail)
        return DibFailed(format, ImageStatus::Corrupt);
    const size_t maskStride = RowStride(h.width, 1);
    // A missing mask is not yet an error, because a 32-bit icon with its own alpha does without
    // one.
    const bool haveMask = icon && need + uint64_t(maskStride) * h.height <= avail;
    auto surface = Surface::Create(h.width, h.height);
    if (!surface)
        return DibFailed(format, ImageStatus::OutOfMemory);
    surface->Flush();
    const uint8_t* pal = dib + h.paletteOffset;
    bool anyAlpha = false;
    for (int row = 0; row < h.height; ++row) {
        const uint8_t* src = pixels + size_t(row) * stride;
        // Unless the image is top-down, the first stored row is the bottom one.
        const int y = h.topDown ? row : h.height - 1 - row;
        uint32_t* dst = surface->Row(y);
        for (int x = 0; x < h.width; ++x) {
            Color c;
            if (h.bpp <= 8) {
                const unsigned perByte = 8 / h.bpp;
                const uint8_t byte = src[x / perByte];
                // The leftmost pixel sits in the highest bits of its byte. At 4 bits per pixel x =
                // 0 shifts by 4 and x = 1 by 0.
                const unsigned shift = 8 - h.bpp * (x % perByte + 1);
                const uint32_t index = (byte >> shift) & ((1u << h.bpp) - 1);
                // A palette may be shorter than the index range: with 10 colours at 4 bits,
                // indices 10 to 15 would read past its end.
                if (index >= h.colors)
                    return DibFailed(format, ImageStatus::Corrupt);
                const uint8_t* e = pal + size_t(index) * h.paletteEntrySize;
                c = {255, e[2], e[1], e[0]};
            } else if (h.bitfields) {
                const uint32_t px = h.bpp == 16 ? U16(src + x * 2) : U32(src + x * 4);
                c = {h.a.mask ? h.a.Get(px) : uint8_t(255), h.r.Get(px), h.g.Get(px), h.b.Get(px)};
                if (h.a.mask)
                    anyAlpha = true;
            } else if (h.bpp == 24) {
                const uint8_t* s = src + size_t(x) * 3;
                c = {255, s[2], s[1], s[0]};
            } else {
                const uint8_t* s = src + size_t(x) * 4;
                c = {s[3], s[2], s[1], s[0]};
                anyAlpha |= s[3] != 0;
            }
            // Premultiplying has to wait for the second pass, since whether the alpha bytes count
            // is known only after all pixels were seen.
            dst[x] = c.Value();  // straight for now
        }
    }
    // 32-bit pixels of BI_RGB carry alpha only when some pixel uses it; otherwise they are opaque
    // (and an icon takes its transparency from the AND mask).
    const bool plain32 = h.bpp == 32 && !h.bitfields;
    // A 32-bit icon with real alpha ignores its AND mask; other icons must have one.
    const bool useMask = icon && (!plain32 || !anyAlpha);
    if (icon && useMask && !haveMask)
        return DibFailed(format, ImageStatus::Corrupt);
    // Read only when useMask is set, and by then haveMask has proved that the mask rows fit.
    const uint8_t* mask = pixels + need;
    for (int row = 0; row < h.height; ++row) {
        const int y = h.topDown ? row : h.height - 1 - row;
        uint32_t* dst = surface->Row(y);
        for (int x = 0; x < h.width; ++x) {
            Color c = Color::Argb(dst[x]);
            if (plain32 && !anyAlpha)
                c.a = 255;
            // A set bit makes the pixel transparent; bit 7 is the leftmost of eight.
            if (useMask && (mask[size_t(row) * maskStride + x / 8] >> (7 - x % 8) & 1))
                c.a = 0;
            dst[x] = Premultiply(c);
        }
    }
    surface->MarkDirty();
    DecodedImage d;
    d.status = ImageStatus::Ok;
    d.format = format;
    d.surface = std::move(surface);
    return d;
}

}  // namespace

// Decodes a DIB without a file header, so the pixels are taken to start right after the tables. A
// factor of 2 also turns on the icon mask handling.
DecodedImage DecodeDib(std::span<const uint8_t> bytes, int heightFactor) {
    if (heightFactor != 1 && heightFactor != 2)
        return DibFailed(ImageFormat::Bmp, ImageStatus::Corrupt);
    DibHeader h;
    const ImageStatus s = ParseDibHeader(bytes.data(), bytes.size(), heightFactor, h);
    if (s != ImageStatus::Ok)
        return DibFailed(ImageFormat::Bmp, s);
    return ReadDibPixels(bytes.data(), h, bytes.data() + h.tableEnd, bytes.size() - h.tableEnd,
                         heightFactor == 2, ImageFormat::Bmp);
}

DecodedImage DecodeBmp(std::span<const uint8_t> bytes) {
    // Four bytes beyond the file header are enough for the DIB's size field; ParseDibHeader checks
    // the rest.
    if (bytes.size() < kFileHeaderSize + 4 || bytes[0] != 'B' || bytes[1] != 'M')
        return DibFailed(ImageFormat::Bmp, ImageStatus::Corrupt);
    const uint32_t offBits = U32(bytes.data() + 10);
    const uint8_t* dib = bytes.data() + kFileHeaderSize;
    const size_t dibSize = bytes.size() - kFileHeaderSize;
    DibHeader h;
    const ImageStatus s = ParseDibHeader(dib, dibSize, 1, h);
    if (s != ImageStatus::Ok)
        return DibFailed(ImageFormat::Bmp, s);
    // The pixels start at the file header's offset, which may not fall inside the tables.
    if (offBits < kFileHeaderSize + h.tableEnd || offBits > bytes.size())
        return DibFailed(ImageFormat::Bmp, ImageStatus::Corrupt);
    return ReadDibPixels(dib, h, bytes.data() + offBits, bytes.size() - offBits, false,
                         ImageFormat::Bmp);
}

// A negative index picks the entry with the largest area, the first one among equals. Other values
// must name an existing entry.
DecodedImage DecodeIco(std::span<const uint8_t> bytes, int index) {
    constexpr size_t kDirSize = 6, kEntrySize = 16;
    if (bytes.size() < kDirSize || U16(bytes.data()) != 0)
        return DibFailed(ImageFormat::Ico, ImageStatus::Corrupt);
    const unsigned type = U16(bytes.data() + 2), count = U16(bytes.data() + 4);
    if ((type != 1 && type != 2) || count == 0 ||
        kDirSize + size_t(count) * kEntrySize > bytes.size())
        return DibFailed(ImageFormat::Ico, ImageStatus::Corrupt);
    if (index >= int(count))
        return DibFailed(ImageFormat::Ico, ImageStatus::Corrupt);
    int chosen = index;
    if (chosen < 0) {
        uint32_t best = 0;
        for (unsigned i = 0; i < count; ++i) {
            const uint8_t* e = bytes.data() + kDirSize + i * kEntrySize;
            // The directory has one byte for each side, and 0 stands for 256.
            const uint32_t w = e[0] ? e[0] : 256, hgt = e[1] ? e[1] : 256;
            if (w * hgt > best) {
                best = w * hgt;
                chosen = int(i);
            }
        }
    }
    const uint8_t* e = bytes.data() + kDirSize + size_t(chosen) * kEntrySize;
    // Held in 64 bits so that offset + length cannot wrap round and pass the bounds check.
    const uint64_t length = U32(e + 8), offset = U32(e + 12);
    if (length == 0 || offset < kDirSize + size_t(count) * kEntrySize ||
        offset + length > bytes.size())
        return DibFailed(ImageFormat::Ico, ImageStatus::Corrupt);
    const auto data = bytes.subspan(size_t(offset), size_t(length));
    // An entry holds either a whole PNG or a DIB of doubled height. The format is then set to Ico
    // for failures too.
    DecodedImage d = SniffImage(data) == ImageFormat::Png ? DecodePng(data) : DecodeDib(data, 2);
    d.format = ImageFormat::Ico;
    return d;
}

}  // namespace hx::gfx
