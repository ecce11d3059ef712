// Image surfaces of 32-bit premultiplied ARGB: one pixel is a native-endian 32-bit word with
// alpha in the top byte, so in memory on this machine the bytes run blue, green, red, alpha.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

typedef struct _cairo_surface cairo_surface_t;

namespace hx::gfx {

// A colour of straight (not premultiplied) components.
struct Color {
    uint8_t a = 255, r = 0, g = 0, b = 0;
    static Color Argb(uint32_t v) {
        return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    }
    uint32_t Value() const { return uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | b; }
    bool operator==(const Color&) const = default;
};

// Premultiplies a straight colour into a pixel word and back (rounded to nearest).
uint32_t Premultiply(Color c);
Color Unpremultiply(uint32_t pixel);

// The largest surface side and pixel count: bigger requests (an image file's header, a bitmap
// of a size) fail instead of asking for gigabytes.
constexpr int kMaxSurfaceSide = 16384;
constexpr int64_t kMaxSurfacePixels = int64_t(1) << 25;

class Surface {
public:
    // Nullptr when the size is not positive, too large or the memory is not there. The pixels
    // start transparent black.
    static std::shared_ptr<Surface> Create(int width, int height);
    // A surface whose rows lie bottom-up in memory (a DIB of positive height): Row(0) is the
    // last row of the buffer. Drawing and pixel access use top-down coordinates as for any
    // surface; only Data() shows the memory order.
    static std::shared_ptr<Surface> CreateBottomUp(int width, int height);
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Stride() const { return m_stride; }  // bytes per row
    uint8_t* Data();
    const uint8_t* Data() const;
    bool BottomUp() const { return m_bottomUp; }
    uint32_t* Row(int y) {
        return reinterpret_cast<uint32_t*>(Data() + size_t(MemoryRow(y)) * m_stride);
    }
    const uint32_t* Row(int y) const {
        return reinterpret_cast<const uint32_t*>(Data() + size_t(MemoryRow(y)) * m_stride);
    }
    int MemoryRow(int y) const { return m_bottomUp ? m_height - 1 - y : y; }

    // Premultiplied pixel words; outside the surface Pixel answers 0 and SetPixel does nothing.
    uint32_t Pixel(int x, int y) const;
    void SetPixel(int x, int y, uint32_t premultiplied);
    void Clear(uint32_t premultiplied = 0);

    // Before direct pixel access after drawing, and after it before drawing again.
    void Flush() const;
    void MarkDirty();

    // A top-down copy.
    std::shared_ptr<Surface> Copy() const;
    // Writes a PNG file (host path); false when it cannot be written.
    bool WritePng(const std::string& path) const;

    cairo_surface_t* Cairo() const { return m_surface; }

private:
    Surface(cairo_surface_t* s, int w, int h, int stride)
        : m_surface(s), m_width(w), m_height(h), m_stride(stride) {}
    cairo_surface_t* m_surface;
    int m_width, m_height, m_stride;
    bool m_bottomUp = false;
    std::unique_ptr<uint8_t[]> m_memory;  // a bottom-up surface's own pixels
};

using SurfacePtr = std::shared_ptr<Surface>;

}  // namespace hx::gfx
