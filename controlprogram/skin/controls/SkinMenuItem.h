// One row of a skinned pop-up menu: a title column for the check mark, a content image, a text,
// an optional sub-menu with its arrow, or a separator. The menu owns, places and draws it.
#pragma once

#include <string>

#include <gdiplus.h>

#include "controlprogram/skin/SkinAfx.h"
#include "controlprogram/skin/windows/SkinObject.h"

// A forward declaration is enough because the header only stores and passes pointers to the menu,
// so code that calls into it needs the full class.
class CxSkinMenu;

// The destructor is protected and not virtual, so an item cannot be deleted through this
// interface; destroy it as a CxSkinMenuItem, whose destructor is virtual.
class IxSkinMenuItem {
public:
    virtual void SetFlags(int flags) = 0;
    virtual void SetName(std::u16string name) = 0;
    virtual void SetContent(std::u16string text) = 0;
    virtual void SetHeight(int height) = 0;
    virtual void SetTitleWidth(int width) = 0;
    virtual void SetSkipTitleDrawing(int skip) = 0;
    virtual void SetDrawTextContent(int draw) = 0;
    virtual void SetEffect(int effect) = 0;
    virtual void SetBackColor(int state, Gdiplus::ARGB colour) = 0;
    virtual void SetTextColor(int state, Gdiplus::ARGB colour) = 0;
    virtual void SetFontName(int state, std::u16string family) = 0;
    virtual void SetFontWeight(int state, int bold) = 0;
    virtual void SetFontSize(int state, int size) = 0;
    virtual void SetItemContentImage(int state, std::u16string path) = 0;
    virtual void SetItemBackgroundImage(int state, std::u16string path) = 0;
    virtual void SetIconImage(std::u16string path) = 0;
    virtual void SetCheckImage(std::u16string path) = 0;
    virtual void SetSubMenuImage(std::u16string path) = 0;
    virtual void SetSeparatorImage(std::u16string path) = 0;
    // The item owns the sub-menu; it reports to the listener of the item's menu.
    virtual void SetSubMenu(CxSkinMenu* menu) = 0;
    virtual int GetWidth(CDC* dc) = 0;
    virtual void Draw(CDC* dc, BOOL highlighted) = 0;
    virtual void SetRect(POINT position, SIZE size) = 0;
    virtual int GetHeight() = 0;
    virtual void GetRect(RECT* out) = 0;
    virtual std::u16string GetText() = 0;
    virtual int GetId() = 0;
    virtual std::u16string GetName() = 0;
    virtual CxSkinMenu* GetSubMenu() = 0;
    virtual BOOL HitTest(POINT point) = 0;
    virtual BOOL HoverTest(POINT point) = 0;
    virtual BOOL IsTextCut() = 0;
    virtual void DrawLightEffect(CDC* dc) = 0;
    virtual void SetLightColor(Gdiplus::ARGB colour) = 0;

protected:
    ~IxSkinMenuItem() = default;
};

// Setters defined here only store values or load an image; none of them asks for a redraw, so a
// change made while the row is on screen needs one from the caller. Colours, fonts, content and
// background images exist twice, picked by the state argument, while the icon, check, arrow and
// separator images are shared by both states.
class CxSkinMenuItem : public CxSkinObject, public IxSkinMenuItem {
public:
    // These four values equal the Win32 menu flags MF_SEPARATOR, MF_CHECKED, MF_DISABLED and
    // MF_GRAYED. They are single bits and may be combined, for example 0xA for a checked and
    // disabled row.
    static constexpr int kSeparator = 0x800;
    static constexpr int kChecked = 0x8;
    static constexpr int kDisabled = 0x2;
    static constexpr int kGrayed = 0x1;

    CxSkinMenuItem();
    ~CxSkinMenuItem() override;

    // The skin object.
    int Create() override { return 1; }
    std::u16string GetTypeName() override { return u"SkinMenuItem"; }
    void SetCtrlID(int id) override { m_nId = id; }
    // The parent is dropped on purpose of the signature alone: an item's link upwards is the owner
    // menu set through SetOwnerMenu.
    void SetParent(IxSkinObject*) override {}
    // A bare nullptr fits both overloads equally well and does not compile; pass a typed pointer
    // to clear the owner.
    virtual void SetOwnerMenu(CxSkinMenu* owner);
    // The owner as the layout gives it: the menu's skin object (anything else leaves none).
    virtual void SetOwnerMenu(IxSkinObject* menu);
    CxSkinMenu* GetOwner() const { return m_pOwnerMenu; }

    // IxSkinMenuItem.
    void SetFlags(int flags) override { m_nFlags = flags; }
    void SetName(std::u16string name) override { m_strName = std::move(name); }
    void SetContent(std::u16string text) override { m_strContent = std::move(text); }
    void SetHeight(int height) override { m_nHeight = height; }
    void SetTitleWidth(int width) override { m_nTitleWidth = width; }
    void SetSkipTitleDrawing(int skip) override { m_bSkipTitle = skip; }
    void SetDrawTextContent(int draw) override { m_bDrawText = draw; }
    void SetEffect(int effect) override { m_nEffect = effect; }
    void SetBackColor(int state, Gdiplus::ARGB colour) override { S(state).back = colour; }
    void SetTextColor(int state, Gdiplus::ARGB colour) override { S(state).text = colour; }
    void SetFontName(int state, std::u16string family) override;
    void SetFontWeight(int state, int bold) override;
    void SetFontSize(int state, int size) override;
    void SetItemContentImage(int state, std::u16string path) override;
    void SetItemBackgroundImage(int state, std::u16string path) override;
    // The path setters fill fixed slots of m_pImages: 0 separator, 2 icon, 3 check mark, 4
    // sub-menu arrow. GetImage uses the same numbers, so renumbering a slot means changing both
    // sides.
    void SetIconImage(std::u16string path) override { LoadInto(m_pImages[2], path); }
    void SetCheckImage(std::u16string path) override { LoadInto(m_pImages[3], path); }
    void SetSubMenuImage(std::u16string path) override { LoadInto(m_pImages[4], path); }
    void SetSeparatorImage(std::u16string path) override { LoadInto(m_pImages[0], path); }
    void SetSubMenu(CxSkinMenu* menu) override;
    int GetWidth(CDC* dc) override;
    void Draw(CDC* dc, BOOL highlighted) override;
    void SetRect(POINT position, SIZE size) override;
    int GetHeight() override;
    void GetRect(RECT* out) override;
    std::u16string GetText() override;
    // Compares the whole flag word, whereas IsSeparator tests one bit: flags 0x800 give 0, but
    // 0x808 still give m_nId.
    int GetId() override { return m_nFlags == kSeparator ? 0 : m_nId; }
    std::u16string GetName() override { return m_strName; }
    CxSkinMenu* GetSubMenu() override { return m_pSubMenu; }
    BOOL HitTest(POINT point) override;
    BOOL HoverTest(POINT point) override;
    BOOL IsTextCut() override { return m_bTextCut; }
    void DrawLightEffect(CDC* dc) override;
    void SetLightColor(Gdiplus::ARGB colour) override { m_crLight = colour; }

    // Drawing on a graphics the menu already holds.
    void DrawOn(Gdiplus::Graphics* graphics, BOOL highlighted);
    void DrawLightEffectOn(Gdiplus::Graphics* graphics);
    int MeasureWidth(Gdiplus::Graphics* graphics);
    int GetFlags() const { return m_nFlags; }
    BOOL IsHover() const { return m_bHover; }
    int GetTitleWidth() const { return m_nTitleWidth; }
    // Returns the item's own pointer, null while the slot is empty. The index is not checked and
    // must be 0 to 4.
    Gdiplus::Bitmap* GetImage(int index) const { return m_pImages[index]; }
    // Markup words: "Separator" before "Checked" before "Disabled"; "Image" 1, "ColorMasking" 2,
    // anything else 3.
    static int ParseFlags(const std::u16string& text);
    static int ParseEffect(const std::u16string& text);
    // The effect-1 highlight image; no markup attribute sets it.
    void SetHighlightImage(Gdiplus::Bitmap* image);

private:
    // The look of a row in one of its two states. A fresh state has opaque black for both text and
    // back, size 9, not bold, and no font or images.
    struct State {
        std::u16string family;
        int bold = 0;
        int size = 9;
        Gdiplus::ARGB text = 0xFF000000;
        Gdiplus::ARGB back = 0xFF000000;
        Gdiplus::Font* font = nullptr;
        Gdiplus::Bitmap* content = nullptr;
        Gdiplus::Bitmap* background = nullptr;
    };
    // Folds any non-zero state to 1, so every int is a valid argument and 2 or -1 address the same
    // entry as 1.
    State& S(int state) { return m_states[state ? 1 : 0]; }
    Gdiplus::Font* Font(int state);
    // Takes the slot by reference, so one loader can replace the pointer in whichever slot the
    // caller names.
    void LoadInto(Gdiplus::Bitmap*& slot, const std::u16string& path);
    // Either bit is enough: flags 0x1, 0x2 and 0x3 all count as greyed.
    bool IsGreyed() const { return (m_nFlags & (kDisabled | kGrayed)) != 0; }
    bool IsSeparator() const { return (m_nFlags & kSeparator) != 0; }

    POINT m_position{0, 0};
    SIZE m_size{0, 0};
    BOOL m_bHover = 0;
    BOOL m_bTextCut = 0;
    int m_nEffect = 0;
    int m_nId = 0;
    std::u16string m_strName;
    int m_nFlags = 0;
    std::u16string m_strContent;
    int m_nHeight = 24;
    int m_nTitleWidth = 24;
    int m_bSkipTitle = 0;
    int m_bDrawText = 1;
    // Index 0 is used for state 0 and index 1 for any other state; go through S() rather than
    // indexing with a caller's number.
    State m_states[2];
    Gdiplus::Bitmap* m_pImages[5] = {};
    CxSkinMenu* m_pSubMenu = nullptr;
    CxSkinMenu* m_pOwnerMenu = nullptr;
    // ARGB with alpha 0x3C, which is 60 of 255 or about 24 percent, so the blue tint (40, 140,
    // 240) lets what lies beneath show through.
    Gdiplus::ARGB m_crLight = 0x3C288CF0;
};
