// gdi32's objects: one table of handles for bitmaps, brushes, pens, fonts, regions and DCs.
// GDI+ and the window layer reach the surfaces through these.
#pragma once

#include <memory>
#include <optional>

#include <windows.h>

#include "platform/gfx/Context.h"
#include "platform/gfx/Text.h"

namespace hx::win32::gdi {

struct GdiObject {
    explicit GdiObject(DWORD t) : type(t) {}
    virtual ~GdiObject() = default;
    DWORD type;
    bool stock = false;
};

struct BitmapObject : GdiObject {
    BitmapObject() : GdiObject(OBJ_BITMAP) {}
    std::shared_ptr<gfx::Surface> surface;
    bool dibSection = false;
    BITMAPINFOHEADER header{};
};

struct BrushObject : GdiObject {
    BrushObject() : GdiObject(OBJ_BRUSH) {}
    bool null = false;
    COLORREF color = 0;
};

struct PenObject : GdiObject {
    PenObject() : GdiObject(OBJ_PEN) {}
    int style = PS_SOLID;
    int width = 1;
    COLORREF color = 0;
};

struct FontObject : GdiObject {
    FontObject() : GdiObject(OBJ_FONT) {}
    LOGFONTW logFont{};
    gfx::FontPtr font;  // made from the LOGFONTW when the object is
};

struct RegionObject : GdiObject {
    RegionObject() : GdiObject(OBJ_REGION) {}
    gfx::Region region;
};

struct DcObject : GdiObject {
    DcObject() : GdiObject(OBJ_MEMDC) {}
    std::shared_ptr<BitmapObject> bitmap;
    HGDIOBJ bitmapHandle = nullptr, penHandle = nullptr, brushHandle = nullptr,
            fontHandle = nullptr;
    std::shared_ptr<PenObject> pen;
    std::shared_ptr<BrushObject> brush;
    std::shared_ptr<FontObject> font;
    std::optional<gfx::Region> clip;  // device pixels
    POINT viewport{0, 0};
    POINT position{0, 0};
    COLORREF textColor = RGB(0, 0, 0), bkColor = RGB(255, 255, 255);
    int bkMode = OPAQUE;
    int polyFillMode = ALTERNATE;
};

std::shared_ptr<GdiObject> Lookup(HGDIOBJ h);
template <typename T>
std::shared_ptr<T> LookupAs(HGDIOBJ h, DWORD type) {
    auto o = Lookup(h);
    if (!o || o->type != type)
        return nullptr;
    return std::static_pointer_cast<T>(o);
}
std::shared_ptr<DcObject> LookupDc(HDC hdc);

// A straight colour of a COLORREF, opaque.
inline gfx::Color ColorOf(COLORREF c) {
    return {255, GetRValue(c), GetGValue(c), GetBValue(c)};
}

// A font of a LOGFONTW: a negative height is the em size in pixels, a positive one the cell
// height (ascent plus descent), zero the default of 12 pixels.
gfx::FontPtr FontFromLogFont(const LOGFONTW& lf);

}  // namespace hx::win32::gdi
