/*
 * Builds popup menus and their items from markup. A menu element drives a given menu or a new one,
 * and each item element owns the item it creates until OnElementReady hands it to the menu of its
 * parent element. Attributes are matched by exact name and turned into setter calls on the menu or
 * item; neither class falls back on the common attributes of the base class. The item's attributes
 * are read before it is handed over.
 */
#include "controlprogram/skin/markup/QvlElements.h"

#include <new>

#include "controlprogram/skin/markup/QvlControlTable.h"
#include "controlprogram/skin/windows/SkinDialog.h"
#include "controlprogram/skin/controls/SkinMenu.h"
#include "controlprogram/skin/controls/SkinMenuItem.h"
#include "controlprogram/skin/windows/SkinObject.h"

// A new menu is not recorded as an owned control, so releasing the element leaves it alive and
// KeepsControl answers true; that is how Load can hand it to its caller. If no menu could be made,
// the element exists without a skin object and refuses every attribute.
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

// Answers false for an empty value, an unknown name or a host that is not a CxSkinMenu, and then
// changes nothing.
bool CQvlMenu::ParseAttribute(const std::u16string& name, const std::u16string& value) {
    auto* skinMenu = m_pSkinObject ? dynamic_cast<CxSkinMenu*>(m_pSkinObject) : nullptr;
    if (!skinMenu || value.empty())
        return false;
    IxSkinMenu* menu = skinMenu;
    const std::u16string& n = name;
    if (n == u"Background")
        return qvl::Guarded([&] { menu->SetBackColor(qvl::ReadColour(value)); });
    if (n == u"Image.Background")
        return qvl::Guarded([&] { menu->SetBackgroundImage(qvl::SkinPath(value)); });
    if (n == u"Margin.Background")
        return qvl::Guarded([&] {
            // The order is left, top, right, bottom, as in "4,2,6,3". With fewer numbers ReadRect
            // puts the last one in bottom, so a lone "5" sets only the bottom margin.
            const RECT m = qvl::ReadRect(value);
            menu->SetBackgroundMargins(m.left, m.top, m.right, m.bottom);
        });
    if (n == u"Margin.Item")
        return qvl::Guarded([&] {
            const RECT m = qvl::ReadRect(value);
            menu->SetItemMargins(m.left, m.top, m.right, m.bottom);
        });
    if (n == u"MaxWidth")
        return qvl::Guarded([&] { menu->SetMaxWidth(qvl::ReadInt(value)); });
    if (n == u"DynamicWidth")
        return qvl::Guarded([&] { menu->SetDynamicWidth(qvl::IsTrue(value)); });
    // Only "TOP" in capitals gives 1; "Top" gives 0 like any other word.
    if (n == u"TrackingAlign")
        return qvl::Guarded([&] { menu->SetTrackingAlign(value == u"TOP" ? 1 : 0); });
    if (n == u"TrackingOffset")
        return qvl::Guarded([&] {
            const POINT p = qvl::ReadPoint(value);
            menu->SetTrackingOffset(p.x, p.y);
        });
    if (n == u"Opacity") {
        // Transparency belongs to the dialog interface, not the menu one. The attribute counts as
        // known even when that interface is not there. Opacity 0.25 becomes transparency 75.
        auto* dialog = dynamic_cast<IxSkinDialog*>(m_pSkinObject);
        if (dialog)
            qvl::Guarded([&] { dialog->SetTransparency(qvl::ReadTransparency(value), 0); });
        return true;
    }
    if (n == u"Border")
        return qvl::Guarded([&] { skinMenu->SetBorderWidth(qvl::ReadInt(value)); });
    if (n == u"Border.Color")
        return qvl::Guarded([&] { skinMenu->SetBorderColor(qvl::ReadColour(value)); });
    return false;
}

// The item is held twice: m_pSkinObject for use and m_pOwnedItem for ownership. The base class's
// owned control stays unset, so its Release does not delete the item; the override here does.
CQvlMenuItem* CQvlMenuItem::Create() {
    auto* element = new (std::nothrow) CQvlMenuItem;
    if (!element)
        return nullptr;
    if (CxSkinObject* item = qvl::MakeControl(GetQvlControlTable().createMenuItem)) {
        element->m_pSkinObject = item;
        element->m_pOwnedItem = item;
    }
    return element;
}

CxSkinMenuItem* CQvlMenuItem::Item() const {
    return m_pSkinObject ? dynamic_cast<CxSkinMenuItem*>(m_pSkinObject) : nullptr;
}

bool CQvlMenuItem::ParseAttribute(const std::u16string& name, const std::u16string& value) {
    CxSkinMenuItem* own = Item();
    if (!own || value.empty())
        return false;
    IxSkinMenuItem* item = own;
    if (false)
        return false;
    const std::u16string& n = name;
    const auto path = [&] { return qvl::SkinPath(value); };
    if (n == u"Name")
        return qvl::Guarded([&] { item->SetName(value); });
    if (n == u"Flags") {
        // The first word in table order that occurs anywhere in the value wins, and only its flag
        // is passed: "Checked,Separator" gives MF_SEPARATOR alone. With no match the flags stay as
        // they are.
        static const struct {
            const char16_t* word;
            int flag;
        } kWords[] = {
            {u"Separator", MF_SEPARATOR}, {u"Checked", MF_CHECKED}, {u"Disabled", MF_DISABLED}};
        for (const auto& w : kWords) {
            if (value.find(w.word) != std::u16string::npos)
                return qvl::Guarded([&] { item->SetFlags(w.flag); });
        }
        return true;
    }
    if (n == u"Content")
        return qvl::Guarded([&] { item->SetContent(qvl::Translate(value)); });
    if (n == u"Height")
        return qvl::Guarded([&] { item->SetHeight(qvl::ReadInt(value)); });
    if (n == u"TitleWidth")
        return qvl::Guarded([&] { item->SetTitleWidth(qvl::ReadInt(value)); });
    if (n == u"SkipTitleDrawing")
        return qvl::Guarded([&] { item->SetSkipTitleDrawing(qvl::IsTrue(value)); });
    if (n == u"DrawTextContent")
        return qvl::Guarded([&] { item->SetDrawTextContent(qvl::IsTrue(value)); });
    if (n == u"Effect") {
        // Any word other than "Image" and "ColorMasking" selects 3.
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
    // The prefix picks the state and is cut off: "Over.Text.Foreground" becomes state 1 with
    // "Text.Foreground". A name shorter than the prefix simply compares unequal.
    if (n.compare(0, 7, u"Normal.") == 0)
        return ParseStateAttribute(0, n.substr(7), value);
    if (n.compare(0, 5, u"Over.") == 0)
        return ParseStateAttribute(1, n.substr(5), value);
    return false;
}

// Expects a valid item, which ParseAttribute has checked; Item() is not tested again here.
bool CQvlMenuItem::ParseStateAttribute(int state, const std::u16string& n,
                                       const std::u16string& value) {
    IxSkinMenuItem* item = Item();
    if (n == u"Background")
        return qvl::Guarded([&] { item->SetBackColor(state, qvl::ReadColour(value)); });
    if (n == u"Image.Background")
        return qvl::Guarded([&] { item->SetItemBackgroundImage(state, qvl::SkinPath(value)); });
    if (n == u"Image.Content")
        return qvl::Guarded([&] { item->SetItemContentImage(state, qvl::SkinPath(value)); });
    if (n == u"Text.Foreground")
        return qvl::Guarded([&] { item->SetTextColor(state, qvl::ReadColour(value)); });
    if (n == u"Text.FontName")
        return qvl::Guarded([&] { item->SetFontName(state, value); });
    if (n == u"Text.FontWeight")
        return qvl::Guarded([&] { item->SetFontWeight(state, value == u"Bold"); });
    if (n == u"Text.FontHeight")
        return qvl::Guarded([&] { item->SetFontSize(state, qvl::ReadFontHeight(value)); });
    // The state is not passed on, so "Normal.LightColor" and "Over.LightColor" set the same colour
    // and the later one wins.
    if (n == u"LightColor")
        return qvl::Guarded([&] { item->SetLightColor(qvl::ReadColour(value)); });
    return false;
}

// Replaces the base step, so Create is not called on the item here. The parent's skin object must
// be a CxSkinMenu; otherwise the item stays owned by this element and is deleted in Release.
void CQvlMenuItem::OnElementReady() {
    CxSkinMenuItem* item = Item();
    IxSkinObject* owner = m_pParent ? m_pParent->GetSkinObject() : nullptr;
    auto* menu = owner ? dynamic_cast<CxSkinMenu*>(owner) : nullptr;
    if (!item || !menu)
        return;  // an item outside a menu goes with its element
    qvl::Guarded([&] {
        // If this call throws, the element still owns the item. Ownership is given up before
        // AddItem so that Release cannot delete an item the menu holds.
        item->SetOwnerMenu(owner);
        m_pOwnedItem = nullptr;  // the menu's from here on
        static_cast<IxSkinMenu*>(menu)->AddItem(item);
    });
}

// The item goes first, because the base Release ends by deleting this element. After a handover
// m_pOwnedItem is null and the delete does nothing.
void CQvlMenuItem::Release() {
    delete m_pOwnedItem;
    m_pOwnedItem = nullptr;
    CQvlObject::Release();
}
