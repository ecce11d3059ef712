// The program's installed data as the build lays it out: every layout names only images that
// are there and only texts that the English dictionary holds, every image is used, and every
// locale translates every English key with characters the installed fonts draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "controlprogram/core/tests/CoreFixture.h"
#include "controlprogram/skin/markup/ProfileControl.h"
#include "controlprogram/skin/markup/ProfileParser.h"
#include "controlprogram/skin/markup/XmlObject.h"
#include "platform/gfx/Text.h"

#include <gdiplus.h>

namespace product_data_test {

namespace fs = std::filesystem;

std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s)
        out.push_back(c < 128 ? char(c) : '?');
    return out;
}

class CTreeListener final : public IProfileParserListener {
public:
    ~CTreeListener() { Drop(); }
    IXmlObject* CreateObject(const WCHAR*) override {
        return CProfileControl::GetInstance()->CreateObject();
    }
    void OnParsed(IXmlObject* r) override {
        Drop();
        root = r;
    }
    void OnError(std::u16string text) override { errors += Narrow(text) + "\n"; }
    void Drop() {
        if (root)
            root->Release();
        root = nullptr;
    }
    IXmlObject* root = nullptr;
    std::string errors;
};

void Walk(IXmlObject* node, const std::function<void(IXmlObject*)>& visit) {
    visit(node);
    for (int i = 0; i < node->GetChildCount(); ++i)
        Walk(node->GetChild(i), visit);
}

class ProductDataTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        fs::copy(HX_CONTROL_PROGRAM_DATA, Host("Program Files/Vistaro"),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    // Parses a file of the program folder (relative, with '/'); the root or null.
    IXmlObject* Parse(CTreeListener& listener, const std::string& relative) {
        IProfileParser* parser = CProfileParser::Create(&listener);
        std::u16string path = u"C:\\Program Files\\Vistaro\\";
        for (char c : relative)
            path.push_back(c == '/' ? u'\\' : char16_t(c));
        parser->Parse(path.c_str());
        parser->Release();
        return listener.root;
    }
    // The keys and texts of a locale's common dictionary.
    std::map<std::u16string, std::u16string> Dictionary(const std::string& locale) {
        std::map<std::u16string, std::u16string> out;
        CTreeListener listener;
        IXmlObject* root = Parse(listener, "lang/" + locale + "/common.xaml");
        EXPECT_NE(root, nullptr) << locale << ": " << listener.errors;
        if (!root)
            return out;
        for (int i = 0; i < root->GetChildCount(); ++i) {
            IXmlObject* e = root->GetChild(i);
            std::u16string name, key;
            if (e->GetName() != u"sys:String" || e->GetAttributeAt(name, key, 0) == 0 ||
                name != u"x:Key")
                continue;
            out[key] = e->GetText();
        }
        return out;
    }
    std::string Program() const { return Host("Program Files/Vistaro"); }
};

const char* const kLocales[] = {"da-DK", "de-DE", "en-US", "es-ES", "fr-FR", "id-ID",
                                "it-IT", "ja-JP", "ko-KR", "nl-NL", "pt-PT", "ru-RU",
                                "sv-SE", "th-TH", "tr-TR", "zh-CN", "zh-TW"};

TEST_F(ProductDataTest, LayoutsNameOnlyImagesAndTextsThatAreThere) {
    const auto english = Dictionary("en-US");
    ASSERT_FALSE(english.empty());
    std::set<std::string> used;
    int layouts = 0;
    std::vector<fs::path> files;
    for (const char* folder : {"/Skin/Vistaro", "/profile"})
        for (const auto& entry : fs::recursive_directory_iterator(Program() + folder))
            if (entry.path().extension() == ".qvl")
                files.push_back(entry.path());
    for (const fs::path& file : files) {
        const auto entry = fs::directory_entry(file);
        ++layouts;
        const std::string relative = fs::relative(entry.path(), Program()).string();
        CTreeListener listener;
        IXmlObject* root = Parse(listener, relative);
        ASSERT_NE(root, nullptr) << relative << ": " << listener.errors;
        Walk(root, [&](IXmlObject* node) {
            for (int i = 0; i < node->GetAttributeCount(); ++i) {
                std::u16string name, value;
                node->GetAttributeAt(name, value, i);
                const std::string v = Narrow(value);
                if (v.rfind("ml_", 0) == 0) {
                    EXPECT_TRUE(english.count(value)) << relative << ": no English text of " << v;
                }
                if (v.size() > 4 && (v.ends_with(".png") || v.ends_with(".ico"))) {
                    std::string image = v;
                    for (char& c : image)
                        if (c == '\\')
                            c = '/';
                    used.insert(image);
                    EXPECT_TRUE(fs::exists(Program() + "/Skin/Vistaro/" + image))
                        << relative << ": " << Narrow(name) << " names a missing " << v;
                }
            }
        });
    }
    EXPECT_GE(layouts, 13);
    // Every image drawn for the skin is used by some layout.
    for (const auto& entry : fs::directory_iterator(Program() + "/Skin/Vistaro/Main")) {
        if (entry.path().extension() != ".png")
            continue;
        const std::string image = "Main/" + entry.path().filename().string();
        EXPECT_TRUE(used.count(image)) << image << " is used by no layout";
    }
    // The tray icon and the speaker test tones are there.
    EXPECT_GT(fs::file_size(Program() + "/Skin/Vistaro/Main/SystemTray.ico"), 0u);
    for (const char* tone : {"L-Front", "R-Front", "L-BackSurround", "R-BackSurround", "Center",
                             "Subwoofer", "L-Surround", "R-Surround"})
        EXPECT_GT(fs::file_size(Program() + "/sound/" + tone + ".wav"), 44u) << tone;
}

// The skin is dark: a combo box without a text colour writes its item in the control's dark
// default, one without its images draws nothing a user could open, and a text box without a
// background cannot be told from the panel it sits on.
TEST_F(ProductDataTest, CombosAndTextBoxesAreDrawnToBeSeenOnTheDarkSkin) {
    const std::map<std::u16string, std::vector<std::u16string>> needs = {
        {u"ComboBox",
         {u"Foreground", u"Image.Background", u"Label.Width", u"Dropbutton.Image.Normal"}},
        {u"TextBox", {u"Foreground", u"Background"}},
    };
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(Program() + "/Skin/Vistaro")) {
        if (entry.path().extension() != ".qvl")
            continue;
        const std::string file = entry.path().filename().string();
        CTreeListener listener;
        IXmlObject* root = Parse(listener, "Skin/Vistaro/" + file);
        ASSERT_NE(root, nullptr) << file << ": " << listener.errors;
        Walk(root, [&](IXmlObject* node) {
            const auto kind = needs.find(node->GetName());
            if (kind == needs.end())
                return;
            ++checked;
            std::u16string name, value;
            node->GetAttribute(u"Name", name);
            for (const std::u16string& attribute : kind->second)
                EXPECT_TRUE(node->GetAttribute(attribute, value) && !value.empty())
                    << file << ": " << Narrow(name) << " has no " << Narrow(attribute);
        });
    }
    EXPECT_GE(checked, 20);
}

// A content panel loads into the main window's content frame at its root: the root must be a
// Canvas named after the panel (its handler is chosen by that name), and the frame itself sits
// at the window's level, in the window's coordinates.
TEST_F(ProductDataTest, ContentPanelsAreCanvasesNamedAfterTheirPanel) {
    int panels = 0;
    for (const auto& entry : fs::directory_iterator(Program() + "/Skin/Vistaro")) {
        const std::string file = entry.path().filename().string();
        if (file.rfind("apo", 0) != 0 || entry.path().extension() != ".qvl")
            continue;
        ++panels;
        const std::string panel = entry.path().stem().string().substr(3);
        CTreeListener listener;
        IXmlObject* root = Parse(listener, "Skin/Vistaro/" + file);
        ASSERT_NE(root, nullptr) << file << ": " << listener.errors;
        EXPECT_EQ(root->GetName(), u"Canvas") << file;
        std::u16string name;
        root->GetAttribute(u"Name", name);
        EXPECT_EQ(Narrow(name), panel) << file;
    }
    EXPECT_GE(panels, 7);
    CTreeListener listener;
    IXmlObject* window = Parse(listener, "Skin/Vistaro/MainWindow.qvl");
    ASSERT_NE(window, nullptr) << listener.errors;
    int frames = 0;
    for (int i = 0; i < window->GetChildCount(); ++i) {
        std::u16string name;
        window->GetChild(i)->GetAttribute(u"Name", name);
        frames += window->GetChild(i)->GetName() == u"Embed" && name == u"FrameContent";
    }
    EXPECT_EQ(frames, 1) << "the content frame is not a child of the window itself";
}

// The tray menu's item names are the commands its handler runs: an item of another name would
// do nothing when chosen. The window and the exit are always there.
TEST_F(ProductDataTest, TheTrayMenuNamesOnlyCommandsOfTheTrayHandler) {
    const std::set<std::u16string> commands{
        u"OpenMainWnd",          u"VolumeControl", u"WindowMediaPlayer", u"SoundRecorder",
        u"MultimediaProperties", u"ASIO",          u"Settings",          u"AppClose"};
    CTreeListener listener;
    IXmlObject* menu = Parse(listener, "Skin/Vistaro/SystemTrayRClick.qvl");
    ASSERT_NE(menu, nullptr) << listener.errors;
    std::set<std::u16string> items;
    Walk(menu, [&](IXmlObject* node) {
        if (node->GetName() != u"SkinMenuItem")
            return;
        std::u16string name;
        node->GetAttribute(u"Name", name);
        EXPECT_TRUE(commands.count(name)) << Narrow(name) << " is no command of the tray";
        items.insert(name);
    });
    EXPECT_TRUE(items.count(u"OpenMainWnd"));
    EXPECT_TRUE(items.count(u"AppClose"));
}

TEST_F(ProductDataTest, EveryLocaleTranslatesEveryEnglishKey) {
    const auto english = Dictionary("en-US");
    ASSERT_FALSE(english.empty());
    for (const char* locale : kLocales) {
        const auto texts = Dictionary(locale);
        std::u16string wide(locale, locale + std::char_traits<char>::length(locale));
        ASSERT_TRUE(texts.count(u"LanguageName")) << locale;
        EXPECT_EQ(texts.at(u"LanguageName"), wide);
        EXPECT_FALSE(texts.count(u"LanguageDescription") == 0) << locale;
        for (const auto& [key, text] : english) {
            auto it = texts.find(key);
            ASSERT_NE(it, texts.end()) << locale << " lacks " << Narrow(key);
            EXPECT_FALSE(it->second.empty()) << locale << ": " << Narrow(key) << " is empty";
        }
        // The locale codes are display names in every dictionary.
        for (const char* other : kLocales)
            EXPECT_TRUE(texts.count(std::u16string(other, other + 5))) << locale << ": " << other;
    }
}

// Every text of every language draws with a glyph for each of its characters (the interface
// font, else the installed font that has the character), none as the missing-glyph box: the
// Chinese, Japanese, Korean and Thai texts need their fonts installed.
TEST_F(ProductDataTest, EveryTextHasAGlyphForEachCharacter) {
    const auto regular = hx::gfx::Font::Create("Tahoma", 12, hx::gfx::Font::Regular);
    const auto bold = hx::gfx::Font::Create("Tahoma", 12, hx::gfx::Font::Bold);
    ASSERT_TRUE(regular && bold);
    std::vector<hx::gfx::GlyphRun> runs;
    for (const char* locale : kLocales) {
        int missing = 0;
        for (const auto& [key, text] : Dictionary(locale)) {
            std::u16string drawn;
            for (char16_t c : text)
                if (c >= 0x20)  // line breaks are no glyphs
                    drawn += c;
            const std::string utf8 = hx::gfx::Utf8FromUtf16(drawn);
            for (const auto& font : {regular, bold}) {
                font->Glyphs(utf8, 0, 0, runs);
                for (const auto& run : runs)
                    for (const auto& glyph : run.glyphs)
                        if (glyph.index == 0 && ++missing <= 5)
                            ADD_FAILURE() << locale << ": " << Narrow(key) << " has a character no "
                                          << "installed font draws";
            }
        }
        EXPECT_EQ(missing, 0) << locale;
    }
}

// Measures texts as the skin draws them, on one device context; a text is measured once per
// font and width, since the endpoints' panels repeat the same controls.
class CTextMeasure {
public:
    CTextMeasure() : dc_(CreateCompatibleDC(nullptr)), graphics_(dc_) {}
    ~CTextMeasure() { DeleteDC(dc_); }
    // Whether a text stands whole in a box at a font: a single-line text neither wraps nor runs
    // past the box, a wrapping text's lines end inside it. `need` is the size the text takes.
    bool Fits(const std::u16string& text, const std::u16string& family, double points, bool bold,
              bool wrap, int width, int height, Gdiplus::SizeF* need) {
        const Measured& m = Measure(text, family, points, bold, wrap ? width : -1);
        *need = m.size;
        return m.inked <= float(height) + 0.5f && (wrap || m.size.Width <= float(width));
    }

private:
    struct Measured {
        Gdiplus::SizeF size;
        float inked;  // the height without the leading below the last line
    };
    Gdiplus::Font& FontOf(const std::u16string& family, double points, bool bold) {
        auto& font = fonts_[{family, points, bold}];
        if (!font)
            font = std::make_unique<Gdiplus::Font>(family.c_str(), float(points),
                                                   bold ? Gdiplus::FontStyleBold : 0,
                                                   Gdiplus::UnitPoint);
        return *font;
    }
    const Measured& Measure(const std::u16string& text, const std::u16string& family, double points,
                            bool bold, int wrapWidth) {
        const auto key = std::make_tuple(text, family, points, bold, wrapWidth);
        if (auto it = measured_.find(key); it != measured_.end())
            return it->second;
        Gdiplus::Font& font = FontOf(family, points, bold);
        Gdiplus::RectF box, line;
        if (wrapWidth >= 0)
            graphics_.MeasureString(text.c_str(), -1, &font,
                                    Gdiplus::RectF(0, 0, float(wrapWidth), 1e6f), &box);
        else
            graphics_.MeasureString(text.c_str(), -1, &font, Gdiplus::PointF(0, 0), &box);
        // The line box holds the font's leading below its glyphs: a box needs the em of each
        // line, not the leading of the last.
        graphics_.MeasureString(u"X", -1, &font, Gdiplus::PointF(0, 0), &line);
        const float em = float(points) * 96.0f / 72.0f;
        const float inked = box.Height - std::max(0.0f, line.Height - em);
        return measured_[key] = Measured{Gdiplus::SizeF(box.Width, box.Height), inked};
    }
    HDC dc_;
    Gdiplus::Graphics graphics_;
    std::map<std::tuple<std::u16string, double, bool>, std::unique_ptr<Gdiplus::Font>> fonts_;
    std::map<std::tuple<std::u16string, std::u16string, double, bool, int>, Measured> measured_;
};

class TextFitTest : public ProductDataTest {
protected:
    void SetUp() override {
        ProductDataTest::SetUp();
        Gdiplus::GdiplusStartupInput in;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&token_, &in, nullptr), Gdiplus::Ok);
        measure_ = std::make_unique<CTextMeasure>();
    }
    void TearDown() override {
        measure_.reset();
        Gdiplus::GdiplusShutdown(token_);
        ProductDataTest::TearDown();
    }
    // What does not fit in the layouts of a folder of the program, one line each.
    std::vector<std::string> Misfits(const std::vector<const char*>& locales,
                                     const std::string& folder = "Skin/Vistaro");
    int CountMisfits(const std::vector<const char*>& locales) {
        const auto misfits = Misfits(locales);
        for (const std::string& misfit : misfits)
            ADD_FAILURE() << misfit;
        return int(misfits.size());
    }
    ULONG_PTR token_ = 0;
    std::unique_ptr<CTextMeasure> measure_;
};

// The check itself on a fixture: a long word in a narrow single-line box, a long line that
// wraps into a box of one line, and what does fit.
TEST_F(TextFitTest, TheCheckFailsATextThatDoesNotFitItsBox) {
    const struct {
        const char16_t* text;
        bool wrap;
        int width, height;
        bool fits;
    } cases[] = {
        {u"Anticlockwise", false, 40, 16, false},
        {u"Anticlockwise", false, 120, 16, true},
        {u"Anticlockwise", false, 120, 6, false},
        {u"Copy channels to every speaker", true, 60, 16, false},
        {u"Copy channels to every speaker", true, 60, 80, true},
    };
    for (const auto& c : cases) {
        Gdiplus::SizeF need;
        EXPECT_EQ(measure_->Fits(c.text, u"Tahoma", 9, false, c.wrap, c.width, c.height, &need),
                  c.fits)
            << Narrow(c.text) << " in " << c.width << "x" << c.height;
    }
}

// The attributes of a layout element by name.
std::map<std::u16string, std::u16string> AttributesOf(IXmlObject* node) {
    std::map<std::u16string, std::u16string> a;
    for (int i = 0; i < node->GetAttributeCount(); ++i) {
        std::u16string name, value;
        node->GetAttributeAt(name, value, i);
        a[name] = value;
    }
    return a;
}

int Number(const std::u16string& s) {
    return s.empty() ? 0 : std::stoi(Narrow(s));
}

// A control of a layout as the check sees it.
struct CLaidOut {
    std::u16string kind, name, text;  // the text's key or its own text
    std::map<std::u16string, std::u16string> a;
    bool hasText = false;  // a text attribute, empty for one filled in while the program runs
    int left = 0, top = 0, width = 0, height = 0;
    bool sized = false;
    // Drawn where the check places it, in the language being checked.
    float inkLeft = 0, inkTop = 0, inkRight = 0, inkBottom = 0;
};

// Every text of every layout of the product skin in the given languages, checked against its
// control at its font: text blocks, and the buttons, radio buttons and check boxes, whose label
// is one line 2 px inside either edge. A text's control lies inside the canvas that holds it,
// which clips it, and a text block's drawn text runs into no control beside it. The number that
// do not fit, each reported.
std::vector<std::string> TextFitTest::Misfits(const std::vector<const char*>& locales,
                                              const std::string& folder) {
    std::vector<std::string> misfits;
    std::vector<std::unique_ptr<CTreeListener>> listeners;
    // Each layout's canvases, each with its controls in order.
    struct Canvas {
        std::string layout;
        CLaidOut self;
        std::vector<CLaidOut> controls;
    };
    std::vector<Canvas> canvases;
    auto laidOut = [](IXmlObject* node) {
        CLaidOut c;
        c.kind = node->GetName();
        c.a = AttributesOf(node);
        c.name = c.a[u"Name"];
        c.hasText = c.a.count(u"Text") != 0;
        c.text = c.a[u"Text"];
        c.sized = !c.a[u"Width"].empty() && !c.a[u"Height"].empty();
        c.left = Number(c.a[u"Left"]);
        c.top = Number(c.a[u"Top"]);
        c.width = Number(c.a[u"Width"]);
        c.height = Number(c.a[u"Height"]);
        return c;
    };
    for (const auto& entry : fs::directory_iterator(Program() + "/" + folder)) {
        if (entry.path().extension() != ".qvl")
            continue;
        listeners.push_back(std::make_unique<CTreeListener>());
        const std::string relative = fs::relative(entry.path(), Program()).string();
        IXmlObject* root = Parse(*listeners.back(), relative);
        EXPECT_NE(root, nullptr) << relative;
        if (!root)
            continue;
        Walk(root, [&](IXmlObject* node) {
            if (node->GetChildCount() == 0)
                return;
            Canvas canvas{relative, laidOut(node), {}};
            for (int i = 0; i < node->GetChildCount(); ++i)
                canvas.controls.push_back(laidOut(node->GetChild(i)));
            canvases.push_back(std::move(canvas));
        });
    }
    auto holdsText = [](const CLaidOut& c) {
        return (c.kind == u"TextBlock" || c.kind == u"Button" || c.kind == u"RadioButton" ||
                c.kind == u"CheckBox") &&
               !c.text.empty() && c.sized;
    };
    int checked = 0;
    // A list box's label and drop button lie inside it.
    for (const Canvas& canvas : canvases)
        for (const CLaidOut& c : canvas.controls) {
            if (c.kind != u"ComboBox" || !c.sized)
                continue;
            for (const char16_t* part : {u"Label", u"Dropbutton"}) {
                auto at = [&](const char16_t* field) {
                    auto it = c.a.find(std::u16string(part) + u"." + field);
                    return it == c.a.end() ? 0 : Number(it->second);
                };
                if (at(u"Left") < 0 || at(u"Top") < 0 || at(u"Left") + at(u"Width") > c.width ||
                    at(u"Top") + at(u"Height") > c.height) {
                    std::ostringstream out;
                    out << canvas.layout << " " << Narrow(c.name) << "'s " << Narrow(part)
                        << " runs past it (" << c.width << "x" << c.height << ")";
                    misfits.push_back(out.str());
                }
            }
        }
    for (const Canvas& canvas : canvases) {
        if (canvas.self.kind != u"Canvas" || !canvas.self.sized)
            continue;
        for (const CLaidOut& c : canvas.controls)
            if (holdsText(c) && (c.left < 0 || c.top < 0 || c.left + c.width > canvas.self.width ||
                                 c.top + c.height > canvas.self.height)) {
                std::ostringstream out;
                out << canvas.layout << " " << Narrow(c.name) << " runs past "
                    << Narrow(canvas.self.name) << " (" << canvas.self.width << "x"
                    << canvas.self.height << ")";
                misfits.push_back(out.str());
            }
    }
    for (const char* locale : locales) {
        const auto texts = Dictionary(locale);
        for (Canvas& canvas : canvases) {
            for (CLaidOut& c : canvas.controls) {
                c.inkLeft = float(c.left);
                c.inkTop = float(c.top);
                c.inkRight = float(c.left + c.width);
                c.inkBottom = float(c.top + c.height);
                if (!holdsText(c))
                    continue;
                const bool label = c.kind != u"TextBlock";
                std::u16string text = c.text;
                if (auto it = texts.find(text); it != texts.end())
                    text = it->second;
                const int width = c.width - (label ? 4 : 0);
                const double points =
                    c.a[u"FontSize"].empty() ? 10 : std::stod(Narrow(c.a[u"FontSize"]));
                const std::u16string family =
                    c.a[u"FontFamily"].empty() ? std::u16string(u"Tahoma") : c.a[u"FontFamily"];
                const bool wrap = !label && c.a[u"TextWrapping"] == u"Wrap";
                Gdiplus::SizeF need;
                ++checked;
                if (!measure_->Fits(text, family, points, c.a[u"FontWeight"] == u"Bold", wrap,
                                    width, c.height, &need)) {
                    std::ostringstream out;
                    out << locale << " " << canvas.layout << " " << Narrow(c.name) << ": \""
                        << hx::gfx::Utf8FromUtf16(text) << "\" needs " << need.Width << "x"
                        << need.Height << " in " << width << "x" << c.height;
                    misfits.push_back(out.str());
                }
                // The drawn text's box, aligned in the control's text box (centred unless
                // told): its glyphs, without the sixth of an em of room the layout keeps on
                // either side.
                const float pad = float(points) * 96.0f / 72.0f / 6.0f;
                const float w = std::min(need.Width, float(width)) - 2 * pad;
                const float h = std::min(need.Height, float(c.height));
                const auto& ha = c.a[u"Text.HorizontalAlignment"];
                const auto& va = c.a[u"Text.VerticalAlignment"];
                c.inkLeft = float(c.left + (label ? 2 : 0)) + (ha == u"Left"    ? pad
                                                               : ha == u"Right" ? width - w - pad
                                                                                : (width - w) / 2);
                c.inkTop = float(c.top) + (va == u"Top"      ? 0
                                           : va == u"Bottom" ? c.height - h
                                                             : (c.height - h) / 2);
                c.inkRight = c.inkLeft + w;
                c.inkBottom = c.inkTop + h;
            }
            // A text block's drawn text runs into no control beside it: the boxes of the
            // inputs, buttons and icons there, the drawn texts of the other text blocks.
            // Backgrounds and frames lie under texts; controls at the same place, and the same
            // text on the same line, are alternatives shown one at a time; a text filled in
            // while the program runs is not known here.
            for (const CLaidOut& c : canvas.controls) {
                if (c.kind != u"TextBlock" || !holdsText(c))
                    continue;
                for (const CLaidOut& o : canvas.controls) {
                    if (&o == &c || !o.sized || (o.hasText && o.text.empty()) ||
                        (o.left == c.left && o.top == c.top) ||
                        (o.text == c.text && o.top == c.top) || o.kind == u"Canvas" ||
                        o.kind == u"Shape" || o.kind == u"Embed" ||
                        (o.kind == u"Image" && o.width * o.height > 48 * 48))
                        continue;
                    if (c.inkLeft < o.inkRight - 0.5f && o.inkLeft < c.inkRight - 0.5f &&
                        c.inkTop < o.inkBottom - 0.5f && o.inkTop < c.inkBottom - 0.5f) {
                        std::ostringstream out;
                        out << locale << " " << canvas.layout << " " << Narrow(c.name)
                            << " runs into " << Narrow(o.name);
                        misfits.push_back(out.str());
                    }
                }
            }
        }
    }
    EXPECT_GT(checked, 0);
    return misfits;
}

// The check of layouts on a fixture: a button too narrow for its label, a text whose control
// runs past its canvas, a text that runs into the slider beside it, a list box whose drop
// button lies outside it; and a row that fits.
TEST_F(TextFitTest, TheCheckFindsWhatDoesNotFitInALayout) {
    const fs::path folder = fs::path(Program()) / "Skin" / "Fixture";
    fs::create_directories(folder);
    std::ofstream(folder / "Panel.qvl")
        << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<Canvas Name=\"Panel\" Left=\"0\" Top=\"0\" Width=\"200\" Height=\"80\">\n"
           "  <TextBlock Name=\"Fits\" Left=\"0\" Top=\"0\" Width=\"100\" Height=\"16\""
           " Text=\"Anticlockwise\" FontSize=\"9\" Text.HorizontalAlignment=\"Left\"/>\n"
           "  <Slider Name=\"Beside\" Left=\"100\" Top=\"0\" Width=\"90\" Height=\"14\"/>\n"
           "  <Button Name=\"Narrow\" Left=\"0\" Top=\"20\" Width=\"40\" Height=\"20\""
           " Text=\"Anticlockwise\" FontSize=\"9\"/>\n"
           "  <TextBlock Name=\"PastTheEdge\" Left=\"150\" Top=\"20\" Width=\"80\" Height=\"16\""
           " Text=\"Reset\" FontSize=\"9\"/>\n"
           "  <TextBlock Name=\"IntoTheSlider\" Left=\"0\" Top=\"44\" Width=\"120\" Height=\"16\""
           " Text=\"Anticlockwise\" FontSize=\"9\" Text.HorizontalAlignment=\"Left\"/>\n"
           "  <Slider Name=\"Slider\" Left=\"50\" Top=\"44\" Width=\"140\" Height=\"14\"/>\n"
           "  <ComboBox Name=\"List\" Left=\"0\" Top=\"62\" Width=\"80\" Height=\"18\""
           " Label.Left=\"4\" Label.Width=\"50\" Label.Height=\"16\" Dropbutton.Left=\"82\""
           " Dropbutton.Width=\"16\" Dropbutton.Height=\"16\"/>\n"
           "</Canvas>\n";
    const auto misfits = Misfits({"en-US"}, "Skin/Fixture");
    std::string all;
    for (const std::string& misfit : misfits)
        all += misfit + "\n";
    EXPECT_EQ(misfits.size(), 4u) << all;
    EXPECT_NE(all.find("Narrow: \"Anticlockwise\" needs"), std::string::npos) << all;
    EXPECT_NE(all.find("PastTheEdge runs past Panel"), std::string::npos) << all;
    EXPECT_NE(all.find("IntoTheSlider runs into Slider"), std::string::npos) << all;
    EXPECT_NE(all.find("List's Dropbutton runs past it"), std::string::npos) << all;
}

// English, the language every other starts from, fits everywhere.
TEST_F(TextFitTest, EveryEnglishTextFitsItsControl) {
    EXPECT_EQ(CountMisfits({"en-US"}), 0);
}

// Every language fits everywhere too.
TEST_F(TextFitTest, EveryTextFitsItsControlInEveryLanguage) {
    EXPECT_EQ(CountMisfits(std::vector<const char*>(std::begin(kLocales), std::end(kLocales))), 0);
}

// The shipped profiles and the factory default: endpoints of effects of named values, and the
// factory default gives every render kind its default-device switch.
TEST_F(ProductDataTest, ShippedProfilesAreWholeProfiles) {
    std::vector<std::string> files = {"FactoryDefault.xml"};
    for (const auto& entry : fs::directory_iterator(Program() + "/profile/default"))
        if (entry.path().extension() == ".profile")
            files.push_back("profile/default/" + entry.path().filename().string());
    EXPECT_GE(files.size(), 4u);
    for (const std::string& file : files) {
        CTreeListener listener;
        IXmlObject* root = Parse(listener, file);
        ASSERT_NE(root, nullptr) << file << ": " << listener.errors;
        EXPECT_EQ(root->GetName(), u"Profile") << file;
        int properties = 0, defaults = 0, renders = 0;
        for (int e = 0; e < root->GetChildCount(); ++e) {
            IXmlObject* endpoint = root->GetChild(e);
            ASSERT_EQ(endpoint->GetName(), u"Endpoint") << file;
            std::u16string flow;
            endpoint->GetAttribute(u"DataFlow", flow);
            renders += flow == u"Out";
            for (int a = 0; a < endpoint->GetChildCount(); ++a) {
                IXmlObject* effect = endpoint->GetChild(a);
                ASSERT_EQ(effect->GetName(), u"ApoEffect") << file;
                for (int p = 0; p < effect->GetChildCount(); ++p) {
                    IXmlObject* property = effect->GetChild(p);
                    std::u16string name, value;
                    EXPECT_EQ(property->GetName(), u"Property") << file;
                    EXPECT_NE(property->GetAttribute(u"Name", name), 0) << file;
                    EXPECT_NE(property->GetAttribute(u"Value", value), 0) << file;
                    EXPECT_FALSE(value.empty()) << file << ": " << Narrow(name);
                    ++properties;
                    defaults += name == u"DefaultDeviceControl";
                }
            }
        }
        EXPECT_GT(properties, 0) << file;
        if (file == "FactoryDefault.xml")
            EXPECT_EQ(defaults, renders);
        else
            EXPECT_EQ(defaults, 0) << file;
    }
}

// The dialogs carry every control their handlers look up (a missing one is skipped silently, so
// only a check of the layout finds it), each dialog's window names the handler that serves it,
// and the information dialog's badges lie in its logo canvas.
TEST_F(ProductDataTest, DialogsCarryTheControlsTheirHandlersUse) {
    struct Dialog {
        const char* file;
        const char* handler;  // the window's name, which chooses its handler
        std::vector<std::string> controls;
    };
    std::vector<std::string> info = {"AudioCodec", "DriverVer",  "FirmwareVer", "DirectXVer",
                                     "CPLVer",     "LogoCanvas", "BtnUrl",      "BtnExit",
                                     "BtnClose",   "BtnDetail",  "BtnLegal"};
    // The badges, in the order of the dialog's logo table.
    const std::vector<std::string> logos = {"LogoHearth",
                                            "LogoHearthEM",
                                            "LogoHearthEQ",
                                            "LogoHearthFBII",
                                            "LogoHearthSVN",
                                            "LogoHearthVSS",
                                            "LogoChorale",
                                            "LogoPitchShifting",
                                            "LogoVocalFading",
                                            "LogoSingingEcho",
                                            "LogoSonic",
                                            "LogoAudioBrilliant",
                                            "LogoDynamicBass",
                                            "LogoSmartVolume",
                                            "LogoVoiceClarity",
                                            "LogoQuellar",
                                            "LogoQuellarNR",
                                            "LogoQuellarAEC",
                                            "LogoQuellarBF",
                                            "LogoQuellarENC",
                                            "LogoSurround",
                                            "LogoSurroundHeadphone",
                                            "LogoSurroundSpeaker",
                                            "LogoSurroundMax",
                                            "Logo3DEX",
                                            "LogoPro",
                                            "LogoMagicVoice"};
    info.insert(info.end(), logos.begin(), logos.end());
    const Dialog dialogs[] = {
        {"DialogInfo.qvl", "DialogInfo", info},
        {"DialogInfo_DetailWindow.qvl",
         "DialogInfo_DetailWindow",
         {"item", "itemVer", "itemDate", "PanelDetailList", "ArrowUp", "ArrowDown",
          "DetailWindowExit", "DetailWindowClose"}},
        {"DialogInfo_Legal.qvl",
         "DialogInfo_DetailWindow",
         {"DetailWindowExit", "DetailWindowClose"}},
        {"Dialog_AppSetting.qvl",
         "Dialog_AppSetting",
         {"MultiLanguage", "UITransparent", "SystemTray", "DisableWelcomeMsg", "AudioDevice",
          "Skin", "Apply", "OK", "Cancel", "BtnWinClose"}},
    };
    for (const Dialog& d : dialogs) {
        CTreeListener listener;
        IXmlObject* root = Parse(listener, std::string("Skin/Vistaro/") + d.file);
        ASSERT_NE(root, nullptr) << d.file << ": " << listener.errors;
        std::u16string handler;
        root->GetAttribute(u"Name", handler);
        EXPECT_EQ(root->GetName(), u"Window") << d.file;
        EXPECT_EQ(Narrow(handler), d.handler) << d.file;
        std::map<std::string, IXmlObject*> named;
        std::map<std::string, std::string> parents;
        std::function<void(IXmlObject*, const std::string&)> collect = [&](IXmlObject* node,
                                                                           const std::string& in) {
            std::u16string name;
            node->GetAttribute(u"Name", name);
            if (!name.empty()) {
                EXPECT_FALSE(named.count(Narrow(name))) << d.file << ": two " << Narrow(name);
                named[Narrow(name)] = node;
                parents[Narrow(name)] = in;
            }
            for (int i = 0; i < node->GetChildCount(); ++i)
                collect(node->GetChild(i), name.empty() ? in : Narrow(name));
        };
        collect(root, "");
        for (const std::string& control : d.controls)
            EXPECT_TRUE(named.count(control)) << d.file << " lacks " << control;
        if (handler == u"DialogInfo") {
            for (const std::string& logo : logos) {
                EXPECT_EQ(parents[logo], "LogoCanvas") << logo;
                std::u16string visibility;
                if (named.count(logo))
                    named[logo]->GetAttribute(u"Visibility", visibility);
                EXPECT_EQ(visibility, u"Hidden") << logo << " shows before the device is known";
            }
            std::u16string address;
            if (named.count("BtnUrl"))
                named["BtnUrl"]->GetAttribute(u"Tag", address);
            EXPECT_EQ(Narrow(address).rfind("file:///C:/", 0), 0u) << "a local address";
        }
        if (d.file == std::string("DialogInfo_DetailWindow.qvl")) {
            for (const char* row : {"item", "itemVer", "itemDate"})
                EXPECT_EQ(parents[row], "PanelDetailList") << row;
        }
    }
}

// "Information.info" beside the program lists the modules in whole rows: each module line holds
// its name, version and date in that order.
TEST_F(ProductDataTest, InformationFileListsTheModulesInWholeRows) {
    FILE* f = std::fopen((Program() + "/Information.info").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char line[256];
    int modules = 0;
    while (std::fgets(line, sizeof line, f)) {
        const std::string text = line;
        ASSERT_LT(text.size(), 255u) << "a line the program reads only in part";
        const size_t name = text.find("<Module Name=\"");
        if (name == std::string::npos)
            continue;
        const size_t version = text.find("Version=\"", text.find('"', name + 14) + 1);
        const size_t date = text.find("ModifiedDate=\"", version);
        EXPECT_NE(version, std::string::npos) << text;
        EXPECT_NE(date, std::string::npos) << text;
        ++modules;
    }
    std::fclose(f);
    EXPECT_GE(modules, 6);
}

}  // namespace product_data_test
