// GDI+ images, bitmaps and graphics.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <gdiplus.h>
#include <hxgdi.h>

#include "platform/gfx/ImageFile.h"

namespace Gdiplus {

namespace gfx = hx::gfx;

namespace {

// The constructor and LockBits admit these three formats and no others. All are 4 bytes per pixel,
// which the row copies and stride checks below depend on.
bool PixelFormatKnown(PixelFormat f) {
    return f == PixelFormat32bppARGB || f == PixelFormat32bppPARGB || f == PixelFormat32bppRGB;
}

// The modes not listed, including the default and the low-quality ones, end up as bilinear.
gfx::Filter FilterOf(InterpolationMode m) {
    switch (m) {
        case InterpolationModeNearestNeighbor:
            return gfx::Filter::Nearest;
        case InterpolationModeHighQuality:
        case InterpolationModeBicubic:
        case InterpolationModeHighQualityBilinear:
        case InterpolationModeHighQualityBicubic:
            return gfx::Filter::HighQuality;
        default:
            return gfx::Filter::Bilinear;
    }
}

// A negative length means the text ends at its first zero character, while any other length is
// taken as given without looking for a terminator. For L"abc", -1 gives 3 and 2 gives 2. A null
// pointer gives 0 whatever the length says.
size_t TextLength(const WCHAR* s, INT length) {
    if (!s)
        return 0;
    if (length >= 0)
        return size_t(length);
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

// 268,435,456 bytes. The limit fits in a DWORD, so the size cast in the ReadFile call below cannot
// truncate.
constexpr DWORD kMaxImageFile = 256u << 20;

}  // namespace

// --- Images -----------------------------------------------------------------------------------
UINT Image::GetWidth() const {
    return surface_ ? UINT(surface_->Width()) : 0;
}
UINT Image::GetHeight() const {
    return surface_ ? UINT(surface_->Height()) : 0;
}

// The result is a new object the caller owns, with its own pixels. An image without a surface has
// size 0 by 0, which the Bitmap constructor rejects, so the clone is then a non-null object
// carrying an error status.
Image* Image::Clone() const {
    auto* b = new Bitmap(INT(GetWidth()), INT(GetHeight()), format_);
    if (surface_ && b->Surface()) {
        surface_->Flush();
        // Rows are copied one at a time because each surface has its own stride. Only Width() * 4
        // bytes per row are pixels.
        for (int y = 0; y < surface_->Height(); ++y)
            std::memcpy(b->Surface()->Row(y), surface_->Row(y), size_t(surface_->Width()) * 4);
        b->Surface()->MarkDirty();
    }
    return b;
}

// A failed load still returns an object, so callers have to look at its status rather than test
// for null. The caller owns it.
Image* Image::FromFile(const WCHAR* filename, BOOL icm) {
    return new Bitmap(filename, icm);
}

// Reads the whole file into memory and then decodes it. surface_ is assigned only once decoding
// has succeeded, so each earlier return leaves just a status behind.
Bitmap::Bitmap(const WCHAR* filename, BOOL) {
    if (!filename) {
        Set(InvalidParameter);
        return;
    }
    HANDLE f =
        CreateFileW(filename, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        // The error code is fetched before any other call can overwrite it.
        const DWORD e = GetLastError();
        Set(e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? FileNotFound : Win32Error);
        return;
    }
    LARGE_INTEGER size{};
    std::vector<uint8_t> bytes;
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    bool ok = GetFileSizeEx(f, &size) && size.QuadPart >= 0 && size.QuadPart <= kMaxImageFile;
    if (ok) {
        bytes.resize(size_t(size.QuadPart));
        DWORD got = 0;
        // An empty file skips the read and goes on to the decoder with no bytes. For other files a
        // short read counts as failure, because the decoder would otherwise see zero-filled bytes
        // at the end.
        ok = bytes.empty() ||
             (ReadFile(f, bytes.data(), DWORD(bytes.size()), &got, nullptr) && got == bytes.size());
    }
    // The handle is closed here for both outcomes, before the early return below.
    CloseHandle(f);
    if (!ok) {
        // A file over the limit, say 300 MiB, reports OutOfMemory. The other failures that get
        // here report Win32Error.
        Set(size.QuadPart > kMaxImageFile ? OutOfMemory : Win32Error);
        return;
    }
    gfx::DecodedImage d = gfx::DecodeImage(bytes);
    if (d.status != gfx::ImageStatus::Ok) {
        Set(d.status == gfx::ImageStatus::OutOfMemory || d.status == gfx::ImageStatus::TooLarge
                ? OutOfMemory
                : InvalidParameter);
        return;
    }
    surface_ = std::move(d.surface);
    format_ = PixelFormat32bppARGB;
}

Bitmap::Bitmap(INT width, INT height, PixelFormat format) {
    if (width <= 0 || height <= 0 || !PixelFormatKnown(format)) {
        Set(InvalidParameter);
        return;
    }
    surface_ = gfx::Surface::Create(width, height);
    if (!surface_) {
        Set(OutOfMemory);
        return;
    }
    format_ = format;
    // Bitmaps without alpha are still stored with an alpha byte, and it has to be 255 for them to
    // be drawn as opaque. They therefore start as opaque black.
    if (format == PixelFormat32bppRGB)
        surface_->Clear(0xFF000000);
}

// Copies the pixels into a new surface, so later drawing on either bitmap does not show in the
// other. The alpha byte of the source is ignored and set to 255: 0x00336699 becomes 0xFF336699.
// With full alpha, premultiplied and plain colours are the same, so no conversion is needed.
Bitmap::Bitmap(HBITMAP hbm, void*) {
    auto from = HxSurfaceOfBitmap(hbm);
    if (!from) {
        Set(InvalidParameter);
        return;
    }
    surface_ = gfx::Surface::Create(from->Width(), from->Height());
    if (!surface_) {
        Set(OutOfMemory);
        return;
    }
    from->Flush();
    for (int y = 0; y < from->Height(); ++y) {
        const uint32_t* s = from->Row(y);
        uint32_t* d = surface_->Row(y);
        for (int x = 0; x < from->Width(); ++x)
            d[x] = s[x] | 0xFF000000u;
    }
    surface_->MarkDirty();
    format_ = PixelFormat32bppRGB;
}

// Pixels are stored premultiplied and are converted back here. A stored alpha of 128 with red 64
// reads as a red of about 128. Rounding means that a translucent colour given to SetPixel may not
// come back exactly.
Status Bitmap::GetPixel(INT x, INT y, Color* color) const {
    if (!surface_ || !color || x < 0 || y < 0 || x >= surface_->Width() || y >= surface_->Height())
        return Set(InvalidParameter);
    const gfx::Color c = gfx::Unpremultiply(surface_->Pixel(x, y));
    *color = Color(c.a, c.r, c.g, c.b);
    return Ok;
}

Status Bitmap::SetPixel(INT x, INT y, const Color& color) {
    if (!surface_ || x < 0 || y < 0 || x >= surface_->Width() || y >= surface_->Height())
        return Set(InvalidParameter);
    gfx::Color c = gfx::Color::Argb(color.GetValue());
    // Alpha is forced before premultiplying. For 0x80FF0000 this stores full red, whereas forcing
    // it afterwards would store red already halved by the old alpha.
    if (format_ == PixelFormat32bppRGB)
        c.a = 255;
    surface_->SetPixel(x, y, gfx::Premultiply(c));
    return Ok;
}

// Gives the caller access to a rectangle of pixels in one of two ways: directly in the surface, or
// through a buffer in the requested format that UnlockBits copies back. The details are kept in
// lock_, which also ensures that only one lock is held at a time.
Status Bitmap::LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* data) {
    if (!surface_ || !data || !PixelFormatKnown(format) ||
        !(flags & (ImageLockModeRead | ImageLockModeWrite)))
        return Set(InvalidParameter);
    if (lock_)
        return Set(WrongState);
    const Rect r = rect ? *rect : Rect(0, 0, surface_->Width(), surface_->Height());
    // The bounds are tested by subtraction so that X + Width cannot overflow. On a surface 100
    // wide, X 60 with Width 50 fails because 60 > 50. A rectangle wider than the surface makes the
    // right side negative, which also fails since X is at least 0.
    if (r.X < 0 || r.Y < 0 || r.Width <= 0 || r.Height <= 0 || r.X > surface_->Width() - r.Width ||
        r.Y > surface_->Height() - r.Height)
        return Set(InvalidParameter);
    const bool user = flags & ImageLockModeUserInputBuf;
    // A caller's own buffer needs room for a full row, so a width of 10 requires a stride of at
    // least 40. Negative strides are refused by the same test.
    if (user && (!data->Scan0 || data->Stride < r.Width * 4))
        return Set(InvalidParameter);
    auto lock = std::make_unique<Lock>();
    lock->rect = r;
    lock->flags = flags;
    lock->format = format;
    // Pending drawing has to reach the pixel memory before it is read below or handed out to the
    // caller.
    surface_->Flush();
    data->Width = UINT(r.Width);
    data->Height = UINT(r.Height);
    data->PixelFormat = format;
    data->Reserved = 0;
    // No copy is made here, so writes through Scan0 change the bitmap at once. The stride is that
    // of the whole surface, not of the rectangle, and callers must step rows by it.
    if (format == PixelFormat32bppPARGB && !user) {
        // The surface's own pixels.
        data->Stride = surface_->Stride();
        data->Scan0 = surface_->Row(r.Y) + r.X;
        lock_ = std::move(lock);
        return Ok;
    }
    uint8_t* out;
    INT stride;
    if (user) {
        out = static_cast<uint8_t*>(data->Scan0);
        stride = data->Stride;
    } else {
        // The buffer belongs to the Lock object, so Scan0 stays valid until UnlockBits releases
        // it. Moving the pointer into lock_ below does not move the buffer.
        lock->buffer.resize(size_t(r.Width) * r.Height);
        out = reinterpret_cast<uint8_t*>(lock->buffer.data());
        stride = r.Width * 4;
        data->Scan0 = out;
        data->Stride = stride;
    }
    // A write-only lock does not receive the current pixels. The caller must then fill the whole
    // rectangle, because UnlockBits copies all of it back.
    if (flags & ImageLockModeRead) {
        for (int y = 0; y < r.Height; ++y) {
            uint32_t* d = reinterpret_cast<uint32_t*>(out + size_t(y) * stride);
            const uint32_t* s = surface_->Row(r.Y + y) + r.X;
            for (int x = 0; x < r.Width; ++x) {
                // Premultiplied format gets here only with a caller's buffer, and its pixels are
                // copied as they are. The other two formats get plain colours, with alpha set to
                // 255 for the RGB format.
                if (format == PixelFormat32bppPARGB)
                    d[x] = s[x];
                else
                    d[x] = gfx::Unpremultiply(s[x]).Value() |
                           (format == PixelFormat32bppRGB ? 0xFF000000u : 0);
            }
        }
    }
    lock_ = std::move(lock);
    return Ok;
}

// Ends the lock and, if it was taken for writing, stores the buffer in the surface. Rectangle,
// flags and format come from the saved lock, but Scan0 and Stride are read from data, so the
// caller must pass them as they were during the lock.
Status Bitmap::UnlockBits(BitmapData* data) {
    if (!lock_ || !data)
        return Set(WrongState);
    const Lock& l = *lock_;
    if (l.flags & ImageLockModeWrite) {
        // This must match the test for the direct route in LockBits. In that case the pixels are
        // already in the surface.
        const bool direct =
            l.format == PixelFormat32bppPARGB && !(l.flags & ImageLockModeUserInputBuf);
        if (!direct) {
            const uint8_t* in = static_cast<const uint8_t*>(data->Scan0);
            for (int y = 0; y < l.rect.Height; ++y) {
                const uint32_t* s =
                    reinterpret_cast<const uint32_t*>(in + size_t(y) * data->Stride);
                uint32_t* d = surface_->Row(l.rect.Y + y) + l.rect.X;
                for (int x = 0; x < l.rect.Width; ++x) {
                    uint32_t p = s[x];
                    // Alpha is forced if either the locked format or the bitmap itself has none.
                    // It has to happen before the conversion below, which scales the colours by
                    // alpha.
                    if (l.format == PixelFormat32bppRGB || format_ == PixelFormat32bppRGB)
                        p |= 0xFF000000u;
                    d[x] = l.format == PixelFormat32bppPARGB
                               ? p
                               : gfx::Premultiply(gfx::Color::Argb(p));
                }
            }
        }
        // Needed on the direct route too, since the caller wrote to the surface memory behind its
        // back.
        surface_->MarkDirty();
    }
    // Releases the buffer, so Scan0 is no longer valid if it pointed there, and lets the next
    // LockBits succeed.
    lock_.reset();
    return Ok;
}

// Draws the image over the background colour on a new surface and wraps that in a bitmap handle.
// The image itself is unchanged. Once out has been checked it is set to null, so a failure leaves
// no stale handle.
Status Bitmap::GetHBITMAP(const Color& background, HBITMAP* out) {
    if (!out)
        return Set(InvalidParameter);
    *out = nullptr;
    if (!surface_)
        return Set(InvalidParameter);
    auto s = gfx::Surface::Create(surface_->Width(), surface_->Height());
    if (!s)
        return Set(OutOfMemory);
    s->Clear(gfx::Premultiply(gfx::Color::Argb(background.GetValue())));
    {
        // The inner block ends the context before the surface is flushed. Source and target have
        // equal size, so nearest filtering copies pixels one to one.
        gfx::Context c(*s);
        c.DrawImage(*surface_, {0, 0, double(s->Width()), double(s->Height())},
                    {0, 0, double(s->Width()), double(s->Height())}, gfx::Filter::Nearest);
    }
    s->Flush();
    *out = HxCreateBitmapOnSurface(s);
    return *out ? Ok : Set(OutOfMemory);
}

// --- Graphics ---------------------------------------------------------------------------------
Graphics::Graphics(HDC hdc) {
    surface_ = HxSurfaceOfDC(hdc);
    if (!surface_) {
        Set(InvalidParameter);
        return;
    }
    // The viewport origin becomes a translation applied after the world transform. With an origin
    // of (10, 20), the point (5, 5) lands on (15, 25). Offset and clip are read once, here.
    const POINT v = HxViewportOfDC(hdc);
    device_ = gfx::Matrix::Translation(v.x, v.y);
    dcClip_ = HxClipOfDC(hdc);
    dpi_ = REAL(HxScreenDpi());
}

// Drawing goes straight into the image's own surface. There is no device context, so neither an
// offset nor a device clip is set.
Graphics::Graphics(Image* image) {
    if (!image || !image->Surface()) {
        Set(InvalidParameter);
        return;
    }
    surface_ = image->Surface();
    dpi_ = REAL(HxScreenDpi());
}

Graphics::~Graphics() = default;

// The common path of all drawing here: it sets up a fresh context with clips, transform and
// operator, then runs the callback. The callback may change the context freely, as it is discarded
// afterwards. The surface is marked dirty before and flushed after, so direct pixel access and
// drawing can alternate.
template <typename F>
Status Graphics::Draw(F draw, bool antialias) {
    if (!surface_)
        return Set(InvalidParameter);
    surface_->MarkDirty();
    {
        gfx::Context c(*surface_);
        if (dcClip_)
            c.ClipRegion(*dcClip_);
        // clip_ already includes the world transform that applied when it was set, so only device_
        // is used here. Adding world_ would transform it twice. The terms are applied one after
        // another and so intersect.
        if (!clip_.Infinite()) {
            c.SetTransform(device_);
            // Clip edges are kept hard whatever smoothing mode is in force.
            c.SetAntialias(false);
            for (const auto& t : clip_.Terms())
                c.ClipPath(t);
        }
        // World first, then device: with a scale of 2 and a viewport offset of 10, x = 5 is drawn
        // at 20.
        c.SetTransform(gfx::Matrix::Then(world_, device_));
        c.SetAntialias(antialias);
        c.SetOperator(compositing_ == CompositingModeSourceCopy ? gfx::Operator::Copy
                                                                : gfx::Operator::Over);
        draw(c);
    }
    surface_->Flush();
    return Ok;
}

Status Graphics::Clear(const Color& color) {
    const gfx::Color c = gfx::Color::Argb(color.GetValue());
    return Draw(
        [&](gfx::Context& ctx) {
            // The transform is dropped so that the rectangle covers the surface however the world
            // is scaled or rotated. The clips set up by Draw stay in force, so only the clipped
            // area is cleared.
            ctx.SetTransform({});
            // Copy replaces the pixels including alpha. With the normal operator, clearing to a
            // transparent colour would change nothing.
            ctx.SetOperator(gfx::Operator::Copy);
            ctx.FillRect({-1e6, -1e6, 2e6 + surface_->Width(), 2e6 + surface_->Height()},
                         gfx::Paint::Solid(c));
        },
        false);
}

Status Graphics::SetInterpolationMode(InterpolationMode m) {
    // The range test relies on the order of the enumerators and also turns away
    // InterpolationModeInvalid, which is -1. The setters below for smoothing and text hint work
    // the same way.
    if (m < InterpolationModeDefault || m > InterpolationModeHighQualityBicubic)
        return Set(InvalidParameter);
    interpolation_ = m;
    return Ok;
}

Status Graphics::SetSmoothingMode(SmoothingMode m) {
    if (m < SmoothingModeDefault || m > SmoothingModeAntiAlias)
        return Set(InvalidParameter);
    smoothing_ = m;
    return Ok;
}

Status Graphics::SetTextRenderingHint(TextRenderingHint h) {
    if (h < TextRenderingHintSystemDefault || h > TextRenderingHintClearTypeGridFit)
        return Set(InvalidParameter);
    textHint_ = h;
    return Ok;
}

Status Graphics::SetCompositingMode(CompositingMode m) {
    if (m != CompositingModeSourceOver && m != CompositingModeSourceCopy)
        return Set(InvalidParameter);
    compositing_ = m;
    return Ok;
}

// Coordinates are taken as pixels throughout, so the two accepted units need nothing stored.
Status Graphics::SetPageUnit(Unit unit) {
    return unit == UnitPixel || unit == UnitDisplay ? Ok : Set(NotImplemented);
}

// A temporary Matrix does the arithmetic so that the order is honoured as in the Matrix class, and
// the result is written back to world_. If the world scales by 2, prepending a move of 10 shifts
// the output by 20, appending it by 10. The next three methods follow the same pattern.
Status Graphics::TranslateTransform(REAL dx, REAL dy, MatrixOrder order) {
    Matrix m;
    m.SetNative(world_);
    const Status s = m.Translate(dx, dy, order);
    world_ = m.Native();
    return s == Ok ? Ok : Set(s);
}
Status Graphics::ScaleTransform(REAL sx, REAL sy, MatrixOrder order) {
    Matrix m;
    m.SetNative(world_);
    const Status s = m.Scale(sx, sy, order);
    world_ = m.Native();
    return s == Ok ? Ok : Set(s);
}
Status Graphics::RotateTransform(REAL angle, MatrixOrder order) {
    Matrix m;
    m.SetNative(world_);
    const Status s = m.Rotate(angle, order);
    world_ = m.Native();
    return s == Ok ? Ok : Set(s);
}
Status Graphics::MultiplyTransform(const Matrix* matrix, MatrixOrder order) {
    if (!matrix)
        return Set(InvalidParameter);
    Matrix m;
    m.SetNative(world_);
    const Status s = m.Multiply(matrix, order);
    world_ = m.Native();
    return s == Ok ? Ok : Set(s);
}
Status Graphics::SetTransform(const Matrix* matrix) {
    // A matrix without an inverse is refused because GetClip has to map the clip back through it.
    if (!matrix || !matrix->IsInvertible())
        return Set(InvalidParameter);
    world_ = matrix->Native();
    return Ok;
}
// The clip stays where it is on the surface, since it no longer depends on world_.
Status Graphics::ResetTransform() {
    world_ = {};
    return Ok;
}
Status Graphics::GetTransform(Matrix* matrix) const {
    if (!matrix)
        return Set(InvalidParameter);
    matrix->SetNative(world_);
    return Ok;
}

Status Graphics::SetClip(const RectF& rect, CombineMode mode) {
    Region r(rect);
    return SetClip(&r, mode);
}
Status Graphics::SetClip(const Rect& rect, CombineMode mode) {
    Region r(rect);
    return SetClip(&r, mode);
}
Status Graphics::SetClip(const GraphicsPath* path, CombineMode mode) {
    if (!path)
        return Set(InvalidParameter);
    Region r(path);
    return SetClip(&r, mode);
}
// The other overloads build a Region and end up here. A clip from 0 to 100 set under a translation
// of 50 is stored as 50 to 150 and stays there when the transform changes later. The viewport
// offset is not included, as Draw adds it.
Status Graphics::SetClip(const Region* region, CombineMode mode) {
    if (!region)
        return Set(InvalidParameter);
    // Clips are kept in device coordinates: the transform of the moment applies.
    Region r(*region);
    Matrix m;
    m.SetNative(world_);
    r.Transform(&m);
    Status s = Ok;
    switch (mode) {
        case CombineModeReplace:
            clip_ = r;
            break;
        case CombineModeIntersect:
            s = clip_.Intersect(&r);
            break;
        case CombineModeUnion:
            s = clip_.Union(&r);
            break;
        // Other combine modes leave the clip as it was.
        default:
            s = NotImplemented;
            break;
    }
    return s == Ok ? Ok : Set(s);
}
Status Graphics::ResetClip() {
    clip_.MakeInfinite();
    return Ok;
}
// Returns the clip in the coordinates of the current transform by applying the inverse of world_.
// A stored clip of 50 to 150 reads as 0 to 100 under a translation of 50.
Status Graphics::GetClip(Region* region) const {
    if (!region)
        return Set(InvalidParameter);
    *region = clip_;
    gfx::Matrix inv;
    if (!world_.Invert(inv))
        return Set(InvalidParameter);
    Matrix m;
    m.SetNative(inv);
    region->Transform(&m);
    return Ok;
}
Status Graphics::GetClipBounds(RectF* rect) const {
    Region r;
    GetClip(&r);
    return r.GetBounds(rect);
}

namespace {

// The default, high-speed and plain modes draw shapes with hard edges. Images and text do not
// consult this and are drawn antialiased.
bool Smooth(SmoothingMode m) {
    return m == SmoothingModeAntiAlias || m == SmoothingModeHighQuality;
}

}  // namespace

Status Graphics::FillRectangle(const Brush* brush, REAL x, REAL y, REAL w, REAL h) {
    if (!brush)
        return Set(InvalidParameter);
    return Draw(
        [&](gfx::Context& c) {
            c.FillRect({x, y, w, h}, brush->Paint());
        },
        Smooth(smoothing_));
}

// The path is in world coordinates and Draw applies the transform. Draw runs the callback before
// it returns, so capturing locals by reference is fine here and in the methods below.
Status Graphics::FillEllipse(const Brush* brush, REAL x, REAL y, REAL w, REAL h) {
    if (!brush)
        return Set(InvalidParameter);
    gfx::Path p;
    p.Ellipse({x, y, w, h});
    return Draw([&](gfx::Context& c) { c.Fill(p, brush->Paint()); }, Smooth(smoothing_));
}

Status Graphics::FillPolygon(const Brush* brush, const PointF* pts, INT n, FillMode mode) {
    GraphicsPath p(mode);
    // AddPolygon judges the points and their count, and any failure is reported as
    // InvalidParameter.
    if (!brush || p.AddPolygon(pts, n) != Ok)
        return Set(InvalidParameter);
    return FillPath(brush, &p);
}

Status Graphics::FillPolygon(const Brush* brush, const Point* pts, INT n, FillMode mode) {
    GraphicsPath p(mode);
    if (!brush || p.AddPolygon(pts, n) != Ok)
        return Set(InvalidParameter);
    return FillPath(brush, &p);
}

Status Graphics::FillPath(const Brush* brush, const GraphicsPath* path) {
    if (!brush || !path)
        return Set(InvalidParameter);
    return Draw([&](gfx::Context& c) { c.Fill(path->Native(), brush->Paint()); },
                Smooth(smoothing_));
}

// The region's terms are added as clips on top of those already set, and a huge rectangle is then
// filled through them. Unlike the stored clip, they go through the current world transform.
Status Graphics::FillRegion(const Brush* brush, const Region* region) {
    if (!brush || !region)
        return Set(InvalidParameter);
    return Draw(
        [&](gfx::Context& c) {
            for (const auto& t : region->Terms())
                c.ClipPath(t);
            c.FillRect({-1e6, -1e6, 2e6 + surface_->Width(), 2e6 + surface_->Height()},
                       brush->Paint());
        },
        Smooth(smoothing_));
}

namespace {

gfx::Stroke StrokeOf(const Pen& pen) {
    gfx::Stroke s;
    // A pen of zero or negative width still draws a line of width 1, while 0.5 stays 0.5.
    s.width = pen.GetWidth() > 0 ? pen.GetWidth() : 1;
    return s;
}

}  // namespace

Status Graphics::DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2) {
    if (!pen)
        return Set(InvalidParameter);
    gfx::Path p;
    p.MoveTo(x1, y1);
    p.LineTo(x2, y2);
    return Draw([&](gfx::Context& c) { c.StrokePath(p, StrokeOf(*pen), pen->Paint()); },
                Smooth(smoothing_));
}

Status Graphics::DrawRectangle(const Pen* pen, REAL x, REAL y, REAL w, REAL h) {
    if (!pen)
        return Set(InvalidParameter);
    gfx::Path p;
    p.Rectangle({x, y, w, h});
    return Draw([&](gfx::Context& c) { c.StrokePath(p, StrokeOf(*pen), pen->Paint()); },
                Smooth(smoothing_));
}

Status Graphics::DrawEllipse(const Pen* pen, REAL x, REAL y, REAL w, REAL h) {
    if (!pen)
        return Set(InvalidParameter);
    gfx::Path p;
    p.Ellipse({x, y, w, h});
    return Draw([&](gfx::Context& c) { c.StrokePath(p, StrokeOf(*pen), pen->Paint()); },
                Smooth(smoothing_));
}

Status Graphics::DrawPolygon(const Pen* pen, const PointF* pts, INT n) {
    GraphicsPath p;
    if (!pen || p.AddPolygon(pts, n) != Ok)
        return Set(InvalidParameter);
    return DrawPath(pen, &p);
}

Status Graphics::DrawPolygon(const Pen* pen, const Point* pts, INT n) {
    GraphicsPath p;
    if (!pen || p.AddPolygon(pts, n) != Ok)
        return Set(InvalidParameter);
    return DrawPath(pen, &p);
}

Status Graphics::DrawPath(const Pen* pen, const GraphicsPath* path) {
    if (!pen || !path)
        return Set(InvalidParameter);
    return Draw(
        [&](gfx::Context& c) { c.StrokePath(path->Native(), StrokeOf(*pen), pen->Paint()); },
        Smooth(smoothing_));
}

// One image pixel becomes one world unit; no resolution stored with the image is taken into
// account.
Status Graphics::DrawImage(Image* image, REAL x, REAL y) {
    if (!image)
        return Set(InvalidParameter);
    return DrawImage(image, x, y, REAL(image->GetWidth()), REAL(image->GetHeight()));
}

Status Graphics::DrawImage(Image* image, REAL x, REAL y, REAL w, REAL h) {
    if (!image)
        return Set(InvalidParameter);
    return DrawImage(image, RectF(x, y, w, h), 0, 0, REAL(image->GetWidth()),
                     REAL(image->GetHeight()), UnitPixel);
}

Status Graphics::DrawImage(Image* image, const RectF& dst, REAL sx, REAL sy, REAL sw, REAL sh,
                           Unit unit, const ImageAttributes* attributes, DrawImageAbort, VOID*) {
    if (!image || !image->Surface())
        return Set(InvalidParameter);  // an image that did not load draws nothing
    if (unit != UnitPixel)
        return Set(NotImplemented);
    // Written as a negation so that NaN is rejected along with zero and negative sizes.
    if (!(sw > 0) || !(sh > 0))
        return Set(InvalidParameter);
    const gfx::ColorMatrix* m = attributes ? attributes->Matrix_() : nullptr;
    const auto src = image->Surface();
    return Draw(
        [&](gfx::Context& c) {
            c.DrawImage(*src, {sx, sy, sw, sh}, {dst.X, dst.Y, dst.Width, dst.Height},
                        FilterOf(interpolation_), m);
        },
        true);
}

// Shared by DrawString and MeasureString so that measured and drawn text agree. On a null string
// or font, or if the font is not available at this resolution, ok stays false and the layout is
// empty.
gfx::TextLayout Graphics::Layout(const WCHAR* string, INT length, const Font* font,
                                 const RectF& box, const StringFormat* format, bool* ok) const {
    *ok = false;
    gfx::TextLayout none;
    if (!string || !font)
        return none;
    const gfx::FontPtr f = font->At(dpi_);
    if (!f)
        return none;
    const StringFormat& fmt = format ? *format : *StringFormat::GenericDefault();
    const INT flags = fmt.GetFormatFlags();
    gfx::TextOptions o;
    o.wrap = !(flags & StringFormatFlagsNoWrap);
    o.measureTrailingBlanks = flags & StringFormatFlagsMeasureTrailingSpaces;
    const StringTrimming t = fmt.GetTrimming();
    o.ellipsis = t == StringTrimmingEllipsisCharacter || t == StringTrimmingEllipsisWord ||
                 t == StringTrimmingEllipsisPath;
    // An ellipsis also turns the line limit on, but only if the box has a height to limit the
    // lines.
    o.lineLimit = (flags & StringFormatFlagsLineLimit) || (o.ellipsis && box.Height > 0);
    // The casts depend on both alignment enums using the same numeric values.
    o.horizontal = gfx::Align(fmt.GetAlignment());
    o.vertical = gfx::Align(fmt.GetLineAlignment());
    o.expandTabs = true;
    // Formats other than the typographic one keep a sixth of an em clear on each side.
    const double pad = fmt.Typographic() ? 0 : f->PixelSize() / 6;
    // With a pixel size of 24 the padding is 4, so a box at 10 of width 100 becomes 14 and 92. A
    // width of zero, as the PointF overloads pass, stays zero. The lower bound stops a box
    // narrower than its padding from becoming zero or negative.
    gfx::RectD b{box.X + pad, box.Y, box.Width > 0 ? std::max(1e-3, box.Width - 2 * pad) : 0,
                 box.Height};
    const size_t n = TextLength(string, length);
    gfx::TextLayout layout = gfx::LayoutText(f, gfx::Utf8FromUtf16({string, n}), b, o);
    // Puts the padding back, so the bounds refer to the caller's box again: 14 and 50 become 10
    // and 58.
    layout.bounds.x -= pad;
    layout.bounds.width += 2 * pad;
    *ok = true;
    return layout;
}

Status Graphics::DrawString(const WCHAR* string, INT length, const Font* font, const RectF& box,
                            const StringFormat* format, const Brush* brush) {
    bool ok = false;
    const gfx::TextLayout layout = Layout(string, length, font, box, format, &ok);
    if (!ok || !brush)
        return Set(InvalidParameter);
    // Both sides of the box must be positive for clipping, so text placed at a point is never cut
    // off by its empty box.
    const bool clip = !(format && (format->GetFormatFlags() & StringFormatFlagsNoClip)) &&
                      box.Width > 0 && box.Height > 0;
    return Draw(
        [&](gfx::Context& c) {
            if (clip)
                c.ClipRect({box.X, box.Y, box.Width, box.Height});
            c.DrawText(layout, brush->Paint());
        },
        true);
}

Status Graphics::DrawString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                            const Brush* brush) {
    return DrawString(string, length, font, RectF(origin.X, origin.Y, 0, 0), nullptr, brush);
}

Status Graphics::DrawString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                            const StringFormat* format, const Brush* brush) {
    return DrawString(string, length, font, RectF(origin.X, origin.Y, 0, 0), format, brush);
}

Status Graphics::MeasureString(const WCHAR* string, INT length, const Font* font, const RectF& box,
                               const StringFormat* format, RectF* bounds, INT* fitted,
                               INT* lines) const {
    bool ok = false;
    const gfx::TextLayout layout = Layout(string, length, font, box, format, &ok);
    // bounds is required, while lines and fitted may be null. On failure none of them is written.
    if (!ok || !bounds)
        return Set(InvalidParameter);
    *bounds = RectF(REAL(layout.bounds.x), REAL(layout.bounds.y), REAL(layout.bounds.width),
                    REAL(layout.bounds.height));
    if (lines)
        *lines = INT(layout.lines.size());
    if (fitted)
        *fitted = INT(TextLength(string, length));
    return Ok;
}

// Measures with an empty box at the origin, just as the matching DrawString overloads draw.
Status Graphics::MeasureString(const WCHAR* string, INT length, const Font* font,
                               const PointF& origin, const StringFormat* format,
                               RectF* bounds) const {
    return MeasureString(string, length, font, RectF(origin.X, origin.Y, 0, 0), format, bounds);
}

Status Graphics::MeasureString(const WCHAR* string, INT length, const Font* font,
                               const PointF& origin, RectF* bounds) const {
    return MeasureString(string, length, font, RectF(origin.X, origin.Y, 0, 0), nullptr, bounds);
}

Status Graphics::MeasureString(const WCHAR* string, INT length, const Font* font, const RectF& box,
                               RectF* bounds) const {
    return MeasureString(string, length, font, box, nullptr, bounds);
}

}  // namespace Gdiplus
