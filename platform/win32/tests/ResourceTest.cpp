// The resources of a module: the fixture script compiled by rc-lite into the host image's table
// and a table of the test module, read back through the resource calls; malformed tables.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <hxgdi.h>
#include <windows.h>

#include "Win32Fixture.h"
#include "platform/win32/user32/DialogTemplate.h"
#include "platform/win32/kernel32/ResourceFormat.h"
#include "platform/win32/kernel32/ResourceTable.h"
#include "resources/TestResource.h"

namespace {

using hx::test::Narrow;

class Win32ResourceTest : public Win32Test {};

// Reads in binary mode so that line ends stay as they are, from the directory in HX_SOURCE_DIR or
// else the current one. A file that cannot be opened gives an empty string, which differs from the
// "<missing>" of an absent resource, so two failures do not compare equal.
std::string SourceFile(const std::string& relative) {
    const char* dir = std::getenv("HX_SOURCE_DIR");
    std::ifstream in(std::string(dir ? dir : ".") + "/platform/win32/tests/" + relative,
                     std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Goes through find, load and lock, then copies by the resource's size, so zero bytes inside the
// data are kept. The locked pointer needs no release.
std::string ResourceBytes(HMODULE m, LPCWSTR name, LPCWSTR type) {
    HRSRC r = FindResourceW(m, name, type);
    if (!r)
        return "<missing>";
    HGLOBAL g = LoadResource(m, r);
    const void* p = LockResource(g);
    return std::string(static_cast<const char*>(p), SizeofResource(m, r));
}

std::u16string String(HINSTANCE m, UINT id) {
    WCHAR buffer[64];
    const int n = LoadStringW(m, id, buffer, 64);
    return n > 0 ? std::u16string(buffer, size_t(n)) : u"<none>";
}

// The colour of a picture's centre and its size, drawn through an icon handle.
struct Drawn {
    uint32_t centre, corner;
};
// Draws the icon over the whole of a new surface. The DC is deleted and the surface flushed before
// the pixels are read; the corner sample is one pixel in from the edge.
Drawn DrawAt(HICON icon, int size) {
    auto s = hx::gfx::Surface::Create(size, size);
    HDC dc = HxCreateSurfaceDC(s);
    EXPECT_TRUE(DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL));
    DeleteDC(dc);
    s->Flush();
    return Drawn{s->Pixel(size / 2, size / 2), s->Pixel(1, 1)};
}

TEST_F(Win32ResourceTest, CustomAndRawResourcesReadBackByTypeAndName) {
    HMODULE self = GetModuleHandleW(nullptr);
    // A REGISTRY script holds the file's bytes; the type's name ignores case.
    EXPECT_EQ(ResourceBytes(self, MAKEINTRESOURCEW(IDR_TEST_REGISTRY), u"REGISTRY"),
              SourceFile("resources/Test.rgs"));
    EXPECT_EQ(ResourceBytes(self, MAKEINTRESOURCEW(IDR_TEST_REGISTRY), u"registry"),
              SourceFile("resources/Test.rgs"));
    // Raw data: words, an L-suffixed double word and a text's bytes, by name and by "#10".
    const std::string raw(
        "\x34\x12\xBC\x9A\x78\x56"
        "ab",
        8);
    // The eight bytes are little-endian: the word 0x1234, the double word 0x56789ABC, then "ab".
    // The literal is split before "ab" because a hex escape takes in every hex digit that follows
    // it.
    EXPECT_EQ(ResourceBytes(self, u"SkinData", RT_RCDATA), raw);
    EXPECT_EQ(ResourceBytes(self, u"SKINDATA", u"#10"), raw);

    // The error tells which step failed: here the type exists and the name does not, while in the
    // next lookup the type itself is missing.
    EXPECT_EQ(FindResourceW(self, MAKEINTRESOURCEW(999), u"REGISTRY"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(FindResourceW(self, MAKEINTRESOURCEW(1), u"NOSUCHTYPE"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND));
    // A handle of another resource table is refused.
    HRSRC r = FindResourceW(self, u"SKINDATA", RT_RCDATA);
    int local = 0;
    // The address of a local variable stands for a handle that no table gave out. It must be
    // refused, and the real handle must still work afterwards.
    EXPECT_EQ(LoadResource(self, reinterpret_cast<HRSRC>(&local)), nullptr);
    EXPECT_EQ(SizeofResource(self, nullptr), 0u);
    EXPECT_NE(LoadResource(self, r), nullptr);
}

TEST_F(Win32ResourceTest, StringsByIdAcrossBlocksAndLanguages) {
    HINSTANCE self = GetModuleHandleW(nullptr);
    // Strings are stored in blocks of 16: string id is entry id % 16 of block id / 16 + 1, so 15
    // ends block 1 and 16 begins block 2. Id 2 falls in a block that exists but has no text there.
    // The last case shows that an id above 16 bits is not cut down to its low word.
    const struct {
        UINT id;
        std::u16string text;
    } cases[] = {
        {IDS_HELLO, u"Hello, \"world\"\n"},
        {IDS_LAST_OF_BLOCK, u"Last"},
        {IDS_NEXT_BLOCK, u"Next block \u263A"},
        {IDS_GERMAN_ONLY, u"Nur deutsch"},  // only in German: that one serves
        {2, u"<none>"},
        {0x10000 + IDS_HELLO, u"<none>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(String(self, c.id), c.text) << c.id;

    // Cut to the buffer, and the read-only pointer form.
    WCHAR four[4];
    EXPECT_EQ(LoadStringW(self, IDS_HELLO, four, 4), 3);
    EXPECT_EQ(std::u16string(four), u"Hel");
    LPCWSTR direct = nullptr;
    // With size 0 the buffer argument receives a pointer into the resource itself. That text has
    // no terminator, so it is read by the returned length, 4.
    EXPECT_EQ(LoadStringW(self, IDS_LAST_OF_BLOCK, reinterpret_cast<LPWSTR>(&direct), 0), 4);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(std::u16string_view(direct, 4), u"Last");

    // The user's language picks the German table; a language asked for by name is that one.
    HxSetSystemLocale(0x0407);
    EXPECT_EQ(String(self, IDS_HELLO), u"Hallo");
    // The language is chosen for the block as a whole, so a string missing from the German block
    // is not looked up in another language.
    EXPECT_EQ(String(self, IDS_LAST_OF_BLOCK), u"<none>");  // the German block has no 15
    HxResetSystemIdentity();
    // The name is the block number, so 1 covers strings 0 to 15. 0x0407 is German; 0x040C, French,
    // has no table and must fail without falling back.
    EXPECT_NE(FindResourceExW(self, RT_STRING, MAKEINTRESOURCEW(1), 0x0407), nullptr);
    EXPECT_EQ(FindResourceExW(self, RT_STRING, MAKEINTRESOURCEW(1), 0x040C), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_LANG_NOT_FOUND));
}

TEST_F(Win32ResourceTest, IconsAndCursorsFromTheModulesGroups) {
    HINSTANCE self = GetModuleHandleW(nullptr);
    // The icon's 32 x 32 entry is blue with a transparent hole, its 16 x 16 one red.
    HICON big = LoadIconW(self, MAKEINTRESOURCEW(IDI_TEST));
    ASSERT_NE(big, nullptr);
    Drawn d = DrawAt(big, 32);
    // Pixels are alpha, red, green, blue from the top byte down, so this is opaque blue. The
    // centre is 0 because nothing was drawn through the hole.
    EXPECT_EQ(d.corner, 0xFF0000FFu);
    EXPECT_EQ(d.centre, 0u);
    HANDLE small = LoadImageW(self, MAKEINTRESOURCEW(IDI_TEST), IMAGE_ICON, 16, 16, 0);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(DrawAt(static_cast<HICON>(small), 16).centre, 0xFFFF0000u);
    // Width and height 0 with LR_DEFAULTSIZE ask for the system's icon size, which must pick the
    // blue 32 x 32 entry.
    HANDLE sized = LoadImageW(self, MAKEINTRESOURCEW(IDI_TEST), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE);
    ASSERT_NE(sized, nullptr);
    EXPECT_EQ(DrawAt(static_cast<HICON>(sized), 32).corner, 0xFF0000FFu);
    // Program resource 301 is a cursor (green).
    HCURSOR cursor = LoadCursorW(self, MAKEINTRESOURCEW(IDC_TEST_CURSOR));
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(DrawAt(cursor, 32).centre, 0xFF00FF00u);
    EXPECT_TRUE(DestroyCursor(cursor));
    EXPECT_TRUE(DestroyIcon(big));
    DestroyIcon(static_cast<HICON>(small));
    DestroyIcon(static_cast<HICON>(sized));

    EXPECT_EQ(LoadIconW(self, MAKEINTRESOURCEW(IDC_TEST_CURSOR)), nullptr);  // not an icon
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
}

TEST_F(Win32ResourceTest, DialogTemplatesAndTheirInitialisationData) {
    HMODULE self = GetModuleHandleW(nullptr);
    const std::string t = ResourceBytes(self, MAKEINTRESOURCEW(IDD_STATEMENTS), RT_DIALOG);
    // The fixed part of a DLGTEMPLATEEX is 26 bytes, with the control count at offset 16, so the
    // reads below stay inside the data.
    ASSERT_GE(t.size(), 26u);
    // Puts a little-endian word together from single bytes, so alignment does not matter. The
    // casts keep bytes of 0x80 and above from being sign-extended.
    auto word = [&](size_t at) { return unsigned(uint8_t(t[at]) | (uint8_t(t[at + 1]) << 8)); };
    EXPECT_EQ(word(0), 1u);  // DLGTEMPLATEEX
    EXPECT_EQ(word(2), 0xFFFFu);
    EXPECT_EQ(word(16), 7u);  // controls
    // DLGINIT: two CB_ADDSTRING records of the 16-bit form for the combo box, then the end.
    const std::string init = ResourceBytes(self, MAKEINTRESOURCEW(IDD_STATEMENTS), RT_DLGINIT);
    std::vector<hx::win32::DlgInitRecord> records;
    ASSERT_TRUE(hx::win32::ParseDlgInit(
        std::span(reinterpret_cast<const BYTE*>(init.data()), init.size()), &records));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].control, IDC_COMBO);
    EXPECT_EQ(records[0].message, 0x403);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(records[0].data.data()), 1), "6");
    // The text's one character and its terminator, which the record's length counts.
    EXPECT_EQ(records[1].data.size(), 2u);
    EXPECT_EQ(records[1].data[0], '8');
}

TEST_F(Win32ResourceTest, ControlStatementsCompileToTheirClassesAndStyles) {
    HMODULE self = GetModuleHandleW(nullptr);
    const std::string bytes = ResourceBytes(self, MAKEINTRESOURCEW(IDD_STATEMENTS), RT_DIALOG);
    hx::win32::DialogTemplate t;
    ASSERT_TRUE(hx::win32::ParseDialogTemplate(
        std::span(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()), &t));
    EXPECT_TRUE(t.extended);
    EXPECT_TRUE(t.hasFont);
    EXPECT_EQ(t.pointSize, 9);
    EXPECT_EQ(t.face, u"Segoe UI");
    EXPECT_EQ(t.style, DWORD(DS_SETFONT | WS_POPUP));
    constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
    // The standard controls' styles (their classes come with the common controls).
    constexpr DWORD kSsLeft = 0, kSsIcon = 3, kBsPushButton = 0, kBsDefPushButton = 1, kEsLeft = 0,
                    kEsAutoHScroll = 0x80, kCbsDropDownList = 3, kLbsNotify = 1;
    // One row per control, in the script's order, with the styles that the statement implies
    // already added in. The atoms are the predefined classes: 0x80 button, 0x81 edit, 0x82 static,
    // 0x83 list box, 0x85 combo box. An id of 0xFFFF is the -1 of a control that needs none.
    const struct {
        WORD atom;  // 0: a named class
        const char16_t* cls;
        DWORD style, exStyle, help;
        WORD id;
        short x, y, cx, cy;
    } expected[] = {
        {0x82, u"", kChild | kSsLeft | WS_GROUP, 0, 0, 0xFFFF, 7, 7, 40, 8},
        {0x80, u"", kChild | kBsDefPushButton, 0, 0, IDOK, 7, 20, 50, 14},  // NOT WS_TABSTOP
        {0x81, u"", kChild | kEsLeft | WS_BORDER | WS_TABSTOP | kEsAutoHScroll, 0, 0, IDC_VALUE, 7,
         40, 50, 12},
        {0x85, u"", kChild | WS_TABSTOP | kCbsDropDownList | WS_VSCROLL, 0, 0, IDC_COMBO, 7, 56, 50,
         40},
        {0x83, u"", kChild | kLbsNotify | WS_BORDER, 0, 0, IDC_LIST, 70, 7, 60, 40},
        {0x82, u"", kChild | kSsIcon, 0, 0, 0xFFFF, 70, 56, 20, 20},
        {0, u"msctls_trackbar32", kChild | 0x1, WS_EX_STATICEDGE, 77, 1005, 70, 70, 60, 12},
    };
    ASSERT_EQ(t.items.size(), std::size(expected));
    for (size_t i = 0; i < t.items.size(); ++i) {
        const auto& item = t.items[i];
        const auto& e = expected[i];
        // A class is given either as an atom or as a name, and this flag says which of the two
        // fields holds it.
        EXPECT_EQ(item.windowClass.ordinal, e.atom != 0) << i;
        if (e.atom)
            EXPECT_EQ(item.windowClass.id, e.atom) << i;
        else
            EXPECT_EQ(item.windowClass.name, e.cls) << i;
        EXPECT_EQ(item.style, e.style) << i;
        EXPECT_EQ(item.exStyle, e.exStyle) << i;
        EXPECT_EQ(item.helpId, e.help) << i;
        EXPECT_EQ(item.id, e.id) << i;
        EXPECT_EQ(item.x, e.x) << i;
        EXPECT_EQ(item.y, e.y) << i;
        EXPECT_EQ(item.cx, e.cx) << i;
        EXPECT_EQ(item.cy, e.cy) << i;
    }
    EXPECT_TRUE(t.items[5].text.ordinal);  // the icon's resource id
    EXPECT_EQ(t.items[5].text.id, IDI_TEST);
    EXPECT_EQ(t.items[0].text.name, u"Left");

    // A DIALOG statement gives the same layout; its caption adds WS_CAPTION.
    const std::string plain = ResourceBytes(self, MAKEINTRESOURCEW(IDD_PLAIN), RT_DIALOG);
    // Parses into the same t as before, so the single item expected below also shows that the
    // earlier dialog's items are gone.
    ASSERT_TRUE(hx::win32::ParseDialogTemplate(
        std::span(reinterpret_cast<const BYTE*>(plain.data()), plain.size()), &t));
    EXPECT_EQ(t.title, u"Plain");
    ASSERT_EQ(t.items.size(), 1u);
    EXPECT_EQ(t.items[0].style, kChild | kBsPushButton | WS_TABSTOP);
    // Statements that are not carried leave nothing behind.
    EXPECT_EQ(FindResourceW(self, MAKEINTRESOURCEW(IDR_MENU), RT_MENU), nullptr);
    EXPECT_EQ(FindResourceW(self, MAKEINTRESOURCEW(VS_VERSION_INFO), MAKEINTRESOURCEW(16)),
              nullptr);
}

TEST_F(Win32ResourceTest, EachModuleHasItsOwnTable) {
    std::filesystem::create_directories(Host("Program Files/App"));
    std::filesystem::copy_file(HX_WIN32_TEST_MODULE, Host("Program Files/App/HxTest.dll"));
    HMODULE m = LoadLibraryW(u"C:\\Program Files\\App\\HxTest.dll");
    ASSERT_NE(m, nullptr);
    // Id 1 exists in both modules with different texts, so the answer shows which table was read.
    // The lookup after these must fail, as a module does not fall back to the host image's
    // resources.
    EXPECT_EQ(String(m, 1), u"From the module");
    EXPECT_EQ(String(GetModuleHandleW(nullptr), 1), u"Hello, \"world\"\n");
    EXPECT_EQ(FindResourceW(m, MAKEINTRESOURCEW(IDR_TEST_REGISTRY), u"REGISTRY"), nullptr);
    EXPECT_TRUE(FreeLibrary(m));
}

// Tables that do not hold together are refused whole.
std::vector<BYTE> GoodTable() {
    namespace rf = hx::win32::resource_format;
    // The smallest table with data: 12 bytes of header, one entry of 20 bytes and 8 bytes behind
    // it, 40 in all. The entry's fields start at 12 and its data at 32, the first byte after the
    // entry. The offsets in the test's cases count on this layout.
    std::vector<BYTE> b(rf::kHeaderSize + rf::kEntrySize + 8);
    std::memcpy(b.data(), rf::kMagic, 4);
    auto put = [&](size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
    put(4, rf::kVersion);
    put(8, 1);
    put(12, rf::kRcData);  // type
    put(16, 5);            // name
    put(20, 0x0409);
    put(24, 32);  // data offset
    put(28, 4);   // data size
    return b;
}

TEST(ResourceTableTest, RefusesTablesThatDoNotHoldTogether) {
    hx::win32::ResourceTable table;
    std::vector<BYTE> good = GoodTable();
    ASSERT_TRUE(table.Parse(good));
    EXPECT_EQ(table.Entries().size(), 1u);
    auto put = [](std::vector<BYTE>& b, size_t at, uint32_t v) {
        std::memcpy(b.data() + at, &v, 4);
    };
    // Each row changes one field of the good table of 40 bytes. The top bit of a name marks an
    // offset instead of an ordinal; offset 39 leaves one byte, too few for a length. Data of 9
    // bytes at 32 would end at 41. Size 0xFFFFFFF0 plus 32 wraps to 16 in 32 bits, so a check on
    // the plain sum would let it through.
    const struct {
        const char* what;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"bad version", 4, 2},
        {"count beyond the bytes", 8, 2},
        {"huge count", 8, 0xFFFFFFFF},
        {"ordinal 0", 12, 0},
        {"ordinal beyond 16 bits", 16, 0x10000},
        {"name offset beyond the bytes", 16, 0x80000000u | 200},
        {"name offset at the last byte", 16, 0x80000000u | 39},
        {"language beyond 16 bits", 20, 0x10000},
        {"data offset beyond the bytes", 24, 44},
        {"data offset not aligned", 24, 34},
        {"data size beyond the bytes", 28, 9},
        {"data size wrapping", 28, 0xFFFFFFF0u},
    };
    for (const auto& c : cases) {
        std::vector<BYTE> b = good;
        put(b, c.at, c.value);
        EXPECT_FALSE(table.Parse(b)) << c.what;
        // The good table was parsed into this object first, so a refusal must also drop the
        // entries of an earlier success.
        EXPECT_TRUE(table.Entries().empty()) << c.what;
    }
    // A name whose length runs past the end.
    std::vector<BYTE> named = good;
    // The offset itself is valid here, but a length of 200 characters does not fit in the 8 bytes
    // that remain.
    put(named, 16, 0x80000000u | 32);
    named[32] = 200;
    EXPECT_FALSE(table.Parse(named));
    // One byte short of the header.
    EXPECT_FALSE(table.Parse(std::span<const BYTE>(good.data(), 11)));

    std::u16string_view s;
    // Each string is a length word followed by its characters. The first is "a"; the second
    // announces 5 characters and has one. Index 16 is refused because a block holds 0 to 15.
    const BYTE block[] = {1, 0, 'a', 0, 5, 0, 'b', 0};  // the second string runs past the end
    EXPECT_TRUE(hx::win32::StringFromBlock(block, 0, &s));
    EXPECT_FALSE(hx::win32::StringFromBlock(block, 1, &s));
    EXPECT_FALSE(hx::win32::StringFromBlock(block, 16, &s));
    WORD id;
    // A 6-byte header with the count 3, then a single 14-byte entry: a 16 x 16 image of 32 bits
    // with id 1. That entry would match the size asked for, yet the group must be refused.
    const BYTE group[] = {0, 0, 1, 0, 3, 0, 16, 16, 0, 0, 1, 0, 32, 0, 0, 1, 0, 0, 1, 0};
    EXPECT_FALSE(hx::win32::PickGroupImage(group, false, 16, 16, &id));  // 3 entries, room for 1
    std::vector<hx::win32::DlgInitRecord> records;
    // Control 1, message 0x143, then a four-byte length of 50 with one byte of data after it.
    const BYTE init[] = {1, 0, 0x43, 1, 50, 0, 0, 0, 'x'};  // 50 bytes announced, 1 there
    EXPECT_FALSE(hx::win32::ParseDlgInit(init, &records));
}

}  // namespace
