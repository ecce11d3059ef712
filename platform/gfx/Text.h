// Fonts by family name through fontconfig, and text layout with one metric model used both to
// measure and to draw. A character the font lacks is drawn in the first installed font that has
// it, in fontconfig's order for the family (CJK, Hangul and Thai text in a Latin font's string).
#pragma once

#include <cairo.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx/Geometry.h"

namespace hx::gfx {

// The family the substitution table gives for a requested name: the Windows and Mac names the
// programs ask for map to DejaVu Sans or DejaVu Sans Mono, and any unknown name to DejaVu Sans.
std::string SubstituteFamily(std::string_view requested);

// Glyphs of one font, positioned on a baseline.
struct GlyphRun {
    cairo_scaled_font_t* font = nullptr;  // owned by the Font that made the run
    std::vector<cairo_glyph_t> glyphs;
};

struct FontMetrics {
    double ascent = 0, descent = 0, lineHeight = 0;  // pixels
    double externalLeading = 0;
    double averageWidth = 0, maxWidth = 0;
};

class Font {
public:
    enum Style : unsigned { Regular = 0, Bold = 1, Italic = 2, Underline = 4, Strikeout = 8 };

    // A font of the family at a size in pixels (points * dpi / 72). Nullptr only when no font
    // file at all can be opened. The same request answers the same (shared, immutable) font.
    static std::shared_ptr<Font> Create(std::string_view family, double pixelSize, unsigned style);
    static double PointsToPixels(double points, double dpi) { return points * dpi / 72.0; }
    ~Font();

    const std::string& Family() const { return m_family; }  // the face's own family name
    const std::string& File() const { return m_file; }
    double PixelSize() const { return m_size; }
    unsigned GetStyle() const { return m_style; }
    const FontMetrics& Metrics() const { return m_metrics; }

    // The advance width of UTF-8 text on one line.
    double Advance(std::string_view utf8) const;
    // The text's glyph outlines, the first baseline at (x, y).
    void AppendOutline(std::string_view utf8, double x, double y, Path& out) const;
    // The text's glyphs, the first baseline at (x, y): one run per stretch of characters that
    // one font draws (this one, or the fallback that has them). Answers the advance width.
    double Glyphs(std::string_view utf8, double x, double y, std::vector<GlyphRun>& runs) const;

    cairo_scaled_font_t* Cairo() const { return m_font; }

private:
    struct Fallbacks;
    Font();
    // Create without the cache: fontconfig's match and a new face.
    static std::shared_ptr<Font> CreateUncached(std::string_view family, double pixelSize,
                                                unsigned style);
    // The font that draws a character: 0 for this one, 1 + n for fallback n.
    size_t FontFor(char32_t c, size_t previous) const;
    cairo_scaled_font_t* ScaledFont(size_t index) const;

    cairo_scaled_font_t* m_font = nullptr;
    std::unique_ptr<Fallbacks> m_fallbacks;  // null when fontconfig found no configuration
    std::string m_family, m_file;
    double m_size = 0;
    unsigned m_style = 0;
    FontMetrics m_metrics;
};

using FontPtr = std::shared_ptr<Font>;

enum class Align { Near, Center, Far };

struct TextOptions {
    bool wrap = true;  // word-wrap at the box's width (when it has one)
    bool measureTrailingBlanks = false;
    bool ellipsis = false;   // trim a line that does not fit with "..."
    bool lineLimit = false;  // only whole lines that fit in the box's height
    bool expandTabs = true;  // tabs as 8 average widths
    Align horizontal = Align::Near;
    Align vertical = Align::Near;
    bool externalLeading = false;
    double lineHeight = 0;  // the pitch of lines; 0 for the font's (GDI's is whole pixels)
};

struct TextLine {
    std::string text;  // UTF-8, as drawn
    double x = 0, baseline = 0, width = 0;
};

struct TextLayout {
    FontPtr font;
    std::vector<TextLine> lines;
    RectD bounds;  // the box the lines take (their widths and the line heights)
};

// Lays text out in the box; a box of zero width means no width limit (and no wrapping), of zero
// height no height limit. The bounds are what measuring answers.
TextLayout LayoutText(const FontPtr& font, std::string_view utf8, const RectD& box,
                      const TextOptions& options);

// UTF-16 to UTF-8 (unpaired surrogates become U+FFFD).
std::string Utf8FromUtf16(std::u16string_view s);

}  // namespace hx::gfx
