/*
 * Turns the attributes of menu and menu item markup into calls on skin objects. Each parse looks
 * up a target interface for the element's object: the object's own if it implements one, else a
 * short-lived wrapper around the skinned class. The attribute name then picks one setter, and the
 * value is converted inside qvl::Guarded. An item's attributes for its two states lose their
 * prefix and go on to a second parser. When an item element is ready, its object passes to the
 * parent element's menu; until then the element owns it and deletes it on Release.
 */
#include "controlprogram/skin/QvlElements.h"

#include <new>
#include <optional>

#include "controlprogram/skin/QvlControlTable.h"
#include "controlprogram/skin/SkinDialog.h"
#include "controlprogram/skin/SkinMenu.h"
#include "controlprogram/skin/SkinMenuItem.h"
#include "controlprogram/skin/SkinObject.h"

namespace qvl_menu_detail {

// The markup drives a menu and its items through its own interfaces; the skinned menu classes
// have theirs, reached through these wrappers made for the one call.
class RealItemTarget final : public IQvlMenuItemTarget {
public:
    explicit RealItemTarget(CxSkinMenuItem* item) : m_pItem(item) {}
    // Lets RealMenuTarget::AddItem take the skinned item out of the wrapper, so the menu never
    // stores a pointer to the wrapper itself.
    CxSkinMenuItem* Real() const { return m_pItem; }

    // A null name becomes an empty string, as do a null text and a null font name below.
    void SetName(const WCHAR* name) override { m_pItem->SetName(name ? name : u""); }
    void SetFlags(UINT flags) override { m_pItem->SetFlags(int(flags)); }
    void SetText(const WCHAR* text) override { m_pItem->SetContent(text ? text : u""); }
    void SetHeight(int height) override { m_pItem->SetHeight(height); }
    void SetTitleWidth(int width) override { m_pItem->SetTitleWidth(width); }
    void SetSkipTitleDrawing(BOOL skip) override { m_pItem->SetSkipTitleDrawing(skip); }
    void SetDrawTextContent(BOOL draw) override { m_pItem->SetDrawTextContent(draw); }
    void SetEffect(int effect) override { m_pItem->SetEffect(effect); }
    void SetIconImage(std::u16string path) override { m_pItem->SetIconImage(std::move(path)); }
    void SetCheckImage(std::u16string path) override { m_pItem->SetCheckImage(std::move(path)); }
    void SetSubMenuImage(std::u16string path) override {
        m_pItem->SetSubMenuImage(std::move(path));
    }
    void SetSeparatorImage(std::u16string path) override {
        m_pItem->SetSeparatorImage(std::move(path));
    }
    void SetBackground(int state, Gdiplus::ARGB colour) override {
        m_pItem->SetBackColor(state, colour);
    }
    void SetBackgroundImage(int state, std::u16string path) override {
        m_pItem->SetItemBackgroundImage(state, std::move(path));
    }
    void SetContentImage(int state, std::u16string path) override {
        m_pItem->SetItemContentImage(state, std::move(path));
    }
    void SetTextColor(int state, Gdiplus::ARGB colour) override {
        m_pItem->SetTextColor(state, colour);
    }
    void SetFontName(int state, const WCHAR* name) override {
        m_pItem->SetFontName(state, name ? name : u"");
    }
    void SetFontBold(int state, BOOL bold) override { m_pItem->SetFontWeight(state, bold); }
    void SetFontHeight(int state, int height) override { m_pItem->SetFontSize(state, height); }
    void SetLightColor(Gdiplus::ARGB colour) override { m_pItem->SetLightColor(colour); }
    void SetOwnerMenu(IxSkinObject* menu) override {
        // A null menu, or one that is not a CxSkinMenu, leaves the item's owner as it was.
        if (auto* owner = menu ? dynamic_cast<CxSkinMenu*>(menu) : nullptr)
            m_pItem->SetOwnerMenu(owner);
    }

private:
    CxSkinMenuItem* m_pItem;
};

class RealMenuTarget final : public IQvlMenuTarget {
public:
    explicit RealMenuTarget(CxSkinMenu* menu) : m_pMenu(menu) {}

    void SetBackground(Gdiplus::ARGB colour) override { m_pMenu->SetBackColor(colour); }
    void SetBackgroundImage(std::u16string path) override {
        // The cast names the interface whose setter takes a string by value; IxSkinDialog declares
        // one of the same name that takes a character pointer.
        static_cast<IxSkinMenu*>(m_pMenu)->SetBackgroundImage(std::move(path));
    }
    void SetBackgroundMargin(const RECT& m) override {
        // The RECT carries four separate margins here, not the corners of an area; the item
        // margins below are passed the same way.
        m_pMenu->SetBackgroundMargins(m.left, m.top, m.right, m.bottom);
    }
    void SetItemMargin(const RECT& m) override {
        m_pMenu->SetItemMargins(m.left, m.top, m.right, m.bottom);
    }
    void SetMaxWidth(int width) override { m_pMenu->SetMaxWidth(width); }
    void SetDynamicWidth(BOOL dynamic) override { m_pMenu->SetDynamicWidth(dynamic); }
    void SetTrackingAlign(int align) override { m_pMenu->SetTrackingAlign(align); }
    void SetTrackingOffset(POINT offset) override {
        m_pMenu->SetTrackingOffset(offset.x, offset.y);
    }
    void SetBorderWidth(int width) override { m_pMenu->SetBorderWidth(width); }
    void SetBorderColor(Gdiplus::ARGB colour) override { m_pMenu->SetBorderColor(colour); }
    // Only a skinned item joins a skinned menu.
    void AddItem(IQvlMenuItemTarget* item) override {
        if (auto* real = item ? dynamic_cast<RealItemTarget*>(item) : nullptr)
            m_pMenu->AddItem(real->Real());
    }

private:
    // Borrowed: the wrapper has no destructor of its own and never deletes the menu.
    CxSkinMenu* m_pMenu;
};

// The markup's view of a menu object: its own interface, else a wrapper in `wrapper`.
IQvlMenuTarget* MenuTarget(IxSkinObject* object, std::optional<RealMenuTarget>& wrapper) {
    if (!object)
        return nullptr;
    if (auto* own = dynamic_cast<IQvlMenuTarget*>(object))
        return own;
    if (auto* menu = dynamic_cast<CxSkinMenu*>(object)) {
        // The result points into the caller's optional, so it is valid only while that optional
        // lives and is not filled again.
        wrapper.emplace(menu);
        return &*wrapper;
    }
    return nullptr;
}

// Works as MenuTarget does, for items: null for a null object or one of another kind, and a result
// that may point into the caller's `wrapper`.
IQvlMenuItemTarget* ItemTarget(IxSkinObject* object, std::optional<RealItemTarget>& wrapper) {
    if (!object)
        return nullptr;
    if (auto* own = dynamic_cast<IQvlMenuItemTarget*>(object))
        return own;
    if (auto* item = dynamic_cast<CxSkinMenuItem*>(object)) {
        wrapper.emplace(item);
        return &*wrapper;
    }
    return nullptr;
}

}  // namespace qvl_menu_detail

using namespace qvl_menu_detail;

// With a host, the element drives that existing object and makes no menu; without one, the control
// table's createMenu supplies it. Null comes back only when the element itself cannot be
// allocated, so a caller can receive an element whose menu could not be made.
CQvlMenu* CQvlMenu::Create(IxSkinObject* host) {
    auto* element = new (std::nothrow) CQvlMenu;
    if (!element)
        return nullptr;
    if (host)
        element->m_pSkinObject = host;
    else if (CxSkinDialog* menu = qvl::MakeControl(GetQvlControlTable().createMenu))
        element->m_pSkinObject = static_cast<CxSkinObject*>(menu);
    return element;
}

bool CQvlMenu::ParseAttribute(const std::u16string& name, const std::u16string& value) {
    std::optional<RealMenuTarget> wrapper;
    IQvlMenuTarget* menu = MenuTarget(m_pSkinObject, wrapper);
    // No usable menu object, or an empty value, counts as not handled, the same answer an unknown
    // name gets at the end.
    if (!menu || value.empty())
        return false;
    const std::u16string& n = name;
    if (n == u"Background")
        return qvl::Guarded([&] { menu->SetBackground(qvl::ReadColour(value)); });
    if (n == u"Image.Background")
        return qvl::Guarded([&] { menu->SetBackgroundImage(qvl::SkinPath(value)); });
    if (n == u"Margin.Background")
        return qvl::Guarded([&] { menu->SetBackgroundMargin(qvl::ReadRect(value)); });
    if (n == u"Margin.Item")
        return qvl::Guarded([&] { menu->SetItemMargin(qvl::ReadRect(value)); });
    if (n == u"MaxWidth")
        return qvl::Guarded([&] { menu->SetMaxWidth(qvl::ReadInt(value)); });
    if (n == u"DynamicWidth")
        return qvl::Guarded([&] { menu->SetDynamicWidth(qvl::IsTrue(value)); });
    if (n == u"TrackingAlign")
        return qvl::Guarded([&] { menu->SetTrackingAlign(value == u"TOP" ? 1 : 0); });
    if (n == u"TrackingOffset")
        return qvl::Guarded([&] { menu->SetTrackingOffset(qvl::ReadPoint(value)); });
    // Opacity belongs to the dialog interface, not to the menu target, so it needs its own cast.
    // The attribute counts as handled even when the object is no dialog, and the transparency is
    // set without asking for a redraw.
    if (n == u"Opacity") {
        auto* dialog = dynamic_cast<IxSkinDialog*>(m_pSkinObject);
        if (dialog)
            qvl::Guarded([&] { dialog->SetTransparency(qvl::ReadTransparency(value), 0); });
        return true;
    }
    if (n == u"Border")
        return qvl::Guarded([&] { menu->SetBorderWidth(qvl::ReadInt(value)); });
    if (n == u"Border.Color")
        return qvl::Guarded([&] { menu->SetBorderColor(qvl::ReadColour(value)); });
    return false;
}

CQvlMenuItem* CQvlMenuItem::Create() {
    auto* element = new (std::nothrow) CQvlMenuItem;
    if (!element)
        return nullptr;
    if (CxSkinObject* item = qvl::MakeControl(GetQvlControlTable().createMenuItem)) {
        // Both pointers name the same object: m_pSkinObject is the one attributes are applied to,
        // while m_pOwnedItem records that this element still has to delete it.
        element->m_pSkinObject = item;
        element->m_pOwnedItem = item;
    }
    return element;
}

bool CQvlMenuItem::ParseAttribute(const std::u16string& name, const std::u16string& value) {
    std::optional<RealItemTarget> wrapper;
    IQvlMenuItemTarget* item = ItemTarget(m_pSkinObject, wrapper);
    // ParseStateAttribute relies on this check, since it tests neither the item nor the value
    // again.
    if (!item || value.empty())
        return false;
    const std::u16string& n = name;
    const auto path = [&] { return qvl::SkinPath(value); };
    if (n == u"Name")
        return qvl::Guarded([&] { item->SetName(value.c_str()); });
    if (n == u"Flags") {
        static const struct {
            const char16_t* word;
            UINT flag;
        } kWords[] = {
            {u"Separator", MF_SEPARATOR}, {u"Checked", MF_CHECKED}, {u"Disabled", MF_DISABLED}};
        // The first word of the table found anywhere in the value decides, and only its flag is
        // sent: "Disabled,Checked" sends MF_CHECKED, because Checked stands earlier in the table.
        // A value with none of the words sends nothing yet is reported as handled.
        for (const auto& w : kWords) {
            if (value.find(w.word) != std::u16string::npos)
                return qvl::Guarded([&] { item->SetFlags(w.flag); });
        }
        return true;
    }
    if (n == u"Content")
        return qvl::Guarded([&] { item->SetText(qvl::Translate(value).c_str()); });
    if (n == u"Height")
        return qvl::Guarded([&] { item->SetHeight(qvl::ReadInt(value)); });
    if (n == u"TitleWidth")
        return qvl::Guarded([&] { item->SetTitleWidth(qvl::ReadInt(value)); });
    if (n == u"SkipTitleDrawing")
        return qvl::Guarded([&] { item->SetSkipTitleDrawing(qvl::IsTrue(value)); });
    if (n == u"DrawTextContent")
        return qvl::Guarded([&] { item->SetDrawTextContent(qvl::IsTrue(value)); });
    if (n == u"Effect") {
        // "Image" gives 1, "ColorMasking" gives 2 and any other non-empty value gives 3.
        const int effect = value == u"Image" ? 1 : value == u"ColorMasking" ? 2 : 3;
        return qvl::Guarded([&] { item->SetEffect(effect); });
    }
    if (n == u"Image.Icon")
        return qvl::Guarded([&] { item->SetIconImage(path()); });
    if (n == u"Image.Check")
        return qvl::Guarded([&] { item->SetCheckImage(path()); });
    if (n == u"Image.SubMenu")
        return qvl::Guarded([&] { item->SetSubMenuImage(path()); });
    if (n == u"Image.Separator")
        return qvl::Guarded([&] { item->SetSeparatorImage(path()); });
    // The prefix selects the state and is cut off: "Normal.Text.Foreground" becomes state 0 with
    // "Text.Foreground", and "Over.Text.Foreground" becomes state 1 with the same rest. Names
    // shorter than the prefix simply fail to match, as compare limits the length itself.
    if (n.compare(0, 7, u"Normal.") == 0)
        return ParseStateAttribute(0, n.substr(7), value);
    if (n.compare(0, 5, u"Over.") == 0)
        return ParseStateAttribute(1, n.substr(5), value);
    return false;
}

// Expects a name without its state prefix, and a call from ParseAttribute, which has already made
// sure of an item and a non-empty value. It looks the target up afresh because the caller's
// wrapper is not passed on.
bool CQvlMenuItem::ParseStateAttribute(int state, const std::u16string& n,
                                       const std::u16string& value) {
    std::optional<RealItemTarget> wrapper;
    IQvlMenuItemTarget* item = ItemTarget(m_pSkinObject, wrapper);
    if (n == u"Background")
        return qvl::Guarded([&] { item->SetBackground(state, qvl::ReadColour(value)); });
    if (n == u"Image.Background")
        return qvl::Guarded([&] { item->SetBackgroundImage(state, qvl::SkinPath(value)); });
    if (n == u"Image.Content")
        return qvl::Guarded([&] { item->SetContentImage(state, qvl::SkinPath(value)); });
    if (n == u"Text.Foreground")
        return qvl::Guarded([&] { item->SetTextColor(state, qvl::ReadColour(value)); });
    if (n == u"Text.FontName")
        return qvl::Guarded([&] { item->SetFontName(state, value.c_str()); });
    if (n == u"Text.FontWeight")
        return qvl::Guarded([&] { item->SetFontBold(state, value == u"Bold"); });
    if (n == u"Text.FontHeight")
        return qvl::Guarded([&] { item->SetFontHeight(state, qvl::ReadFontHeight(value)); });
    // The setter takes no state, so "Normal.LightColor" and "Over.LightColor" both reach the same
    // call.
    if (n == u"LightColor")
        return qvl::Guarded([&] { item->SetLightColor(qvl::ReadColour(value)); });
    return false;
}

// Joins the finished item to the menu of the parent element. Both wrappers end with this method,
// which is fine for a skinned menu because it is handed the real item.
void CQvlMenuItem::OnElementReady() {
    std::optional<RealItemTarget> itemWrapper;
    IQvlMenuItemTarget* item = ItemTarget(m_pSkinObject, itemWrapper);
    IxSkinObject* owner = m_pParent ? m_pParent->GetSkinObject() : nullptr;
    std::optional<RealMenuTarget> menuWrapper;
    IQvlMenuTarget* menu = MenuTarget(owner, menuWrapper);
    if (!item || !menu)
        return;  // an item outside a menu goes with its element
    qvl::Guarded([&] {
        item->SetOwnerMenu(owner);
        // Ownership is given up before AddItem, so if that call throws after the menu has taken
        // the item, Release will not delete it a second time. A throw from SetOwnerMenu, one line
        // earlier, still leaves the item with this element.
        m_pOwnedItem = nullptr;  // the menu's from here on
        menu->AddItem(item);
    });
}

void CQvlMenuItem::Release() {
    // Deletes only an item that was never handed to a menu; after a handover the pointer is null
    // and delete does nothing. This has to come before the base Release, the last step to use the
    // element.
    delete m_pOwnedItem;
    m_pOwnedItem = nullptr;
    CQvlObject::Release();
}
