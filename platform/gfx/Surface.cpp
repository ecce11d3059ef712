/*
 * Holds the pixel memory that cairo draws into and that other code reads and writes directly.
 * Create leaves the pixels to cairo, while CreateBottomUp lends cairo a buffer the Surface owns
 * and reaches its rows through Row's flipped index. Direct access needs Flush before it and
 * MarkDirty after a write, as SetPixel and Clear do, so that cairo's view and the memory stay in
 * step.
 */
#include "platform/gfx/Surface.h"

#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace hx::gfx {

uint32_t Premultiply(Color c) {
    // Adding 127 before the division rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100.
    auto mul = [&](uint8_t v) { return uint32_t((v * c.a + 127) / 255); };
    return uint32_t(c.a) << 24 | mul(c.r) << 16 | mul(c.g) << 8 | mul(c.b);
}

Color Unpremultiply(uint32_t p) {
    const uint32_t a = p >> 24;
    if (a == 0)
        return {0, 0, 0, 0};
    // Low alpha loses precision, so a round trip can be off: 100 at alpha 128 comes back as 199,
    // not 200. A component above its alpha would pass 255 and is clamped.
    auto un = [&](uint32_t v) {
        const uint32_t r = (v * 255 + a / 2) / a;
        return uint8_t(r > 255 ? 255 : r);
    };
    return {uint8_t(a), un((p >> 16) & 0xFF), un((p >> 8) & 0xFF), un(p & 0xFF)};
}

std::shared_ptr<Surface> Surface::Create(int width, int height) {
    // Both limits count: 16384 x 2048 is exactly the pixel limit and passes, 16384 x 16384 passes
    // the side test but not the product.
    if (width <= 0 || height <= 0 || width > kMaxSurfaceSide || height > kMaxSurfaceSide ||
        int64_t(width) * height > kMaxSurfacePixels)
        return nullptr;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    return std::shared_ptr<Surface>(
        new Surface(s, width, height, cairo_image_surface_get_stride(s)));
}

std::shared_ptr<Surface> Surface::CreateBottomUp(int width, int height) {
    if (width <= 0 || height <= 0 || width > kMaxSurfaceSide || height > kMaxSurfaceSide ||
        int64_t(width) * height > kMaxSurfacePixels)
        return nullptr;
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    std::unique_ptr<uint8_t[]> memory(new (std::nothrow) uint8_t[size_t(stride) * height]());
    if (!memory)
        return nullptr;
    cairo_surface_t* s = cairo_image_surface_create_for_data(memory.get(), CAIRO_FORMAT_ARGB32,
                                                             width, height, stride);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    // From here the Surface owns the cairo surface; the buffer follows it so that both live
    // equally long.
    std::shared_ptr<Surface> out(new Surface(s, width, height, stride));
    out->m_bottomUp = true;
    out->m_memory = std::move(memory);
    return out;
}

Surface::~Surface() {
    // The body runs before the members are destroyed, so cairo lets go of a bottom-up buffer
    // before m_memory frees it.
    cairo_surface_destroy(m_surface);
}

uint8_t* Surface::Data() {
    return cairo_image_surface_get_data(m_surface);
}
const uint8_t* Surface::Data() const {
    return cairo_image_surface_get_data(m_surface);
}

uint32_t Surface::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return 0;
    Flush();
    return Row(y)[x];
}

void Surface::SetPixel(int x, int y, uint32_t p) {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    Flush();
    Row(y)[x] = p;
    MarkDirty();
}

void Surface::Clear(uint32_t p) {
    Flush();
    for (int y = 0; y < m_height; ++y) {
        uint32_t* row = Row(y);
        if (p == 0)
            std::memset(row, 0, size_t(m_width) * sizeof(uint32_t));
        else
            std::fill_n(row, m_width, p);
    }
    MarkDirty();
}

void Surface::Flush() const {
    cairo_surface_flush(m_surface);
}
void Surface::MarkDirty() {
    cairo_surface_mark_dirty(m_surface);
}

std::shared_ptr<Surface> Surface::Copy() const {
    auto c = Create(m_width, m_height);
    if (!c)
        return nullptr;
    Flush();
    // Row by row, because the source may be bottom-up or have another stride than the copy.
    for (int y = 0; y < m_height; ++y)
        std::memcpy(c->Row(y), Row(y), size_t(m_width) * 4);
    c->MarkDirty();
    return c;
}

bool Surface::WritePng(const std::string& path) const {
    // cairo takes the first row in memory as the top one and would write the picture upside down,
    // so a top-down copy is written instead.
    if (m_bottomUp) {
        auto top = Copy();
        return top && top->WritePng(path);
    }
    Flush();
    return cairo_surface_write_to_png(m_surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace hx::gfx
