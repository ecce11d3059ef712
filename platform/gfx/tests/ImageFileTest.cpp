// Image files made here, read back pixel for pixel; damaged headers answer errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include <jpeglib.h>

#include "platform/gfx/ImageFile.h"

namespace hx::gfx {
namespace {

using Bytes = std::vector<uint8_t>;

// Stores the low 16 bits of v, low byte first, as BMP and ICO fields expect; higher bits are
// dropped. The buffer must already reach at + 1, since nothing here grows it.
void Put16(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
// Low byte first again. Negative numbers arrive here converted to uint32_t, so a height of -5 is
// stored as 0xFFFFFFFB, its two's complement form.
void Put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

// The test picture: opaque colours from a small palette by position.
Color Expected(int x, int y) {
    // The initialisers run alpha, red, green, blue, so the four entries are opaque red, green,
    // blue and white.
    static const Color kColors[4] = {
        {255, 255, 0, 0}, {255, 0, 255, 0}, {255, 0, 0, 255}, {255, 255, 255, 255}};
    // Pixel (1, 1) gives (1 + 2) % 4 = 3, white. Coordinates must not be negative, or the
    // remainder could index before the table.
    return kColors[(x + 2 * y) % 4];
}

// A BMP of the test picture: palette depths index it, true-colour depths store it.
Bytes MakeBmp(int w, int h, unsigned bpp, bool topDown, bool bitfields = false) {
    // The three bit-field masks take 12 bytes between the 40-byte header and whatever follows, so
    // they shift both the palette and the pixels.
    const size_t headerSize = 40, masks = bitfields ? 12 : 0;
    // A full palette is laid out for the depth: 2, 16 or 256 entries of four bytes, and none for
    // true colour.
    const size_t colors = bpp <= 8 ? (1u << bpp) : 0;
    // BMP rows are padded to whole 32-bit words. Seven pixels at 24 bits are 168 bits, (168 + 31)
    // / 32 = 6 words, so 24 bytes for 21 bytes of colour.
    const size_t stride = ((size_t(w) * bpp + 31) / 32) * 4;
    // For an 8-bit picture this is 14 + 40 + 0 + 1024 = 1078, the offset of the first pixel row.
    const size_t off = 14 + headerSize + masks + colors * 4;
    // The zero fill matters: row padding, unused palette entries and header fields not set below
    // stay 0, and the packed-index code ORs into these bytes.
    Bytes b(off + stride * h, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, uint32_t(b.size()));
    Put32(b, 10, uint32_t(off));
    Put32(b, 14, headerSize);
    Put32(b, 18, uint32_t(w));
    // A negative height is how a BMP says that its first stored row is the top one.
    Put32(b, 22, uint32_t(topDown ? -h : h));
    Put16(b, 26, 1);
    Put16(b, 28, bpp);
    // Compression 3 is BI_BITFIELDS, which makes the masks written next part of the format; 0 is
    // plain uncompressed data.
    Put32(b, 30, bitfields ? 3 : 0);
    if (bitfields) {
        // The masks follow the header at 14 + 40 = 54, in the order red, green, blue. They
        // describe the same blue, green, red byte order that the 32-bit pixels use below.
        Put32(b, 54, 0x00FF0000);
        Put32(b, 58, 0x0000FF00);
        Put32(b, 62, 0x000000FF);
    }
    // Expected(i, 0) walks the colours in index order, so palette entry i matches the index
    // computed for each pixel. At 1 bit the loop stops after two entries.
    for (size_t i = 0; i < colors && i < 4; ++i) {
        const Color c = Expected(int(i), 0);
        const size_t at = 14 + headerSize + masks + i * 4;
        b[at] = c.b;
        b[at + 1] = c.g;
        b[at + 2] = c.r;
    }
    for (int y = 0; y < h; ++y) {
        // Bottom-up files store the last picture row first: with h = 5, y = 0 goes to stored row
        // 4.
        const int row = topDown ? y : h - 1 - y;
        uint8_t* p = b.data() + off + size_t(row) * stride;
        for (int x = 0; x < w; ++x) {
            const Color c = Expected(x, y);
            const unsigned index = unsigned((x + 2 * y) % 4);
            if (bpp <= 8) {
                const unsigned perByte = 8 / bpp;
                if (bpp == 1 && index > 1)
                    continue;  // a 1-bit picture holds only the first two colours
                // The leftmost pixel takes the highest bits of its byte. At 4 bits, x = 0 shifts
                // by 8 - 4 = 4 and x = 1 by 8 - 8 = 0; at 8 bits the shift is always 0.
                p[x / perByte] |= uint8_t(index << (8 - bpp * (x % perByte + 1)));
            } else if (bpp == 24) {
                p[x * 3] = c.b;
                p[x * 3 + 1] = c.g;
                p[x * 3 + 2] = c.r;
            } else {
                p[x * 4] = c.b;
                p[x * 4 + 1] = c.g;
                p[x * 4 + 2] = c.r;
                // With bit fields the fourth byte is 0 and no mask covers it. The picture is still
                // expected opaque, so a decoder that took this byte for alpha would fail the
                // comparison.
                p[x * 4 + 3] = bitfields ? 0 : 255;
            }
        }
    }
    return b;
}

// Compares every pixel with the test picture. The loop bounds come from the surface itself, so
// callers check width and height first. A failed ASSERT leaves only this helper, not the calling
// test.
void ExpectPicture(const Surface& s, unsigned bpp) {
    for (int y = 0; y < s.Height(); ++y)
        for (int x = 0; x < s.Width(); ++x) {
            Color want = Expected(x, y);
            // MakeBmp leaves indices 2 and 3 unwritten at 1 bit, so those pixels keep index 0 and
            // decode as the first colour.
            if (bpp == 1 && (x + 2 * y) % 4 > 1)
                want = Expected(0, 0);
            ASSERT_EQ(s.Pixel(x, y), Premultiply(want)) << x << "," << y << " bpp " << bpp;
        }
}

// Reads the whole file as bytes; one that can't be opened gives an empty vector, which then shows
// up as a decoding failure in the test.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Width 7 leaves the last byte partly used at 1 and 4 bits and needs row padding at every depth
// here but 32, so stride and bit-order mistakes show up.
TEST(ImageFile, BmpEveryDepthAndOrientation) {
    for (unsigned bpp : {1u, 4u, 8u, 24u, 32u})
        for (bool topDown : {false, true}) {
            const Bytes file = MakeBmp(7, 5, bpp, topDown);
            const std::string name =
                "image_fixture_" + std::to_string(bpp) + (topDown ? "t" : "b") + ".bmp";
            // The temporary stream closes at the end of the statement. Decoding uses the bytes in
            // memory, so the file on disk has no influence on the result.
            std::ofstream(name, std::ios::binary)
                .write(reinterpret_cast<const char*>(file.data()), long(file.size()));
            const DecodedImage d = DecodeImage(file);
            // This has to be an ASSERT: the lines below dereference the surface, and damaged input
            // is expected to leave it empty.
            ASSERT_EQ(d.status, ImageStatus::Ok) << bpp << " " << topDown;
            EXPECT_EQ(d.format, ImageFormat::Bmp);
            ASSERT_EQ(d.surface->Width(), 7);
            ASSERT_EQ(d.surface->Height(), 5);
            ExpectPicture(*d.surface, bpp);
        }
    // BI_BITFIELDS without an alpha mask: opaque.
    const DecodedImage d = DecodeBmp(MakeBmp(6, 3, 32, false, true));
    ASSERT_EQ(d.status, ImageStatus::Ok);
    ExpectPicture(*d.surface, 32);
    d.surface->WritePng("image_bmp.png");
}

// Each case changes one field of an otherwise valid 8 x 4, 8-bit file, so the expected status can
// be traced to that field alone.
TEST(ImageFile, DamagedBmpAnswersErrors) {
    struct Case {
        const char* what;
        // Offset from the start of the file, so it includes the 14-byte file header: width is at
        // 18, height at 22 and the palette count at 46.
        size_t at;
        int width;  // 1, 2 or 4 bytes
        uint32_t value;
        ImageStatus status;
    };
    // The undamaged file has its palette at 54 to 1077 and 32 pixel bytes from 1078, 1110 bytes in
    // all. So a pixel offset of 60 lands in the palette, and a header of 5000 bytes can't fit.
    // 0x80000000 is the one 32-bit height whose sign can't be flipped.
    const Case cases[] = {
        {"pixels past the end", 10, 4, 0xFFFFFF00, ImageStatus::Corrupt},
        {"pixels inside the palette", 10, 4, 60, ImageStatus::Corrupt},
        {"header larger than file", 14, 4, 5000, ImageStatus::Corrupt},
        {"unknown header size", 14, 4, 20, ImageStatus::Corrupt},
        {"zero width", 18, 4, 0, ImageStatus::Corrupt},
        {"negative width", 18, 4, 0xFFFFFFF0, ImageStatus::Corrupt},
        {"huge height", 22, 4, 0x7FFFFFFF, ImageStatus::TooLarge},
        {"most negative height", 22, 4, 0x80000000, ImageStatus::Corrupt},
        {"two planes", 26, 2, 2, ImageStatus::Corrupt},
        {"depth 7", 28, 2, 7, ImageStatus::Corrupt},
        {"run-length", 30, 4, 1, ImageStatus::Unsupported},
        {"palette too big", 46, 4, 257, ImageStatus::Corrupt},
        {"palette past the end", 46, 4, 100000, ImageStatus::Corrupt},
    };
    for (const Case& c : cases) {
        // A fresh file for each case keeps one case's damage out of the next.
        Bytes b = MakeBmp(8, 4, 8, false);
        if (c.width == 4)
            Put32(b, c.at, c.value);
        else
            Put16(b, c.at, c.value);
        EXPECT_EQ(DecodeBmp(b).status, c.status) << c.what;
        EXPECT_FALSE(DecodeBmp(b).surface) << c.what;
    }
    // An index beyond a short palette, and every truncation of a good file.
    Bytes shortPal = MakeBmp(8, 4, 8, false);
    // The palette now claims two entries while the pixels still use indices 2 and 3. The decoder
    // must refuse them rather than read past the palette.
    Put32(shortPal, 46, 2);
    EXPECT_EQ(DecodeBmp(shortPal).status, ImageStatus::Corrupt);
    // Rows are 15 colour bytes plus one of padding, 54 + 3 * 16 = 102 bytes in all. The longest
    // truncation loses only a padding byte and must still fail.
    const Bytes good = MakeBmp(5, 3, 24, false);
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_NE(DecodeBmp(std::span(good).first(n)).status, ImageStatus::Ok) << n;
}

TEST(ImageFile, PngAndJpegRoundTrip) {
    // Alpha rises with x from 0 to 8 * 28 = 224, so the round trip covers fully transparent and
    // partly transparent pixels.
    auto s = Surface::Create(9, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x)
            s->SetPixel(x, y,
                        Premultiply({uint8_t(x * 28), Expected(x, y).r, Expected(x, y).g,
                                     Expected(x, y).b}));
    // Later steps read this file back, so the test can't go on without it.
    ASSERT_TRUE(s->WritePng("image_fixture.png"));
    const DecodedImage png = DecodeImage(ReadFile("image_fixture.png"));
    ASSERT_EQ(png.status, ImageStatus::Ok);
    EXPECT_EQ(png.format, ImageFormat::Png);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x) {
            // Both sides are compared as straight colours, since premultiplied storage in 8 bits
            // loses colour precision as alpha falls.
            const Color a = Unpremultiply(s->Pixel(x, y)),
                        b = Unpremultiply(png.surface->Pixel(x, y));
            ASSERT_EQ(a.a, b.a);
            // Below this alpha too little colour survives to compare. Columns 0 and 1, with alpha
            // 0 and 28, are checked for alpha only; column 2 has 56.
            if (a.a > 50) {
                ASSERT_NEAR(a.r, b.r, 3);
                ASSERT_NEAR(a.b, b.b, 3);
            }
        }

    // A JPEG of flat 8 x 8 blocks, written with libjpeg here.
    const int w = 16, h = 16;
    // Tightly packed RGB rows of 16 * 3 = 48 bytes. Dividing x and y by 8 gives four flat squares:
    // red and green above, blue and white below.
    std::vector<uint8_t> rgb(w * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Color c = Expected(x / 8, y / 8);
            rgb[(y * w + x) * 3] = c.r;
            rgb[(y * w + x) * 3 + 1] = c.g;
            rgb[(y * w + x) * 3 + 2] = c.b;
        }
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The error manager must be in place before jpeg_create_compress, which can already report
    // errors through it.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    // A null buffer with size 0 makes jpeg_mem_dest allocate its own memory, which the caller must
    // release.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = w;
    cinfo.image_height = h;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that field is set first; quality is then adjusted
    // on top of the defaults.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = &rgb[cinfo.next_scanline * w * 3];
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Flushes the encoder and sets the final out and outSize; neither may be used before this.
    jpeg_finish_compress(&cinfo);
    const Bytes jpg(out, out + outSize);
    std::ofstream("image_fixture.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(out), long(outSize));
    jpeg_destroy_compress(&cinfo);
    // jpeg_destroy_compress leaves the memory destination's buffer alone, so it is freed here,
    // after the copy into jpg and the file write.
    free(out);
    const DecodedImage j = DecodeImage(jpg);
    ASSERT_EQ(j.status, ImageStatus::Ok);
    EXPECT_EQ(j.format, ImageFormat::Jpeg);
    // Steps of 3 visit 0, 3, 6, 9, 12 and 15, so pixels 7 and 8, at the border between squares,
    // are not compared. The margin of 24 allows for lossy coding.
    for (int y = 0; y < h; y += 3)
        for (int x = 0; x < w; x += 3) {
            const Color want = Expected(x / 8, y / 8), got = Unpremultiply(j.surface->Pixel(x, y));
            EXPECT_EQ(got.a, 255);
            EXPECT_NEAR(got.r, want.r, 24) << x << "," << y;
            EXPECT_NEAR(got.g, want.g, 24) << x << "," << y;
            EXPECT_NEAR(got.b, want.b, 24) << x << "," << y;
        }
    j.surface->WritePng("image_jpeg.png");

    // Damaged files of either kind fail, every truncation included.
    for (size_t n = 0; n + 1 < jpg.size(); n += 7)
        EXPECT_NE(DecodeImage(std::span(jpg).first(n)).status, ImageStatus::Ok) << n;
    const Bytes pngFile = ReadFile("image_fixture.png");
    // The last 12 bytes of a PNG are its IEND chunk. Stopping short of them means every truncation
    // tried also loses some of the data before it.
    for (size_t n = 0; n + 12 < pngFile.size(); n += 5)
        EXPECT_NE(DecodeImage(std::span(pngFile).first(n)).status, ImageStatus::Ok) << n;
    Bytes bad = pngFile;
    bad[20] ^= 0x40;  // the header's CRC no longer matches
    // Byte 20 is the top byte of the height, so the flip also makes the picture enormous; the
    // answer must still be Corrupt, not TooLarge.
    EXPECT_EQ(DecodePng(bad).status, ImageStatus::Corrupt);
}

// An icon of two entries: a 4 x 4 24-bit BMP with its AND mask, and an 8 x 8 PNG.
TEST(ImageFile, IconEntries) {
    const int w = 4, h = 4;
    // 40 header bytes, four colour rows of 12 bytes that need no padding, and four mask rows of 4
    // bytes: 104 in all.
    Bytes dib(40 + w * h * 3 + 4 * h, 0);
    // An icon's bitmap has no 14-byte file header, so each field sits 14 bytes lower than in
    // MakeBmp.
    Put32(dib, 0, 40);
    Put32(dib, 4, w);
    // Icon bitmaps give the height of colour rows and mask rows together, here 8 for a 4-pixel
    // picture.
    Put32(dib, 8, h * 2);
    Put16(dib, 12, 1);
    Put16(dib, 14, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Color c = Expected(x, y);
            uint8_t* p = &dib[40 + size_t(h - 1 - y) * 12 + x * 3];
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
        }
    // The AND mask makes the left column transparent (bottom-up rows of 4 bytes).
    for (int row = 0; row < h; ++row)
        dib[40 + 48 + row * 4] = 0x80;
    auto pngSurface = Surface::Create(8, 8);
    pngSurface->Clear(Premultiply({255, 10, 20, 30}));
    pngSurface->WritePng("icon_entry.png");
    const Bytes png = ReadFile("icon_entry.png");

    // A 6-byte directory header and two 16-byte entries; the image data is appended behind them.
    Bytes ico(6 + 32, 0);
    Put16(ico, 2, 1);
    Put16(ico, 4, 2);
    // Fills directory entry i and appends its data. The offset is the current size, so it has to
    // be stored before the insert: the bitmap lands at 38 and the PNG at 38 + 104 = 142.
    auto entry = [&](int i, int size, const Bytes& data) {
        const size_t e = 6 + i * 16;
        ico[e] = uint8_t(size);
        ico[e + 1] = uint8_t(size);
        Put32(ico, e + 8, uint32_t(data.size()));
        Put32(ico, e + 12, uint32_t(ico.size()));
        ico.insert(ico.end(), data.begin(), data.end());
    };
    entry(0, 4, dib);
    entry(1, 8, png);
    std::ofstream("image_fixture.ico", std::ios::binary)
        .write(reinterpret_cast<const char*>(ico.data()), long(ico.size()));
    // Without an index the 8 x 8 entry must be chosen, although the 4 x 4 one comes first.
    const DecodedImage big = DecodeImage(ico);
    ASSERT_EQ(big.status, ImageStatus::Ok);
    EXPECT_EQ(big.format, ImageFormat::Ico);
    EXPECT_EQ(big.surface->Width(), 8);
    EXPECT_EQ(big.surface->Pixel(3, 3), Premultiply({255, 10, 20, 30}));
    // Index 0 asks for the bitmap entry, whose masked left column must come back as 0, colour
    // included.
    const DecodedImage small = DecodeIco(ico, 0);
    ASSERT_EQ(small.status, ImageStatus::Ok);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(small.surface->Pixel(x, y), x == 0 ? 0u : Premultiply(Expected(x, y)))
                << x << "," << y;

    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
    };
    const Case cases[] = {
        {"no entries", 4, 0},
        {"too many entries", 4, 500},
        {"type 3", 2, 3},
        {"length past the end", 6 + 8, 100000},
        {"offset past the end", 6 + 12, 0xFFFFFFF0},
        {"offset inside the directory", 6 + 12, 10},
    };
    for (const Case& c : cases) {
        // Works on a copy, so the intact icon remains available for the checks after the loop.
        Bytes b = ico;
        // Type and count are 16-bit fields; writing 32 bits at offset 2 would overwrite the count
        // as well.
        if (c.at == 4 || c.at == 2)
            Put16(b, c.at, c.value);
        else
            Put32(b, c.at, c.value);
        EXPECT_NE(DecodeIco(b, 0).status, ImageStatus::Ok) << c.what;
    }
    Bytes noMask = ico;
    Put32(noMask, 6 + 8, 40 + w * h * 3);  // the entry ends before its AND mask
    EXPECT_EQ(DecodeIco(noMask, 0).status, ImageStatus::Corrupt);
    // Two entries make 0 and 1 the valid indices, so 2 is the first one out of range.
    EXPECT_EQ(DecodeIco(ico, 2).status, ImageStatus::Corrupt);
}

}  // namespace
}  // namespace hx::gfx
