/*
 * Turns UTF-8 text into positioned glyphs and laid-out lines. Font::Create maps the requested
 * family to an installed one, opens it through fontconfig and cairo, and shares the result through
 * a process-wide cache. Glyphs cuts a string into runs of one font each, with FontFor choosing the
 * font per character and ScaledFont opening it. Advance measures through Glyphs, and LayoutText
 * wraps, shortens and aligns with those same measures, so layout and glyph placement agree. A
 * font's fallback lock is taken before the fontconfig lock when both are needed.
 */
#include "platform/gfx/Text.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>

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

// The casts to unsigned char are needed because tolower is undefined for negative values, which
// bytes above 0x7F are where char is signed.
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
    // The family has already been through SubstituteFamily, so an exact comparison is enough. Bold
    // "DejaVu Sans Mono" gives DejaVuSansMono-Bold.ttf in kFontDir.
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

// Steps over one character by skipping continuation bytes (10xxxxxx) without decoding. It moves at
// least one byte, so loops built on it end; i must be inside the string.
size_t NextChar(std::string_view s, size_t i) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
        ++i;
    return i;
}

// The character at i and the index after it; a malformed sequence is one U+FFFD per byte.
char32_t DecodeChar(std::string_view s, size_t i, size_t& next) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = b(i);
    size_t len = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    // Set first, so that each failure return below moves on by one byte only and the bytes after a
    // bad lead are decoded on their own.
    next = i + 1;
    if (len == 1)
        return lead;
    if (len == 0 || i + len > s.size())
        return 0xFFFD;
    // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four. E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
    char32_t c = lead & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80)
            return 0xFFFD;
        c = (c << 6) | (b(i + k) & 0x3F);
    }
    // The smallest value each length may carry. It refuses overlong forms, such as C0 80 for zero;
    // surrogates and values above U+10FFFF are refused with them.
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0xFFFD;
    next = i + len;
    return c;
}

// Expects a valid character, which its callers ensure by turning bad input into U+FFFD first.
// U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
void AppendUtf8(std::string& out, char32_t c) {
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

// Marks drawn on the character before them, which stay in that character's font when it has
// them: combining accents, Thai vowel and tone marks, kana voicing marks, joiners, selectors.
bool AttachesToPrevious(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || c == 0x0E31 || (c >= 0x0E34 && c <= 0x0E3A) ||
           (c >= 0x0E47 && c <= 0x0E4E) || (c >= 0x200B && c <= 0x200D) ||
           (c >= 0x3099 && c <= 0x309A) || (c >= 0xFE00 && c <= 0xFE0F);
}

// Scripts whose marks a font places by its own positioning rules (stacked Thai vowel and tone
// marks, combining accents): their runs are shaped.
bool NeedsShaping(char32_t c) {
    return (c >= 0x0E00 && c <= 0x0E7F) || (c >= 0x0300 && c <= 0x036F);
}

// Shapes a run with HarfBuzz on the scaled font's face (unhinted, as the font measures): the
// glyphs from (x, y) on, and the run's advance. False when the face cannot be had.
bool ShapeRun(cairo_scaled_font_t* sf, const std::string& run, double x, double y,
              std::vector<cairo_glyph_t>& out, double& advance) {
    // cairo sets the face to this font's size while it is locked, and the HarfBuzz font takes its
    // scale from the face, so the lock has to come first. Each path after a successful lock must
    // reach the unlock.
    FT_Face face = cairo_ft_scaled_font_lock_face(sf);
    if (!face)
        return false;
    hb_font_t* font = hb_ft_font_create_referenced(face);
    hb_ft_font_set_load_flags(font, FT_LOAD_NO_HINTING);
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf8(buffer, run.data(), int(run.size()), 0, int(run.size()));
    // Fills in script, direction and language from the text itself, since the buffer is given none
    // of them.
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font, buffer, nullptr, 0);
    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &n);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n);
    double pen = 0;
    // After shaping, codepoint holds a glyph index and no longer a character. An x_advance of 640
    // moves the pen by 10 pixels; the offsets shift only their own glyph, not the pen.
    for (unsigned i = 0; i < n; ++i) {
        // 26.6 fixed point; HarfBuzz's y grows upwards.
        out.push_back({info[i].codepoint, x + pen + pos[i].x_offset / 64.0,
                       y - pos[i].y_offset / 64.0});
        pen += pos[i].x_advance / 64.0;
    }
    advance = pen;
    // info and pos point into the buffer, so it is released only after the loop. The HarfBuzz font
    // refers to the locked face and goes before the unlock.
    hb_buffer_destroy(buffer);
    hb_font_destroy(font);
    cairo_ft_scaled_font_unlock_face(sf);
    return true;
}

// A face at a pixel size, with the options every font of the drawing core uses.
cairo_scaled_font_t* ScaledFace(cairo_font_face_t* face, double pixelSize) {
    // The font matrix carries the size and the transform is identity, so measures come out in
    // pixels. The caller owns the returned font, which keeps its own reference to the face; null
    // means cairo refused it.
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
    if (cairo_scaled_font_status(sf) != CAIRO_STATUS_SUCCESS) {
        cairo_scaled_font_destroy(sf);
        return nullptr;
    }
    return sf;
}

// The counterpart of NextChar: the start of the character that ends before i, or 0 when already at
// the start.
size_t PrevChar(std::string_view s, size_t i) {
    if (i == 0)
        return 0;
    --i;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
        --i;
    return i;
}

}  // namespace

// The fonts fontconfig ranks after the face for the same request, trimmed to those that add
// characters; sorted and opened on the first character the face lacks.
struct Font::Fallbacks {
    // Owned here, and kept because the sort and each later opening of a fallback need the same
    // request.
    FcPattern* request = nullptr;  // the request after the configuration's substitutions
    FcCharSet* own = nullptr;      // the face's characters
    double pixelSize = 0;
    std::mutex lock;
    bool sorted = false;
    FcFontSet* ranked = nullptr;
    std::vector<cairo_scaled_font_t*> fonts;         // per ranked entry, opened on first use
    std::unordered_map<char32_t, size_t> chosen;  // character -> font index (0: the face)

    ~Fallbacks() {
        for (auto* f : fonts)
            if (f)
                cairo_scaled_font_destroy(f);
        std::lock_guard fc(FontconfigLock());
        if (ranked)
            FcFontSetDestroy(ranked);
        if (own)
            FcCharSetDestroy(own);
        if (request)
            FcPatternDestroy(request);
    }

    // Whether font index (0: the face) has the character; the lock held.
    bool Covers(size_t index, char32_t c) const {
        if (index == 0)
            return FcCharSetHasChar(own, c);
        FcCharSet* set = nullptr;
        return ranked && index - 1 < size_t(ranked->nfont) &&
               FcPatternGetCharSet(ranked->fonts[index - 1], FC_CHARSET, 0, &set) == FcResultMatch &&
               FcCharSetHasChar(set, c);
    }
};

Font::Font() = default;

// Chooses the font for one character, given the one used for the character before it. The order
// matters: a mark stays with its base, then the face wins, then the fallback in use, and only then
// the remembered or searched one. Keeping the current fallback avoids splitting a run between two
// fonts that both have the characters. The answer 0 also covers a character no font has, which
// then shows the face's own missing glyph.
size_t Font::FontFor(char32_t c, size_t previous) const {
    if (!m_fallbacks)
        return 0;
    Fallbacks& fb = *m_fallbacks;
    std::lock_guard lock(fb.lock);
    if (AttachesToPrevious(c) && fb.Covers(previous, c))
        return previous;
    if (fb.Covers(0, c))
        return 0;
    if (previous != 0 && fb.Covers(previous, c))
        return previous;
    if (auto it = fb.chosen.find(c); it != fb.chosen.end())
        return it->second;
    if (!fb.sorted) {
        // Set before the attempt, so a sort that fails is not repeated for each new character.
        fb.sorted = true;
        std::lock_guard fc(FontconfigLock());
        FcResult result;
        // The sort happens here and not in Create because it ranks the installed fonts, which is
        // costly and needless for text the face covers. The slots made next start null and are
        // filled by ScaledFont.
        fb.ranked = FcFontSort(nullptr, fb.request, FcTrue, nullptr, &result);
        if (fb.ranked)
            fb.fonts.assign(size_t(fb.ranked->nfont), nullptr);
    }
    // The first font in rank order that has the character wins. A search without result is
    // remembered as 0 too, so the list is not walked again for it.
    size_t found = 0;
    for (size_t i = 1; fb.ranked && i <= size_t(fb.ranked->nfont) && !found; ++i)
        if (fb.Covers(i, c))
            found = i;
    // Bound what unknown text can make the table hold; a character past it is looked up again.
    if (fb.chosen.size() < 65536)
        fb.chosen.emplace(c, found);
    return found;
}

// Opens a fallback on its first use and keeps it. The returned font belongs to this Font, so
// callers, and the runs Glyphs fills, may use it only while the Font lives. Whenever the fallback
// cannot be had, the face itself is returned, never null in its place.
cairo_scaled_font_t* Font::ScaledFont(size_t index) const {
    if (index == 0 || !m_fallbacks)
        return m_font;
    Fallbacks& fb = *m_fallbacks;
    std::lock_guard lock(fb.lock);
    if (index - 1 >= fb.fonts.size())
        return m_font;
    // A reference into the vector, so the assignment below stores the opened font for later calls.
    cairo_scaled_font_t*& slot = fb.fonts[index - 1];
    if (!slot) {
        cairo_font_face_t* face = nullptr;
        {
            std::lock_guard fc(FontconfigLock());
            FcPattern* prepared =
                FcFontRenderPrepare(nullptr, fb.request, fb.ranked->fonts[index - 1]);
            if (prepared) {
                face = cairo_ft_font_face_create_for_pattern(prepared);
                FcPatternDestroy(prepared);
            }
        }
        if (face) {
            if (cairo_font_face_status(face) == CAIRO_STATUS_SUCCESS)
                slot = ScaledFace(face, fb.pixelSize);
            // The scaled font holds its own reference to the face, so this one is dropped whether
            // or not the opening worked.
            cairo_font_face_destroy(face);
        }
        if (!slot)  // unreadable: the face's own glyphs
            return m_font;
    }
    return slot;
}

namespace {

// The glyphs cairo gives a run of one font without shaping, from (x, y); answers their
// advance (0 when cairo gives none).
double PlainRun(cairo_scaled_font_t* sf, const std::string& run, double x, double y,
                std::vector<cairo_glyph_t>& out) {
    int n = 0;
    // Left null so that cairo allocates the array, which is why it goes back through
    // cairo_glyph_free.
    cairo_glyph_t* glyphs = nullptr;
    if (cairo_scaled_font_text_to_glyphs(sf, x, y, run.data(), int(run.size()), &glyphs, &n,
                                         nullptr, nullptr, nullptr) != CAIRO_STATUS_SUCCESS)
        return 0;
    double advance = 0;
    if (n > 0 && glyphs) {
        cairo_text_extents_t e;
        cairo_scaled_font_glyph_extents(sf, glyphs, n, &e);
        advance = e.x_advance;
        out.assign(glyphs, glyphs + n);
    }
    cairo_glyph_free(glyphs);
    return advance;
}

}  // namespace

// Fills runs with glyphs at absolute positions and answers the total advance. With a face that
// lacks the middle character, "a", an ideograph and "b" give three runs: the face, a fallback, and
// the face again, since FontFor prefers the face. Each run starts where the one before it ended.
double Font::Glyphs(std::string_view utf8, double x, double y, std::vector<GlyphRun>& runs) const {
    runs.clear();
    const double x0 = x;
    std::string run;
    size_t runFont = 0;
    bool shaped = false;
    // Emits the collected run and moves x past it. It reads runFont and shaped, so it has to be
    // called before either changes for the next run.
    const auto flush = [&] {
        if (run.empty())
            return;
        cairo_scaled_font_t* sf = ScaledFont(runFont);
        if (shaped) {
            shaped = false;
            GlyphRun out{sf, {}};
            double advance = 0;
            // When the face cannot be locked, nothing has been appended and the same text goes
            // through PlainRun below, without mark positioning.
            if (ShapeRun(sf, run, x, y, out.glyphs, advance)) {
                x += advance;
                if (!out.glyphs.empty())
                    runs.push_back(std::move(out));
                run.clear();
                return;
            }
        }
        std::vector<cairo_glyph_t> glyphs;
        x += PlainRun(sf, run, x, y, glyphs);
        // Runs without glyphs are left out, though their advance still counts.
        if (!glyphs.empty())
            runs.push_back({sf, std::move(glyphs)});
        run.clear();
    };
    for (size_t i = 0, next = 0; i < utf8.size(); i = next) {
        const char32_t c = DecodeChar(utf8, i, next);
        const size_t f = FontFor(c, runFont);
        if (f != runFont) {
            flush();
            runFont = f;
        }
        // Encoding the decoded character again, instead of copying the bytes, turns malformed
        // input into U+FFFD. cairo refuses invalid UTF-8, and the whole run would be lost.
        AppendUtf8(run, c);
        // One character that needs shaping has its whole run shaped, because a mark is placed
        // relative to the glyphs around it.
        shaped = shaped || NeedsShaping(c);
    }
    flush();
    return x - x0;
}

// Does not fail: an unknown or empty name answers the default sans family.
std::string SubstituteFamily(std::string_view requested) {
    for (const auto& s : kFamilySubstitutes)
        if (SameName(requested, s.requested))
            return s.family;
    return "DejaVu Sans";
}

namespace {

// The fonts made so far, by family, size and style: a font is immutable once made (its
// fallbacks open under their own lock), so every request for the same one shares it, and
// fontconfig's match runs once per font instead of once per drawing call. At most
// kCachedFonts are kept; past that the cache starts again.
struct FontKey {
    std::string family;
    double pixelSize;
    unsigned style;
    // Sizes compare exactly, so 12 and 12.5 are separate fonts. The family is the name as
    // requested, so two names with the same substitute have an entry each.
    bool operator==(const FontKey& o) const {
        return pixelSize == o.pixelSize && style == o.style && family == o.family;
    }
};
struct FontKeyHash {
    size_t operator()(const FontKey& k) const {
        return std::hash<std::string>()(k.family) ^ (std::hash<double>()(k.pixelSize) * 31) ^
               (size_t(k.style) << 7);
    }
};
constexpr size_t kCachedFonts = 256;

std::mutex& FontCacheLock() {
    static std::mutex lock;
    return lock;
}
std::unordered_map<FontKey, std::shared_ptr<Font>, FontKeyHash>& FontCache() {
    // Allocated and never deleted, so no cached font is torn down while the process's other static
    // objects are being destroyed.
    static auto* cache = new std::unordered_map<FontKey, std::shared_ptr<Font>, FontKeyHash>();
    return *cache;
}

}  // namespace

std::shared_ptr<Font> Font::Create(std::string_view familyName, double pixelSize, unsigned style) {
    // Written as a negation so that NaN is caught along with zero and negative sizes; infinity
    // needs its own test. All of them become 1, and larger sizes stop at 4096, before the key is
    // built, so equal results share an entry.
    if (!(pixelSize > 0) || !std::isfinite(pixelSize))
        pixelSize = 1;
    pixelSize = std::min(pixelSize, 4096.0);
    FontKey key{std::string(familyName), pixelSize, style};
    {
        std::lock_guard hold(FontCacheLock());
        const auto found = FontCache().find(key);
        if (found != FontCache().end())
            return found->second;
    }
    // Made without the cache lock, so that opening a font does not hold up other threads. Two
    // threads may make the same font at once: emplace keeps the first, and the second caller still
    // gets its own working one.
    std::shared_ptr<Font> made = CreateUncached(familyName, pixelSize, style);
    if (made) {
        std::lock_guard hold(FontCacheLock());
        auto& cache = FontCache();
        if (cache.size() >= kCachedFonts)
            cache.clear();
        cache.emplace(std::move(key), made);
    }
    return made;
}

std::shared_ptr<Font> Font::CreateUncached(std::string_view familyName, double pixelSize,
                                           unsigned style) {
    const std::string family = SubstituteFamily(familyName);
    LinkLeakSuppressions();
    cairo_font_face_t* face = nullptr;
    std::string file, faceFamily = family;
    std::unique_ptr<Fallbacks> fallbacks;
    {
        std::lock_guard lock(FontconfigLock());
        FcPattern* pat = FcPatternCreate();
        FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        FcPatternAddInteger(pat, FC_WEIGHT, (style & Bold) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pat, FC_SLANT, (style & Italic) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        FcPatternAddDouble(pat, FC_PIXEL_SIZE, pixelSize);
        // The two substitutions must come before the match: the first applies the configuration's
        // rules, the second fills in what the request left open. The same completed pattern later
        // serves the fallback sort.
        FcConfigSubstitute(nullptr, pat, FcMatchPattern);
        FcDefaultSubstitute(pat);
        FcResult result;
        FcPattern* match = FcFontMatch(nullptr, pat, &result);
        FcChar8* value = nullptr;
        FcCharSet* own = nullptr;
        if (match && FcPatternGetString(match, FC_FILE, 0, &value) == FcResultMatch) {
            // Copied into strings because value points into match, which is destroyed below.
            file = reinterpret_cast<const char*>(value);
            if (FcPatternGetString(match, FC_FAMILY, 0, &value) == FcResultMatch)
                faceFamily = reinterpret_cast<const char*>(value);
            face = cairo_ft_font_face_create_for_pattern(match);
            if (FcPatternGetCharSet(match, FC_CHARSET, 0, &own) == FcResultMatch) {
                fallbacks = std::make_unique<Fallbacks>();
                // The request changes owner here. Clearing pat below keeps it from being destroyed
                // a second time, while FcCharSetCopy takes a reference that outlives match.
                fallbacks->request = pat;
                fallbacks->own = FcCharSetCopy(own);
                fallbacks->pixelSize = pixelSize;
                pat = nullptr;
            }
        }
        if (pat)
            FcPatternDestroy(pat);
        if (match)
            FcPatternDestroy(match);
        if (!face || cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
            if (face)
                cairo_font_face_destroy(face);
            face = nullptr;
            fallbacks.reset();
            // No configuration: the fixed file of the family.
            file = FixedFontFile(family, style);
            // A file and a face index are enough for cairo to open the font, with no match by
            // fontconfig.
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
    cairo_scaled_font_t* sf = ScaledFace(face, pixelSize);
    // The scaled font keeps the face alive by its own reference.
    cairo_font_face_destroy(face);
    if (!sf)
        return nullptr;
    std::shared_ptr<Font> f(new Font());
    f->m_font = sf;
    f->m_fallbacks = std::move(fallbacks);
    f->m_family = faceFamily;
    f->m_file = file;
    f->m_size = pixelSize;
    f->m_style = style;
    cairo_font_extents_t e;
    cairo_scaled_font_extents(sf, &e);
    f->m_metrics.ascent = e.ascent;
    f->m_metrics.descent = e.descent;
    // cairo's height is the recommended distance between baselines; what it has beyond ascent and
    // descent is the external leading. Ascent 9, descent 3 and height 13 give a line height of 12
    // and a leading of 1, and a smaller height gives 0, not a negative gap.
    f->m_metrics.lineHeight = e.ascent + e.descent;
    f->m_metrics.externalLeading = std::max(0.0, e.height - (e.ascent + e.descent));
    f->m_metrics.maxWidth = e.max_x_advance;
    // Has to come after m_font and m_fallbacks are set, because Advance goes through Glyphs, which
    // uses both.
    f->m_metrics.averageWidth = f->Advance("x");
    return f;
}

Font::~Font() {
    m_fallbacks.reset();
    if (m_font)
        cairo_scaled_font_destroy(m_font);
}

double Font::Advance(std::string_view utf8) const {
    if (utf8.empty())
        return 0;
    std::vector<GlyphRun> runs;
    // Builds all the glyphs just to add up their widths, so the cost grows with the text on each
    // call. The benefit is that fallbacks and shaping count exactly as in drawing.
    return Glyphs(utf8, 0, 0, runs);
}

void Font::AppendOutline(std::string_view utf8, double x, double y, Path& out) const {
    // The one-pixel surface is never drawn on; it only gives cairo a context in which to build the
    // path. With its identity transform, the points come out in the coordinates of x and y.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(s);
    std::vector<GlyphRun> runs;
    Glyphs(utf8, x, y, runs);
    for (const auto& run : runs) {
        cairo_set_scaled_font(cr, run.font);
        cairo_glyph_path(cr, run.glyphs.data(), int(run.glyphs.size()));
    }
    cairo_path_t* path = cairo_copy_path(cr);
    // Each element is a header followed by its points, and length counts the header too, so d[1]
    // is the first point and a curve spans four entries. The outline is added to whatever out
    // already holds.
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
            // The next multiple of 8, always past the current column: a tab after "ab" adds six
            // blanks, and one at column 8 adds eight. Columns count characters, not bytes, which
            // is why continuation bytes are skipped below.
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

// Answers a view into the same memory, valid only as long as the caller's text. Only spaces are
// trimmed.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// Scripts written without blanks between their words: kana, the CJK ideographs and their
// punctuation, the full-width forms. A line may break between two of their characters.
bool WrittenWithoutBlanks(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) ||
           (c >= 0x20000 && c <= 0x3FFFF);
}

// Characters no line starts with: closing brackets and marks, the iteration and prolonged-sound
// marks, small kana; and those no line ends with: opening brackets.
bool StartsNoLine(char32_t c) {
    static constexpr std::u32string_view kClosing =
        U")]},.!?:;%\u3001\u3002\uFF0C\uFF0E\u30FB\uFF1A\uFF1B\uFF1F\uFF01\u309B\u309C"
        U"\u30FD\u30FE\u309D\u309E\u3005\u30FC\uFF09\uFF3D\uFF5D\u300D\u300F\u3011"
        U"\u3015\u3009\u300B\u3019\u3017\u2019\u201D\u301F\uFF61\uFF63\uFF64\uFF65"
        U"\uFF70\u3041\u3043\u3045\u3047\u3049\u3063\u3083\u3085\u3087\u308E\u3095"
        U"\u3096\u30A1\u30A3\u30A5\u30A7\u30A9\u30C3\u30E3\u30E5\u30E7\u30EE\u30F5"
        U"\u30F6";
    return kClosing.find(c) != std::u32string_view::npos || (c >= 0x31F0 && c <= 0x31FF) ||
           (c >= 0xFF67 && c <= 0xFF6F) || AttachesToPrevious(c);
}

bool EndsNoLine(char32_t c) {
    static constexpr std::u32string_view kOpening =
        U"([{\uFF08\uFF3B\uFF5B\u300C\u300E\u3010\u3014\u3008\u300A\u3018\u3016\u2018"
        U"\u201C\u301D\uFF62";
    return kOpening.find(c) != std::u32string_view::npos;
}

// Where a line of the paragraph may end, in order: before a run of blanks, between two
// characters of which one belongs to a script written without blanks (unless the one after
// starts no line or the one before ends none), and at the paragraph's end.
std::vector<size_t> LineEnds(std::string_view para) {
    std::vector<size_t> ends;
    char32_t before = 0;
    for (size_t i = 0, next = 0; i < para.size(); i = next) {
        const char32_t c = DecodeChar(para, i, next);
        if (i > 0 && before != U' ' &&
            (c == U' ' || ((WrittenWithoutBlanks(before) || WrittenWithoutBlanks(c)) &&
                           !StartsNoLine(c) && !EndsNoLine(before))))
            ends.push_back(i);
        before = c;
    }
    ends.push_back(para.size());
    return ends;
}

// Greedy wrap of one paragraph at the places LineEnds allows; a piece wider than the box alone
// breaks between characters.
void WrapParagraph(const Font& font, std::string_view para, double width,
                   std::vector<std::string>& out) {
    if (para.empty()) {
        // An empty paragraph still yields a line, so blank lines in the text keep their height.
        out.emplace_back();
        return;
    }
    const std::vector<size_t> ends = LineEnds(para);
    size_t start = 0;
    auto end = ends.begin();
    // With room for five equal characters, "ab cd ef" has ends 2, 5 and 8: the first line takes
    // "ab cd", the blank is skipped, and "ef" follows. The iterator only moves forward, since
    // start never goes back.
    while (start < para.size()) {
        size_t lastFit = std::string_view::npos;
        while (end != ends.end() && *end <= start)
            ++end;
        for (; end != ends.end(); ++end) {
            // The small tolerance lets text fit a box made from its own measured width despite
            // rounding. Trimming matters at the paragraph's end, where trailing blanks must not
            // push the last word to a new line.
            if (font.Advance(TrimBlanks(para.substr(start, *end - start))) > width + 1e-9)
                break;
            lastFit = *end;
        }
        if (lastFit == std::string_view::npos) {
            // Not even one piece fits: as many characters as fit, at least one.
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

// Returns the text unchanged when it fits; otherwise drops characters from the end until the rest
// and the dots fit. Blanks before the cut go too, so the dots follow a word directly. When not
// even the dots fit, they are returned alone and may stick out of the box.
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

// Works in a fixed order: split at newlines, wrap, cut to the box's height, shorten, then place. A
// width or height that is not positive means no limit in that direction. Without a font, the
// result has no lines and empty bounds at the box's corner.
TextLayout LayoutText(const FontPtr& font, std::string_view utf8, const RectD& box,
                      const TextOptions& o) {
    TextLayout layout;
    layout.font = font;
    layout.bounds = {box.x, box.y, 0, 0};
    if (!font)
        return layout;
    std::string text = o.expandTabs ? ExpandTabs(utf8) : std::string(utf8);
    // CRLF thus counts as a single newline.
    std::erase(text, '\r');
    const bool limitWidth = box.width > 0;
    std::vector<std::string> lines;
    size_t start = 0;
    // Runs once more than there are newlines, so "a\n" gives two lines and empty text gives one.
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
        // At least one line stays, even in a box lower than a line. Height 40 with lines of 15
        // keeps two; the tolerance keeps rounding from losing a line that fits exactly.
        size_t fit = std::max<size_t>(1, size_t(std::floor(box.height / lineHeight + 1e-9)));
        if (fit < lines.size()) {
            lines.resize(fit);
            hidden = true;
        }
    }
    if (o.ellipsis && limitWidth) {
        for (auto& l : lines)
            l = WithEllipsis(*font, l, box.width);
        // Text hidden below is marked on the last visible line even when that line fits by itself.
        if (hidden && !lines.empty()) {
            std::string last = lines.back();
            last += "...";
            lines.back() = WithEllipsis(*font, last, box.width);
        }
    }
    const double total = lineHeight * double(lines.size());
    double y0 = box.y;
    // For a total of 40 in a height of 100, centring adds 30 and far alignment 60. Text taller
    // than the box makes the difference negative and starts above it.
    if (box.height > 0 && o.vertical != Align::Near)
        y0 += (box.height - total) * (o.vertical == Align::Center ? 0.5 : 1.0);
    double minX = 0, maxRight = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        TextLine l;
        // A view into lines[i], so the width must be taken before the string is moved away below.
        // The text keeps its trailing blanks even when they are not measured.
        std::string_view measured =
            o.measureTrailingBlanks ? std::string_view(lines[i]) : TrimBlanks(lines[i]);
        l.width = font->Advance(measured);
        l.text = std::move(lines[i]);
        // Without a width limit, room is minus the line's width, so box.x acts as an anchor:
        // centred text lies around it and far-aligned text ends at it.
        const double room = (limitWidth ? box.width : 0) - l.width;
        l.x = box.x + (o.horizontal == Align::Near     ? 0
                       : o.horizontal == Align::Center ? room / 2
                                                       : room);
        // With y0 10, line height 15 and ascent 12 the baselines are 22 and 37.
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
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // extra step of i consumes the second half; a half without its partner becomes U+FFFD
            // below.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

}  // namespace hx::gfx
