// GDI+ of the simulated computer: the classes programs use, drawing on the drawing core. Every
// object keeps the status of its last call (GetLastStatus answers it and starts again at Ok).
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <windows.h>

#include "platform/gfx/Context.h"
#include "platform/gfx/Text.h"

// Declares the GDI+ classes over the drawing core in hx::gfx: the public types use REAL or INT
// coordinates and Status codes, while the private members hold the core's matrices, paths, fonts
// and surfaces. A Graphics takes its target from a DC or an Image and draws with the brushes,
// pens, fonts, paths and images passed to each call, under its own transform, clip and quality
// settings. The integer overloads convert and forward to the REAL ones. Small accessors such as
// Native, Paint, Terms and Surface let one class reach another's core object. Clone and the static
// From functions return new objects that the caller deletes.
typedef uint32_t UINT32;

namespace Gdiplus {

typedef float REAL;
typedef DWORD ARGB;
typedef INT PixelFormat;
typedef UINT32 GraphicsState;

// Ok is 0, so a status can be tested as a truth value for failure.
enum Status {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    ObjectBusy = 4,
    InsufficientBuffer = 5,
    NotImplemented = 6,
    Win32Error = 7,
    WrongState = 8,
    Aborted = 9,
    FileNotFound = 10,
    ValueOverflow = 11,
    AccessDenied = 12,
    UnknownImageFormat = 13,
    FontFamilyNotFound = 14,
    FontStyleNotFound = 15,
    NotTrueTypeFont = 16,
    UnsupportedGdiplusVersion = 17,
    GdiplusNotInitialized = 18,
};

// ARGB holds straight alpha, PARGB colour already multiplied by alpha, and RGB ignores the top
// byte. Half-transparent white is 0x80FFFFFF in ARGB and 0x80808080 in PARGB; taking one for the
// other makes edges too bright or too dark.
#define PixelFormat32bppRGB 0x00022009
#define PixelFormat32bppARGB 0x0026200A
#define PixelFormat32bppPARGB 0x000E200B

enum Unit { UnitWorld, UnitDisplay, UnitPixel, UnitPoint, UnitInch, UnitDocument, UnitMillimeter };
// Bits to be combined: bold and italic make 3, bold and underline make 5.
enum FontStyle {
    FontStyleRegular = 0,
    FontStyleBold = 1,
    FontStyleItalic = 2,
    FontStyleBoldItalic = 3,
    FontStyleUnderline = 4,
    FontStyleStrikeout = 8
};
enum InterpolationMode {
    InterpolationModeInvalid = -1,
    InterpolationModeDefault = 0,
    InterpolationModeLowQuality = 1,
    InterpolationModeHighQuality = 2,
    InterpolationModeBilinear = 3,
    InterpolationModeBicubic = 4,
    InterpolationModeNearestNeighbor = 5,
    InterpolationModeHighQualityBilinear = 6,
    InterpolationModeHighQualityBicubic = 7
};
enum SmoothingMode {
    SmoothingModeInvalid = -1,
    SmoothingModeDefault = 0,
    SmoothingModeHighSpeed = 1,
    SmoothingModeHighQuality = 2,
    SmoothingModeNone = 3,
    SmoothingModeAntiAlias = 4
};
enum TextRenderingHint {
    TextRenderingHintSystemDefault = 0,
    TextRenderingHintSingleBitPerPixelGridFit = 1,
    TextRenderingHintSingleBitPerPixel = 2,
    TextRenderingHintAntiAliasGridFit = 3,
    TextRenderingHintAntiAlias = 4,
    TextRenderingHintClearTypeGridFit = 5
};
enum CompositingMode { CompositingModeSourceOver, CompositingModeSourceCopy };
// Prepend makes the new operation act on points before what the matrix already does, append after
// it.
enum MatrixOrder { MatrixOrderPrepend = 0, MatrixOrderAppend = 1 };
enum CombineMode {
    CombineModeReplace,
    CombineModeIntersect,
    CombineModeUnion,
    CombineModeXor,
    CombineModeExclude,
    CombineModeComplement
};
enum FillMode { FillModeAlternate, FillModeWinding };
enum WrapMode {
    WrapModeTile,
    WrapModeTileFlipX,
    WrapModeTileFlipY,
    WrapModeTileFlipXY,
    WrapModeClamp
};
enum LinearGradientMode {
    LinearGradientModeHorizontal,
    LinearGradientModeVertical,
    LinearGradientModeForwardDiagonal,
    LinearGradientModeBackwardDiagonal
};
enum StringAlignment { StringAlignmentNear, StringAlignmentCenter, StringAlignmentFar };
// Independent bits, combined with a bitwise or into the INT that StringFormat keeps.
enum StringFormatFlags {
    StringFormatFlagsDirectionRightToLeft = 0x0001,
    StringFormatFlagsNoFitBlackBox = 0x0004,
    StringFormatFlagsMeasureTrailingSpaces = 0x0800,
    StringFormatFlagsNoWrap = 0x1000,
    StringFormatFlagsLineLimit = 0x2000,
    StringFormatFlagsNoClip = 0x4000
};
enum StringTrimming {
    StringTrimmingNone,
    StringTrimmingCharacter,
    StringTrimmingWord,
    StringTrimmingEllipsisCharacter,
    StringTrimmingEllipsisWord,
    StringTrimmingEllipsisPath
};
// Read and write are separate bits, so a lock for both passes 3.
enum ImageLockMode { ImageLockModeRead = 1, ImageLockModeWrite = 2, ImageLockModeUserInputBuf = 4 };
enum ColorMatrixFlags {
    ColorMatrixFlagsDefault,
    ColorMatrixFlagsSkipGrays,
    ColorMatrixFlagsAltGray
};
enum ColorAdjustType { ColorAdjustTypeDefault, ColorAdjustTypeBitmap, ColorAdjustTypeBrush };
typedef BOOL (*DrawImageAbort)(VOID*);

// The defaults make a plainly constructed object a valid request for version 1, so callers
// normally pass it unchanged.
struct GdiplusStartupInput {
    UINT32 GdiplusVersion = 1;
    void* DebugEventCallback = nullptr;
    BOOL SuppressBackgroundThread = FALSE;
    BOOL SuppressExternalCodecs = FALSE;
};
struct GdiplusStartupOutput {
    void* NotificationHook;
    void* NotificationUnhook;
};

// One 32-bit value with alpha in the top byte, then red, green and blue. The alpha is straight:
// the colour channels are not scaled by it.
class Color {
public:
    // Opaque black, not transparent: the alpha byte is FF.
    Color() : argb_(0xFF000000) {}
    Color(BYTE r, BYTE g, BYTE b) : argb_(MakeARGB(255, r, g, b)) {}
    Color(BYTE a, BYTE r, BYTE g, BYTE b) : argb_(MakeARGB(a, r, g, b)) {}
    // Not explicit, so a bare number converts to a colour. The number must carry its alpha:
    // 0xFFFF0000 is opaque red, while 0x00FF0000 is fully transparent.
    Color(ARGB argb) : argb_(argb) {}
    // The cast to BYTE drops the channels above the wanted one. For 0x80FF4020, the shift by 16 in
    // GetR leaves 0x80FF and the cast leaves 0xFF.
    BYTE GetA() const { return BYTE(argb_ >> 24); }
    BYTE GetR() const { return BYTE(argb_ >> 16); }
    BYTE GetG() const { return BYTE(argb_ >> 8); }
    BYTE GetB() const { return BYTE(argb_); }
    BYTE GetAlpha() const { return GetA(); }
    BYTE GetRed() const { return GetR(); }
    BYTE GetGreen() const { return GetG(); }
    BYTE GetBlue() const { return GetB(); }
    ARGB GetValue() const { return argb_; }
    void SetValue(ARGB v) { argb_ = v; }
    // A COLORREF keeps red in its lowest byte and has no alpha, so 0x80102030 becomes 0x00302010.
    // Going there and back through SetFromCOLORREF yields an opaque colour.
    COLORREF ToCOLORREF() const { return RGB(GetR(), GetG(), GetB()); }
    void SetFromCOLORREF(COLORREF c) {
        argb_ = MakeARGB(255, GetRValue(c), GetGValue(c), GetBValue(c));
    }
    // Each byte is widened to ARGB before the shift. Without that it would be promoted to a signed
    // int, and an alpha of 128 or more shifted by 24 would run into the sign bit.
    static ARGB MakeARGB(BYTE a, BYTE r, BYTE g, BYTE b) {
        return ARGB(a) << 24 | ARGB(r) << 16 | ARGB(g) << 8 | b;
    }

private:
    ARGB argb_;
};

struct Point {
    INT X = 0, Y = 0;
    Point() = default;
    Point(INT x, INT y) : X(x), Y(y) {}
};
struct PointF {
    REAL X = 0, Y = 0;
    PointF() = default;
    PointF(REAL x, REAL y) : X(x), Y(y) {}
};
struct Size {
    INT Width = 0, Height = 0;
    Size() = default;
    Size(INT w, INT h) : Width(w), Height(h) {}
};
struct SizeF {
    REAL Width = 0, Height = 0;
    SizeF() = default;
    SizeF(REAL w, REAL h) : Width(w), Height(h) {}
};
// Position and size, not two corners. The right and bottom edges lie outside: with X 10 and Width
// 5, GetRight is 15 and Contains accepts x from 10 to 14. A zero or negative size contains
// nothing.
struct Rect {
    INT X = 0, Y = 0, Width = 0, Height = 0;
    Rect() = default;
    Rect(INT x, INT y, INT w, INT h) : X(x), Y(y), Width(w), Height(h) {}
    INT GetLeft() const { return X; }
    INT GetTop() const { return Y; }
    INT GetRight() const { return X + Width; }
    INT GetBottom() const { return Y + Height; }
    BOOL Contains(INT x, INT y) const {
        return x >= X && x < X + Width && y >= Y && y < Y + Height;
    }
};
struct RectF {
    REAL X = 0, Y = 0, Width = 0, Height = 0;
    RectF() = default;
    RectF(REAL x, REAL y, REAL w, REAL h) : X(x), Y(y), Width(w), Height(h) {}
    REAL GetLeft() const { return X; }
    REAL GetTop() const { return Y; }
    REAL GetRight() const { return X + Width; }
    REAL GetBottom() const { return Y + Height; }
    // The same half-open test as Rect's, so of two rectangles sharing an edge only one claims a
    // point on it.
    BOOL Contains(REAL x, REAL y) const {
        return x >= X && x < X + Width && y >= Y && y < Y + Height;
    }
};

// Filled by LockBits and handed back to UnlockBits; the caller reads and writes the pixels through
// it in between.
struct BitmapData {
    UINT Width;
    UINT Height;
    // Bytes from one row to the next, and signed, since GDI+ allows rows that run upward in
    // memory. Row y starts at Scan0 plus y times Stride, so never step by Width.
    INT Stride;
    // Declared as INT because a member with the type's own name hides that type inside the
    // structure.
    INT PixelFormat;  // a PixelFormat value
    VOID* Scan0;
    UINT_PTR Reserved;
};

// A colour is the row (r, g, b, a, 1) multiplied by this matrix, with channels from 0 to 1. The
// diagonal scales, and the fifth row adds constants. An identity with m[3][3] set to 0.5 fades an
// image: alpha 200 becomes 100.
struct ColorMatrix {
    REAL m[5][5];
};

// The token written here is what GdiplusShutdown takes. By GDI+'s rules this call comes before any
// other use, and the remaining objects are destroyed before the shutdown.
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input,
                      GdiplusStartupOutput* output);
void GdiplusShutdown(ULONG_PTR token);

// Base of the GDI+ classes that report errors. A constructor cannot return a Status, so its
// failure is found by asking the new object here.
class GdiplusBase {
public:
    // Reading clears: a second call straight after the first answers Ok. Keep the result in a
    // variable if it is needed twice.
    Status GetLastStatus() const {
        const Status s = last_;
        last_ = Ok;
        return s;
    }

protected:
    // Returns its argument, so a method can record and return in one statement. Ok is not stored,
    // so a failure stays until it is read: after InvalidParameter and then a successful call,
    // GetLastStatus still answers InvalidParameter.
    Status Set(Status s) const {
        if (s != Ok)
            last_ = s;
        return s;
    }
    // Mutable so that const methods can record a failure and GetLastStatus can clear it.
    mutable Status last_ = Ok;
};

// An affine transform on row vectors: x' = x*m11 + y*m21 + dx and y' = x*m12 + y*m22 + dy. Order
// matters when operations are combined. On a matrix that scales by 2, Translate(10, 0) prepended
// takes (1, 0) to (22, 0), because the move is scaled too; appended it gives (12, 0).
class Matrix : public GdiplusBase {
public:
    Matrix() = default;
    Matrix(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy)
        : m_{m11, m12, m21, m22, dx, dy} {}
    // Maps the rectangle onto a parallelogram given by three points, in GDI+'s order: the images
    // of the upper left, upper right and lower left corners. The fourth corner follows from them.
    Matrix(const RectF& rect, const PointF* dstplg);
    Matrix* Clone() const { return new Matrix(*this); }
    // Writes six values in the order of the constructor, so the array must have room for all six.
    Status GetElements(REAL* m) const;
    Status SetElements(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy);
    REAL OffsetX() const { return REAL(m_.x0); }
    REAL OffsetY() const { return REAL(m_.y0); }
    Status Reset();
    Status Multiply(const Matrix* matrix, MatrixOrder order = MatrixOrderPrepend);
    Status Translate(REAL offsetX, REAL offsetY, MatrixOrder order = MatrixOrderPrepend);
    Status Scale(REAL scaleX, REAL scaleY, MatrixOrder order = MatrixOrderPrepend);
    Status Rotate(REAL angle, MatrixOrder order = MatrixOrderPrepend);
    // Turns about the given centre instead of the origin, which is a move of the centre to the
    // origin, the rotation, and the move back. Angles are in degrees, as elsewhere in GDI+.
    Status RotateAt(REAL angle, const PointF& center, MatrixOrder order = MatrixOrderPrepend);
    Status Shear(REAL shearX, REAL shearY, MatrixOrder order = MatrixOrderPrepend);
    Status Invert();
    // Overwrites the points in place. The default count of 1 lets a single point be passed by its
    // address.
    Status TransformPoints(PointF* pts, INT count = 1) const;
    Status TransformPoints(Point* pts, INT count = 1) const;
    // Leaves out the translation, since a vector is a difference between points: moving both ends
    // does not change it.
    Status TransformVectors(PointF* pts, INT count = 1) const;
    BOOL IsIdentity() const { return m_.IsIdentity(); }
    BOOL IsInvertible() const;
    // A null argument answers FALSE, as it is tested before m_ is compared.
    BOOL Equals(const Matrix* m) const { return m && m->m_ == m_; }

    const hx::gfx::Matrix& Native() const { return m_; }
    // Replaces the core matrix directly and leaves any recorded failure in place.
    void SetNative(const hx::gfx::Matrix& m) { m_ = m; }

private:
    Status Combine(const hx::gfx::Matrix& op, MatrixOrder order);
    hx::gfx::Matrix m_;
};

// Declared ahead because GraphicsPath::AddString takes pointers to them before their definitions.
class FontFamily;
class Font;
class StringFormat;

// Collects figures in one core path, together with the fill mode that decides which overlapping
// areas count as inside: alternate leaves an area enclosed twice empty, while winding fills it if
// both outlines run the same way.
class GraphicsPath : public GdiplusBase {
public:
    explicit GraphicsPath(FillMode fillMode = FillModeAlternate);
    // The copy takes the path, the fill mode and any unread failure status along.
    GraphicsPath* Clone() const { return new GraphicsPath(*this); }
    Status Reset();
    FillMode GetFillMode() const { return mode_; }
    Status SetFillMode(FillMode fillmode);
    // Later segments start a new figure without closing the current one. Without this or
    // CloseFigure, GDI+ joins each added line or arc to the end of the one before.
    Status StartFigure();
    Status CloseFigure();
    Status AddLine(REAL x1, REAL y1, REAL x2, REAL y2);
    // The casts select the REAL overload. Without them the INT arguments would match this same
    // function best, and it would call itself without end.
    Status AddLine(INT x1, INT y1, INT x2, INT y2) {
        return AddLine(REAL(x1), REAL(y1), REAL(x2), REAL(y2));
    }
    Status AddLine(const PointF& a, const PointF& b) { return AddLine(a.X, a.Y, b.X, b.Y); }
    Status AddLines(const PointF* points, INT count);
    Status AddLines(const Point* points, INT count);
    // The box is that of the whole ellipse, of which the arc is a part. Angles are in degrees,
    // clockwise from the x axis, and the second one is the sweep, not the end angle: 90 and 90 run
    // from the bottom to the left.
    Status AddArc(REAL x, REAL y, REAL width, REAL height, REAL startAngle, REAL sweepAngle);
    Status AddArc(INT x, INT y, INT width, INT height, REAL startAngle, REAL sweepAngle) {
        return AddArc(REAL(x), REAL(y), REAL(width), REAL(height), startAngle, sweepAngle);
    }
    Status AddArc(const RectF& r, REAL startAngle, REAL sweepAngle) {
        return AddArc(r.X, r.Y, r.Width, r.Height, startAngle, sweepAngle);
    }
    Status AddArc(const Rect& r, REAL startAngle, REAL sweepAngle) {
        return AddArc(REAL(r.X), REAL(r.Y), REAL(r.Width), REAL(r.Height), startAngle, sweepAngle);
    }
    Status AddBezier(REAL x1, REAL y1, REAL x2, REAL y2, REAL x3, REAL y3, REAL x4, REAL y4);
    Status AddRectangle(const RectF& rect);
    Status AddRectangle(const Rect& r) {
        return AddRectangle(RectF(REAL(r.X), REAL(r.Y), REAL(r.Width), REAL(r.Height)));
    }
    Status AddEllipse(REAL x, REAL y, REAL width, REAL height);
    Status AddEllipse(const RectF& r) { return AddEllipse(r.X, r.Y, r.Width, r.Height); }
    Status AddEllipse(const Rect& r) {
        return AddEllipse(REAL(r.X), REAL(r.Y), REAL(r.Width), REAL(r.Height));
    }
    Status AddPolygon(const PointF* points, INT count);
    Status AddPolygon(const Point* points, INT count);
    // With connect set, GDI+ joins the added path's first figure to this path's last open one with
    // a line.
    Status AddPath(const GraphicsPath* addingPath, BOOL connect);
    // The em size is in world units; the layout places the first line's top at the origin.
    Status AddString(const WCHAR* string, INT length, const FontFamily* family, INT style,
                     REAL emSize, const PointF& origin, const StringFormat* format);
    // Unlike the forms with an origin, this one has a box in which the text can be wrapped,
    // aligned and trimmed as the format says.
    Status AddString(const WCHAR* string, INT length, const FontFamily* family, INT style,
                     REAL emSize, const RectF& layoutRect, const StringFormat* format);
    Status AddString(const WCHAR* string, INT length, const FontFamily* family, INT style,
                     REAL emSize, const Point& origin, const StringFormat* format) {
        return AddString(string, length, family, style, emSize,
                         PointF(REAL(origin.X), REAL(origin.Y)), format);
    }
    Status Transform(const Matrix* matrix);
    // A null matrix means no transform. The pen is an untyped pointer, so the compiler does not
    // check what is passed.
    Status GetBounds(RectF* bounds, const Matrix* matrix = nullptr,
                     const void* pen = nullptr) const;
    Status GetBounds(Rect* bounds, const Matrix* matrix = nullptr, const void* pen = nullptr) const;
    INT GetPointCount() const;

    // A reference into this object: it ends with the path and shows later additions.
    const hx::gfx::Path& Native() const { return path_; }

private:
    hx::gfx::Path path_;
    FillMode mode_;
};

// A region: everything, or the intersection of filled paths in world coordinates (a union
// joins figures of one path; exclusion, exclusive-or and complement are not drawn).
class Region : public GdiplusBase {
public:
    // The member defaults make this the infinite region, so a new region clips nothing until it is
    // narrowed.
    Region();
    explicit Region(const RectF& rect);
    explicit Region(const Rect& rect);
    explicit Region(const GraphicsPath* path);
    explicit Region(HRGN hRgn);
    Region* Clone() const { return new Region(*this); }
    Status MakeInfinite();
    Status MakeEmpty();
    Status Intersect(const RectF& rect);
    Status Intersect(const Rect& rect);
    Status Intersect(const GraphicsPath* path);
    Status Intersect(const Region* region);
    Status Union(const RectF& rect);
    Status Union(const Rect& rect);
    Status Union(const GraphicsPath* path);
    Status Union(const Region* region);
    Status Exclude(const RectF& rect);
    Status Exclude(const Region* region);
    Status Xor(const Region* region);
    Status Complement(const Region* region);
    Status Translate(REAL dx, REAL dy);
    Status Transform(const Matrix* matrix);
    // The argument stands where GDI+ takes a Graphics and is not used; the answer is the flag
    // alone.
    BOOL IsInfinite(const void* g = nullptr) const { return infinite_; }
    BOOL IsEmpty(const void* g = nullptr) const;
    Status GetBounds(RectF* rect, const void* g = nullptr) const;
    Status GetBounds(Rect* rect, const void* g = nullptr) const;

    bool Infinite() const { return infinite_; }
    const std::vector<hx::gfx::Path>& Terms() const { return terms_; }
    // Replaces the flag and the terms together, since neither describes the region without the
    // other. The terms come by value and are moved in, so a caller may hand over its vector
    // without a copy.
    void SetTerms(bool infinite, std::vector<hx::gfx::Path> terms) {
        infinite_ = infinite;
        terms_ = std::move(terms);
    }

private:
    bool infinite_ = true;
    std::vector<hx::gfx::Path> terms_;  // their intersection
};

// What a shape is filled with. A drawing call needs only Paint, which gives the core's description
// of the fill, so a new kind of brush has to supply just that and Clone.
class Brush : public GdiplusBase {
public:
    // Virtual because brushes are deleted through the base type, as by the unique_ptr<Brush> in
    // Pen.
    virtual ~Brush() = default;
    virtual Brush* Clone() const = 0;
    // The function shares its name with the core type, so the type has to be written with its
    // namespace within this class.
    virtual hx::gfx::Paint Paint() const = 0;
};

class SolidBrush : public Brush {
public:
    explicit SolidBrush(const Color& color) : color_(color) {}
    Brush* Clone() const override { return new SolidBrush(*this); }
    Status GetColor(Color* color) const;
    // Returns Ok without going through Set, which comes to the same, as Set does not store Ok
    // either.
    Status SetColor(const Color& color) {
        color_ = color;
        return Ok;
    }
    hx::gfx::Paint Paint() const override;

private:
    Color color_;
};

// Blends from one colour to the other along a line and is constant across it. With the default
// tiling the blend starts again past the end of the line, so a shape larger than the gradient
// shows a hard step.
class LinearGradientBrush : public Brush {
public:
    LinearGradientBrush(const PointF& point1, const PointF& point2, const Color& color1,
                        const Color& color2);
    LinearGradientBrush(const Point& point1, const Point& point2, const Color& color1,
                        const Color& color2);
    // The mode picks the direction in which the rectangle is crossed: horizontal runs from the
    // left edge to the right, vertical from top to bottom.
    LinearGradientBrush(const RectF& rect, const Color& color1, const Color& color2,
                        LinearGradientMode mode);
    LinearGradientBrush(const Rect& rect, const Color& color1, const Color& color2,
                        LinearGradientMode mode);
    Brush* Clone() const override { return new LinearGradientBrush(*this); }
    // Tile is the default; Clamp is refused, as GDI+ refuses it for gradients.
    Status SetWrapMode(WrapMode wrapMode);
    WrapMode GetWrapMode() const { return wrap_; }
    Status GetLinearColors(Color* colors) const;
    Status SetLinearColors(const Color& color1, const Color& color2);
    Status GetRectangle(RectF* rect) const;
    hx::gfx::Paint Paint() const override;

private:
    PointF p0_, p1_;
    RectF rect_;
    Color c0_, c1_;
    WrapMode wrap_ = WrapModeTile;
};

// Holds a colour, a width and an owned brush, so the brush given to the second constructor need
// not be kept for the pen's sake.
class Pen : public GdiplusBase {
public:
    explicit Pen(const Color& color, REAL width = 1.0f);
    explicit Pen(const Brush* brush, REAL width = 1.0f);
    // Written out because the unique_ptr in brush_ rules out the implicit copy. Clone depends on
    // it, and each pen ends up as the owner of its own brush.
    Pen(const Pen& other);
    Pen& operator=(const Pen&) = delete;
    Pen* Clone() const { return new Pen(*this); }
    Status SetWidth(REAL width);
    REAL GetWidth() const { return width_; }
    Status SetColor(const Color& color);
    Status GetColor(Color* color) const;
    Unit GetUnit() const { return UnitWorld; }
    hx::gfx::Paint Paint() const;

private:
    Color color_;
    std::unique_ptr<Brush> brush_;
    REAL width_;
};

// Keeps only the requested name; the font behind it may come from another family, so Requested and
// GetFamilyName can differ.
class FontFamily : public GdiplusBase {
public:
    FontFamily();
    FontFamily(const WCHAR* name, const void* fontCollection = nullptr);
    FontFamily* Clone() const { return new FontFamily(*this); }
    // The family the font comes from (a substitute's own name).
    Status GetFamilyName(WCHAR name[32], WCHAR language = 0) const;
    // Tells whether a name is held, nothing about the font that will serve it.
    BOOL IsAvailable() const { return !name_.empty(); }
    // The generic families are shared objects that GDI+ owns; callers must not delete them.
    static const FontFamily* GenericSansSerif();
    static const FontFamily* GenericMonospace();

    const std::string& Requested() const { return name_; }

private:
    std::string name_;
};

// A family, size, unit and style, together with the core font made from them. The size is kept in
// its unit, and At turns it into pixels for a given resolution.
class Font : public GdiplusBase {
public:
    Font(const WCHAR* familyName, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint,
         const void* fontCollection = nullptr);
    Font(const FontFamily* family, REAL emSize, INT style = FontStyleRegular,
         Unit unit = UnitPoint);
    Font(HDC hdc, HFONT hfont);
    Font* Clone() const { return new Font(*this); }
    // False when no core font could be set. Check this or GetLastStatus after constructing, as the
    // constructor itself returns nothing.
    BOOL IsAvailable() const { return font_ != nullptr; }
    // In the unit that GetUnit names, not in pixels. A size of 12 in points is 12 * 96 / 72 = 16
    // pixels at 96 DPI and 24 pixels at 144.
    REAL GetSize() const { return size_; }
    INT GetStyle() const { return style_; }
    Unit GetUnit() const { return unit_; }
    Status GetFamily(FontFamily* family) const;
    // The line spacing in pixels at a DPI (the screen's for a null graphics).
    REAL GetHeight(REAL dpi) const;
    REAL GetHeight(const void* graphics) const;

    // The font at the size in pixels it has at `dpi`.
    hx::gfx::FontPtr At(double dpi) const;

private:
    void Make(const std::string& family);
    std::string family_;
    REAL size_ = 0;
    INT style_ = 0;
    Unit unit_ = UnitPoint;
    hx::gfx::FontPtr font_;  // at the screen's DPI
};

// How text is placed in its box: alignment along the line, lineAlign_ across the lines, trimming
// for text that does not fit, and the flags. A new format places text at the near edges and trims
// by character.
class StringFormat : public GdiplusBase {
public:
    // The language is accepted for the sake of GDI+'s signature and not used.
    explicit StringFormat(INT formatFlags = 0, LANGID language = 0) : flags_(formatFlags) {}
    StringFormat(const StringFormat* format);
    StringFormat* Clone() const { return new StringFormat(*this); }
    static const StringFormat* GenericDefault();
    static const StringFormat* GenericTypographic();
    // Replaces all the flags. To add one, combine it with the current value: GetFormatFlags() |
    // StringFormatFlagsNoWrap turns 0x4000 into 0x5000.
    Status SetFormatFlags(INT flags) {
        flags_ = flags;
        return Ok;
    }
    INT GetFormatFlags() const { return flags_; }
    Status SetAlignment(StringAlignment align);
    StringAlignment GetAlignment() const { return align_; }
    Status SetLineAlignment(StringAlignment align);
    StringAlignment GetLineAlignment() const { return lineAlign_; }
    Status SetTrimming(StringTrimming trimming);
    StringTrimming GetTrimming() const { return trimming_; }

    // Tells the typographic kind of format from the default kind; GDI+ lays out the former without
    // the extra space it otherwise leaves around the text.
    bool Typographic() const { return typographic_; }

private:
    INT flags_ = 0;
    StringAlignment align_ = StringAlignmentNear, lineAlign_ = StringAlignmentNear;
    StringTrimming trimming_ = StringTrimmingCharacter;
    bool typographic_ = false;
};

// Carries one optional colour matrix to be applied while an image is drawn; the image's own pixels
// stay as they are.
class ImageAttributes : public GdiplusBase {
public:
    ImageAttributes() = default;
    ImageAttributes* Clone() const { return new ImageAttributes(*this); }
    Status SetColorMatrix(const ColorMatrix* colorMatrix,
                          ColorMatrixFlags mode = ColorMatrixFlagsDefault,
                          ColorAdjustType type = ColorAdjustTypeDefault);
    Status ClearColorMatrix(ColorAdjustType type = ColorAdjustTypeDefault);
    // The same as ClearColorMatrix, because the matrix is the only adjustment kept here.
    Status Reset(ColorAdjustType type = ColorAdjustTypeDefault) { return ClearColorMatrix(type); }

    // Null means that colours pass unchanged. The pointer leads into this object, so it must not
    // outlive it.
    const hx::gfx::ColorMatrix* Matrix_() const { return has_ ? &matrix_ : nullptr; }

private:
    // Needed beside matrix_, whose initial zeros would be taken for a real matrix that turns all
    // pixels transparent black.
    bool has_ = false;
    hx::gfx::ColorMatrix matrix_{};
};

// The common part of images: a shared surface of pixels and the format reported for it.
class Image : public GdiplusBase {
public:
    virtual ~Image() = default;
    UINT GetWidth() const;
    UINT GetHeight() const;
    PixelFormat GetPixelFormat() const { return format_; }
    Image* Clone() const;
    static Image* FromFile(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);

    // Shared ownership: whoever copies this pointer keeps the pixels alive after the image is
    // gone, and sees what others draw on them.
    const std::shared_ptr<hx::gfx::Surface>& Surface() const { return surface_; }

protected:
    // Protected, so that an image without a surface comes only from a derived class or from
    // Image's own functions.
    Image() = default;
    std::shared_ptr<hx::gfx::Surface> surface_;
    PixelFormat format_ = PixelFormat32bppARGB;
};

class Bitmap : public Image {
public:
    // A file of the sandbox (PNG, JPEG, BMP, ICO); a missing file's status is FileNotFound, an
    // unreadable one's InvalidParameter, and such a bitmap draws nothing.
    Bitmap(const WCHAR* filename, BOOL useIcm = FALSE);
    Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB);
    // The bitmap's pixels copied; as GDI+ does, a 32-bit bitmap's alpha is not taken.
    Bitmap(HBITMAP hbm, void* hpal);
    // The result is a bitmap even when loading fails, so test GetLastStatus rather than a null
    // pointer.
    static Bitmap* FromFile(const WCHAR* filename, BOOL useIcm = FALSE) {
        return new Bitmap(filename, useIcm);
    }
    static Bitmap* FromHBITMAP(HBITMAP hbm, void* hpal) { return new Bitmap(hbm, hpal); }
    // The colour is in straight alpha, as Color holds it, whatever form the surface uses.
    Status GetPixel(INT x, INT y, Color* color) const;
    Status SetPixel(INT x, INT y, const Color& color);
    // Gives direct access to the pixels of one rectangle until UnlockBits. There is room for a
    // single lock, so unlock before locking again. If the caller is given a separate buffer in
    // another format, what it writes there reaches the bitmap only through UnlockBits.
    Status LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* lockedBitmapData);
    Status UnlockBits(BitmapData* lockedBitmapData);
    // A top-down 32-bit DIB section of the pixels over the background colour (0 keeps the
    // premultiplied alpha).
    Status GetHBITMAP(const Color& colorBackground, HBITMAP* hbmReturn);

private:
    // What UnlockBits has to know about the lock it ends: the area, the access asked for, the
    // format, and the converted pixels if there are some.
    struct Lock {
        Rect rect;
        UINT flags;
        PixelFormat format;
        std::vector<uint32_t> buffer;  // straight alpha, when that was asked for
    };
    // Being a unique_ptr, it also makes Bitmap impossible to copy by its constructor.
    std::unique_ptr<Lock> lock_;
};

// Draws on one surface. The transform, clip and quality settings belong to this object and apply
// to the calls after them, not to what is already drawn.
class Graphics : public GdiplusBase {
public:
    explicit Graphics(HDC hdc);
    explicit Graphics(Image* image);
    ~Graphics();
    // Copying is ruled out, so a single object answers for the drawing target and its release.
    Graphics(const Graphics&) = delete;
    Graphics& operator=(const Graphics&) = delete;
    static Graphics* FromHDC(HDC hdc) { return new Graphics(hdc); }
    static Graphics* FromImage(Image* image) { return new Graphics(image); }

    // There is no work here: callers may keep the call, but it has no effect.
    Status Flush() { return Ok; }
    Status Clear(const Color& color);
    Status SetInterpolationMode(InterpolationMode mode);
    InterpolationMode GetInterpolationMode() const { return interpolation_; }
    Status SetSmoothingMode(SmoothingMode mode);
    SmoothingMode GetSmoothingMode() const { return smoothing_; }
    Status SetTextRenderingHint(TextRenderingHint hint);
    TextRenderingHint GetTextRenderingHint() const { return textHint_; }
    // Source-over blends by alpha; source-copy replaces the target's pixels, alpha included, so a
    // transparent colour then erases.
    Status SetCompositingMode(CompositingMode mode);
    Status SetPageUnit(Unit unit);
    // One resolution serves both axes.
    REAL GetDpiX() const { return dpi_; }
    REAL GetDpiY() const { return dpi_; }

    // With the default order the transform set last acts first. After TranslateTransform(10, 0)
    // and ScaleTransform(2, 2), the point (5, 0) is scaled to 10 and then moved to 20.
    Status TranslateTransform(REAL dx, REAL dy, MatrixOrder order = MatrixOrderPrepend);
    Status ScaleTransform(REAL sx, REAL sy, MatrixOrder order = MatrixOrderPrepend);
    Status RotateTransform(REAL angle, MatrixOrder order = MatrixOrderPrepend);
    Status MultiplyTransform(const Matrix* matrix, MatrixOrder order = MatrixOrderPrepend);
    Status SetTransform(const Matrix* matrix);
    Status ResetTransform();
    Status GetTransform(Matrix* matrix) const;

    // The default mode discards the former clip. Use IntersectClip to narrow it instead.
    Status SetClip(const RectF& rect, CombineMode mode = CombineModeReplace);
    Status SetClip(const Rect& rect, CombineMode mode = CombineModeReplace);
    Status SetClip(const GraphicsPath* path, CombineMode mode = CombineModeReplace);
    Status SetClip(const Region* region, CombineMode mode = CombineModeReplace);
    Status IntersectClip(const RectF& rect) { return SetClip(rect, CombineModeIntersect); }
    Status ResetClip();
    Status GetClip(Region* region) const;
    Status GetClipBounds(RectF* rect) const;

    Status FillRectangle(const Brush* brush, REAL x, REAL y, REAL width, REAL height);
    // As in GraphicsPath, the casts lead to the REAL overload; without them this function would
    // call itself.
    Status FillRectangle(const Brush* brush, INT x, INT y, INT width, INT height) {
        return FillRectangle(brush, REAL(x), REAL(y), REAL(width), REAL(height));
    }
    Status FillRectangle(const Brush* brush, const RectF& r) {
        return FillRectangle(brush, r.X, r.Y, r.Width, r.Height);
    }
    // The members are INT, so this passes through the integer overload above before it reaches the
    // REAL one.
    Status FillRectangle(const Brush* brush, const Rect& r) {
        return FillRectangle(brush, r.X, r.Y, r.Width, r.Height);
    }
    Status FillEllipse(const Brush* brush, REAL x, REAL y, REAL width, REAL height);
    Status FillEllipse(const Brush* brush, INT x, INT y, INT width, INT height) {
        return FillEllipse(brush, REAL(x), REAL(y), REAL(width), REAL(height));
    }
    Status FillEllipse(const Brush* brush, const RectF& r) {
        return FillEllipse(brush, r.X, r.Y, r.Width, r.Height);
    }
    Status FillEllipse(const Brush* brush, const Rect& r) {
        return FillEllipse(brush, r.X, r.Y, r.Width, r.Height);
    }
    Status FillPolygon(const Brush* brush, const PointF* points, INT count,
                       FillMode mode = FillModeAlternate);
    Status FillPolygon(const Brush* brush, const Point* points, INT count,
                       FillMode mode = FillModeAlternate);
    Status FillPath(const Brush* brush, const GraphicsPath* path);
    Status FillRegion(const Brush* brush, const Region* region);

    Status DrawLine(const Pen* pen, REAL x1, REAL y1, REAL x2, REAL y2);
    Status DrawLine(const Pen* pen, INT x1, INT y1, INT x2, INT y2) {
        return DrawLine(pen, REAL(x1), REAL(y1), REAL(x2), REAL(y2));
    }
    Status DrawLine(const Pen* pen, const PointF& a, const PointF& b) {
        return DrawLine(pen, a.X, a.Y, b.X, b.Y);
    }
    Status DrawLine(const Pen* pen, const Point& a, const Point& b) {
        return DrawLine(pen, a.X, a.Y, b.X, b.Y);
    }
    // GDI+ centres the line on the edges, so the outline reaches past the box: one at x 0 with
    // width 10 also marks column 10, which FillRectangle with the same numbers leaves alone.
    Status DrawRectangle(const Pen* pen, REAL x, REAL y, REAL width, REAL height);
    Status DrawRectangle(const Pen* pen, INT x, INT y, INT width, INT height) {
        return DrawRectangle(pen, REAL(x), REAL(y), REAL(width), REAL(height));
    }
    Status DrawRectangle(const Pen* pen, const RectF& r) {
        return DrawRectangle(pen, r.X, r.Y, r.Width, r.Height);
    }
    Status DrawRectangle(const Pen* pen, const Rect& r) {
        return DrawRectangle(pen, r.X, r.Y, r.Width, r.Height);
    }
    Status DrawEllipse(const Pen* pen, REAL x, REAL y, REAL width, REAL height);
    Status DrawEllipse(const Pen* pen, INT x, INT y, INT width, INT height) {
        return DrawEllipse(pen, REAL(x), REAL(y), REAL(width), REAL(height));
    }
    Status DrawEllipse(const Pen* pen, const RectF& r) {
        return DrawEllipse(pen, r.X, r.Y, r.Width, r.Height);
    }
    Status DrawEllipse(const Pen* pen, const Rect& r) {
        return DrawEllipse(pen, r.X, r.Y, r.Width, r.Height);
    }
    Status DrawPolygon(const Pen* pen, const PointF* points, INT count);
    Status DrawPolygon(const Pen* pen, const Point* points, INT count);
    Status DrawPath(const Pen* pen, const GraphicsPath* path);

    Status DrawImage(Image* image, REAL x, REAL y);
    Status DrawImage(Image* image, INT x, INT y) { return DrawImage(image, REAL(x), REAL(y)); }
    Status DrawImage(Image* image, const PointF& p) { return DrawImage(image, p.X, p.Y); }
    Status DrawImage(Image* image, const Point& p) {
        return DrawImage(image, REAL(p.X), REAL(p.Y));
    }
    // Scales the whole image to the given size, by the interpolation mode in force.
    Status DrawImage(Image* image, REAL x, REAL y, REAL width, REAL height);
    Status DrawImage(Image* image, INT x, INT y, INT width, INT height) {
        return DrawImage(image, REAL(x), REAL(y), REAL(width), REAL(height));
    }
    Status DrawImage(Image* image, const RectF& r) {
        return DrawImage(image, r.X, r.Y, r.Width, r.Height);
    }
    Status DrawImage(Image* image, const Rect& r) {
        return DrawImage(image, r.X, r.Y, r.Width, r.Height);
    }
    // Draws the source rectangle, a part of the image, stretched to the destination rectangle. The
    // source is measured in srcUnit, the destination in world coordinates.
    Status DrawImage(Image* image, const RectF& destRect, REAL srcx, REAL srcy, REAL srcwidth,
                     REAL srcheight, Unit srcUnit, const ImageAttributes* imageAttributes = nullptr,
                     DrawImageAbort callback = nullptr, VOID* callbackData = nullptr);
    Status DrawImage(Image* image, const Rect& destRect, INT srcx, INT srcy, INT srcwidth,
                     INT srcheight, Unit srcUnit, const ImageAttributes* imageAttributes = nullptr,
                     DrawImageAbort callback = nullptr, VOID* callbackData = nullptr) {
        return DrawImage(
            image,
            RectF(REAL(destRect.X), REAL(destRect.Y), REAL(destRect.Width), REAL(destRect.Height)),
            REAL(srcx), REAL(srcy), REAL(srcwidth), REAL(srcheight), srcUnit, imageAttributes,
            callback, callbackData);
    }
    // The destination takes the source's width and height, so a 16 by 16 part is drawn at 16 by 16
    // before the world transform. This is the form for picking icons out of a strip.
    Status DrawImage(Image* image, INT x, INT y, INT srcx, INT srcy, INT srcwidth, INT srcheight,
                     Unit srcUnit) {
        return DrawImage(image, Rect(x, y, srcwidth, srcheight), srcx, srcy, srcwidth, srcheight,
                         srcUnit);
    }

    // A length of -1 means text up to its terminating null. The rectangle sets where lines wrap
    // and what the alignment refers to.
    Status DrawString(const WCHAR* string, INT length, const Font* font, const RectF& layoutRect,
                      const StringFormat* stringFormat, const Brush* brush);
    // Has no format, which in GDI+ means the default one. The origin is the upper left corner of
    // the text, not its baseline.
    Status DrawString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                      const Brush* brush);
    Status DrawString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                      const StringFormat* stringFormat, const Brush* brush);
    // Use the same font, box and format as for drawing, or the measured size will not match. The
    // two counts may be left null.
    Status MeasureString(const WCHAR* string, INT length, const Font* font, const RectF& layoutRect,
                         const StringFormat* stringFormat, RectF* boundingBox,
                         INT* codepointsFitted = nullptr, INT* linesFilled = nullptr) const;
    Status MeasureString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                         const StringFormat* stringFormat, RectF* boundingBox) const;
    Status MeasureString(const WCHAR* string, INT length, const Font* font, const PointF& origin,
                         RectF* boundingBox) const;
    Status MeasureString(const WCHAR* string, INT length, const Font* font, const RectF& layoutRect,
                         RectF* boundingBox) const;

private:
    // Takes the drawing step as a callable, so that the different shapes can share one routine.
    // Its body is not in the class, so it must be visible wherever it is instantiated.
    template <typename F>
    Status Draw(F draw, bool antialias);
    // Turns text, font, box and format into the core's positioned layout and reports through ok
    // whether that worked, as the layout itself is the return value.
    hx::gfx::TextLayout Layout(const WCHAR* string, INT length, const Font* font, const RectF& box,
                               const StringFormat* format, bool* ok) const;

    // Shared, so the pixels stay valid as long as this object draws on them.
    std::shared_ptr<hx::gfx::Surface> surface_;
    // Kept apart from device_, so that resetting or reading the world transform does not disturb
    // the DC's shift.
    hx::gfx::Matrix world_;
    hx::gfx::Matrix device_;  // the DC's viewport shift
    // Without a value when there is no clip from a DC. It is separate from clip_, so a program's
    // ResetClip need not lose it.
    std::optional<hx::gfx::Region> dcClip_;
    // Because it is kept in device coordinates, a later change of the world transform does not
    // move a clip already set.
    Region clip_;  // device coordinates
    InterpolationMode interpolation_ = InterpolationModeBilinear;
    SmoothingMode smoothing_ = SmoothingModeNone;
    TextRenderingHint textHint_ = TextRenderingHintSystemDefault;
    CompositingMode compositing_ = CompositingModeSourceOver;
    // At 96, one pixel is 1/96 inch and a point is 96 / 72 pixels.
    REAL dpi_ = 96;
};

}  // namespace Gdiplus
