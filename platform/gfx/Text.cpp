#include "platform/gfx/Text.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>

namespace hx::gfx {

void LinkLeakSuppressions();

namespace {

struct FamilySubstitute {
    const char* requested;
    const char* family;
};

// The names the programs ask for; matched without regard to case.
constexpr FamilySubstitute kFamilySubstitutes[] = {
    {"Tahoma", "DejaVu Sans"},
    {"MS Shell Dlg", "DejaVu Sans"},
    {"MS Shell Dlg 2", "DejaVu Sans"},
    {"MS Sans Serif", "DejaVu Sans"},
    {"Microsoft Sans Serif", "DejaVu Sans"},
    {"Segoe UI", "DejaVu Sans"},
    {"Arial", "DejaVu Sans"},
    {"Verdana", "DejaVu Sans"},
    {"Lucida Grande", "DejaVu Sans"},
    {"Helvetica", "DejaVu Sans"},
    {"Helvetica Neue", "DejaVu Sans"},
    {"DejaVu Sans", "DejaVu Sans"},
    {"Monaco", "DejaVu Sans Mono"},
    {"Courier New", "DejaVu Sans Mono"},
    {"Courier", "DejaVu Sans Mono"},
    {"Consolas", "DejaVu Sans Mono"},
    {"Menlo", "DejaVu Sans Mono"},
    {"Lucida Console", "DejaVu Sans Mono"},
    {"DejaVu Sans Mono", "DejaVu Sans Mono"},
};

constexpr const char* kFontDir = "/usr/share/fonts/truetype/dejavu/";

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i]))
            return false;
    return true;
}

// fontconfig's default configuration is built once; its calls are not all thread-safe.
std::mutex& FontconfigLock() {
    static std::mutex m;
    return m;
}

// The fixed file of a family and style, when fontconfig cannot answer.
std::string FixedFontFile(const std::string& family, unsigned style) {
    std::string name = family == "DejaVu Sans Mono" ? "DejaVuSansMono" : "DejaVuSans";
    const bool bold = style & Font::Bold, italic = style & Font::Italic;
    if (bold && italic)
        name += "-BoldOblique";
    else if (bold)
        name += "-Bold";
    else if (italic)
        name += "-Oblique";
    return std::string(kFontDir) + name + ".ttf";
}

size_t NextChar(std::string_view s, size_t i) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
        ++i;
    return i;
}

size_t PrevChar(std::string_view s, size_t i) {
    if (i == 0)
        return 0;
    --i;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
        --i;
    return i;
}

}  // namespace

std::string SubstituteFamily(std::string_view requested) {
    for (const auto& s : kFamilySubstitutes)
        if (SameName(requested, s.requested))
            return s.family;
    return "DejaVu Sans";
}

std::shared_ptr<Font> Font::Create(std::string_view familyName, double pixelSize, unsigned style) {
    if (!(pixelSize > 0) || !std::isfinite(pixelSize))
        pixelSize = 1;
    pixelSize = std::min(pixelSize, 4096.0);
    const std::string family = SubstituteFamily(familyName);
    LinkLeakSuppressions();
    cairo_font_face_t* face = nullptr;
    std::string file, faceFamily = family;
    {
        std::lock_guard lock(FontconfigLock());
        FcPattern* pat = FcPatternCreate();
        FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        FcPatternAddInteger(pat, FC_WEIGHT, (style & Bold) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pat, FC_SLANT, (style & Italic) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        FcPatternAddDouble(pat, FC_PIXEL_SIZE, pixelSize);
        FcConfigSubstitute(nullptr, pat, FcMatchPattern);
        FcDefaultSubstitute(pat);
        FcResult result;
        FcPattern* match = FcFontMatch(nullptr, pat, &result);
        FcPatternDestroy(pat);
        FcChar8* value = nullptr;
        if (match && FcPatternGetString(match, FC_FILE, 0, &value) == FcResultMatch) {
            file = reinterpret_cast<const char*>(value);
            if (FcPatternGetString(match, FC_FAMILY, 0, &value) == FcResultMatch)
                faceFamily = reinterpret_cast<const char*>(value);
            face = cairo_ft_font_face_create_for_pattern(match);
        }
        if (match)
            FcPatternDestroy(match);
        if (!face || cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
            if (face)
                cairo_font_face_destroy(face);
            face = nullptr;
            // No configuration: the fixed file of the family.
            file = FixedFontFile(family, style);
            FcPattern* fixed = FcPatternCreate();
            FcPatternAddString(fixed, FC_FILE, reinterpret_cast<const FcChar8*>(file.c_str()));
            FcPatternAddInteger(fixed, FC_INDEX, 0);
            face = cairo_ft_font_face_create_for_pattern(fixed);
            FcPatternDestroy(fixed);
            faceFamily = family;
        }
    }
    if (!face)
        return nullptr;
    cairo_matrix_t fm, ctm;
    cairo_matrix_init_scale(&fm, pixelSize, pixelSize);
    cairo_matrix_init_identity(&ctm);
    cairo_font_options_t* opts = cairo_font_options_create();
    // Unhinted metrics: a string measures the same at any position and transform it is drawn at.
    cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
    cairo_scaled_font_t* sf = cairo_scaled_font_create(face, &fm, &ctm, opts);
    cairo_font_options_destroy(opts);
    cairo_font_face_destroy(face);
    if (cairo_scaled_font_status(sf) != CAIRO_STATUS_SUCCESS) {
        cairo_scaled_font_destroy(sf);
        return nullptr;
    }
    std::shared_ptr<Font> f(new Font());
    f->m_font = sf;
    f->m_family = faceFamily;
    f->m_file = file;
    f->m_size = pixelSize;
    f->m_style = style;
    cairo_font_extents_t e;
    cairo_scaled_font_extents(sf, &e);
    f->m_metrics.ascent = e.ascent;
    f->m_metrics.descent = e.descent;
    f->m_metrics.lineHeight = e.ascent + e.descent;
    f->m_metrics.externalLeading = std::max(0.0, e.height - (e.ascent + e.descent));
    f->m_metrics.maxWidth = e.max_x_advance;
    f->m_metrics.averageWidth = f->Advance("x");
    return f;
}

Font::~Font() {
    if (m_font)
        cairo_scaled_font_destroy(m_font);
}

double Font::Advance(std::string_view utf8) const {
    if (utf8.empty())
        return 0;
    cairo_glyph_t* glyphs = nullptr;
    int n = 0;
    if (cairo_scaled_font_text_to_glyphs(m_font, 0, 0, utf8.data(), int(utf8.size()), &glyphs, &n,
                                         nullptr, nullptr, nullptr) != CAIRO_STATUS_SUCCESS)
        return 0;
    cairo_text_extents_t e;
    cairo_scaled_font_glyph_extents(m_font, glyphs, n, &e);
    cairo_glyph_free(glyphs);
    return e.x_advance;
}

void Font::AppendOutline(std::string_view utf8, double x, double y, Path& out) const {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(s);
    cairo_set_scaled_font(cr, m_font);
    cairo_glyph_t* glyphs = nullptr;
    int n = 0;
    if (cairo_scaled_font_text_to_glyphs(m_font, x, y, utf8.data(), int(utf8.size()), &glyphs, &n,
                                         nullptr, nullptr, nullptr) == CAIRO_STATUS_SUCCESS) {
        cairo_glyph_path(cr, glyphs, n);
        cairo_glyph_free(glyphs);
    }
    cairo_path_t* path = cairo_copy_path(cr);
    for (int i = 0; path->status == CAIRO_STATUS_SUCCESS && i < path->num_data;
         i += path->data[i].header.length) {
        const cairo_path_data_t* d = &path->data[i];
        switch (d->header.type) {
            case CAIRO_PATH_MOVE_TO:
                out.MoveTo(d[1].point.x, d[1].point.y);
                break;
            case CAIRO_PATH_LINE_TO:
                out.LineTo(d[1].point.x, d[1].point.y);
                break;
            case CAIRO_PATH_CURVE_TO:
                out.CurveTo(d[1].point.x, d[1].point.y, d[2].point.x, d[2].point.y, d[3].point.x,
                            d[3].point.y);
                break;
            case CAIRO_PATH_CLOSE_PATH:
                out.Close();
                break;
        }
    }
    cairo_path_destroy(path);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

namespace {

std::string ExpandTabs(std::string_view s) {
    std::string out;
    size_t column = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\t') {
            const size_t to = (column / 8 + 1) * 8;
            out.append(to - column, ' ');
            column = to;
        } else {
            out += s[i];
            if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80)
                ++column;
        }
    }
    return out;
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// Greedy word wrap of one paragraph: breaks at blanks; a word wider than the box alone breaks
// between characters.
void WrapParagraph(const Font& font, std::string_view para, double width,
                   std::vector<std::string>& out) {
    if (para.empty()) {
        out.emplace_back();
        return;
    }
    size_t start = 0;
    while (start < para.size()) {
        size_t end = start, lastFit = std::string_view::npos;
        // Advance word by word.
        while (end < para.size()) {
            size_t next = end;
            while (next < para.size() && para[next] == ' ')
                ++next;
            while (next < para.size() && para[next] != ' ')
                ++next;
            if (font.Advance(TrimBlanks(para.substr(start, next - start))) <= width + 1e-9) {
                lastFit = next;
                end = next;
            } else {
                break;
            }
        }
        if (lastFit == std::string_view::npos) {
            // Not even one word fits: as many characters as fit, at least one.
            size_t c = NextChar(para, start);
            while (c < para.size() && para[c] != ' ') {
                const size_t n = NextChar(para, c);
                if (font.Advance(para.substr(start, n - start)) > width + 1e-9)
                    break;
                c = n;
            }
            lastFit = c;
        }
        out.emplace_back(para.substr(start, lastFit - start));
        start = lastFit;
        // Blanks at a break belong to neither line.
        while (start < para.size() && para[start] == ' ')
            ++start;
    }
}

std::string WithEllipsis(const Font& font, std::string_view s, double width) {
    static constexpr std::string_view kDots = "...";
    if (font.Advance(s) <= width + 1e-9)
        return std::string(s);
    size_t end = s.size();
    while (end > 0) {
        end = PrevChar(s, end);
        std::string t(TrimBlanks(s.substr(0, end)));
        t += kDots;
        if (font.Advance(t) <= width + 1e-9 || end == 0)
            return t;
    }
    return std::string(kDots);
}

}  // namespace

TextLayout LayoutText(const FontPtr& font, std::string_view utf8, const RectD& box,
                      const TextOptions& o) {
    TextLayout layout;
    layout.font = font;
    layout.bounds = {box.x, box.y, 0, 0};
    if (!font)
        return layout;
    std::string text = o.expandTabs ? ExpandTabs(utf8) : std::string(utf8);
    std::erase(text, '\r');
    const bool limitWidth = box.width > 0;
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        const size_t nl = text.find('\n', start);
        std::string_view para(text.data() + start,
                              (nl == std::string::npos ? text.size() : nl) - start);
        if (o.wrap && limitWidth)
            WrapParagraph(*font, para, box.width, lines);
        else
            lines.emplace_back(para);
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    const FontMetrics& m = font->Metrics();
    const double lineHeight = o.lineHeight > 0
                                  ? o.lineHeight
                                  : m.lineHeight + (o.externalLeading ? m.externalLeading : 0);
    bool hidden = false;
    if (o.lineLimit && box.height > 0) {
        size_t fit = std::max<size_t>(1, size_t(std::floor(box.height / lineHeight + 1e-9)));
        if (fit < lines.size()) {
            lines.resize(fit);
            hidden = true;
        }
    }
    if (o.ellipsis && limitWidth) {
        for (auto& l : lines)
            l = WithEllipsis(*font, l, box.width);
        if (hidden && !lines.empty()) {
            std::string last = lines.back();
            last += "...";
            lines.back() = WithEllipsis(*font, last, box.width);
        }
    }
    const double total = lineHeight * double(lines.size());
    double y0 = box.y;
    if (box.height > 0 && o.vertical != Align::Near)
        y0 += (box.height - total) * (o.vertical == Align::Center ? 0.5 : 1.0);
    double minX = 0, maxRight = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        TextLine l;
        std::string_view measured =
            o.measureTrailingBlanks ? std::string_view(lines[i]) : TrimBlanks(lines[i]);
        l.width = font->Advance(measured);
        l.text = std::move(lines[i]);
        const double room = (limitWidth ? box.width : 0) - l.width;
        l.x = box.x + (o.horizontal == Align::Near     ? 0
                       : o.horizontal == Align::Center ? room / 2
                                                       : room);
        l.baseline = y0 + lineHeight * double(i) + m.ascent;
        minX = i == 0 ? l.x : std::min(minX, l.x);
        maxRight = i == 0 ? l.x + l.width : std::max(maxRight, l.x + l.width);
        layout.lines.push_back(std::move(l));
    }
    layout.bounds = {lines.empty() ? box.x : minX, y0, maxRight - minX, total};
    return layout;
}

std::string Utf8FromUtf16(std::u16string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace hx::gfx
