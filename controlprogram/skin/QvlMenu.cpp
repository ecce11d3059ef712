#include "controlprogram/skin/QvlElements.h"

#include <new>

#include "controlprogram/skin/QvlControlTable.h"
#include "controlprogram/skin/SkinDialog.h"
#include "controlprogram/skin/SkinObject.h"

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
    auto* menu = m_pSkinObject ? dynamic_cast<IxSkinMenu*>(m_pSkinObject) : nullptr;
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
        element->m_pSkinObject = item;
        element->m_pOwnedItem = item;
    }
    return element;
}

IxSkinMenuItem* CQvlMenuItem::Item() const {
    return m_pSkinObject ? dynamic_cast<IxSkinMenuItem*>(m_pSkinObject) : nullptr;
}

bool CQvlMenuItem::ParseAttribute(const std::u16string& name, const std::u16string& value) {
    IxSkinMenuItem* item = Item();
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
    if (n.compare(0, 7, u"Normal.") == 0)
        return ParseStateAttribute(0, n.substr(7), value);
    if (n.compare(0, 5, u"Over.") == 0)
        return ParseStateAttribute(1, n.substr(5), value);
    return false;
}

bool CQvlMenuItem::ParseStateAttribute(int state, const std::u16string& n,
                                       const std::u16string& value) {
    IxSkinMenuItem* item = Item();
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
    if (n == u"LightColor")
        return qvl::Guarded([&] { item->SetLightColor(qvl::ReadColour(value)); });
    return false;
}

void CQvlMenuItem::OnElementReady() {
    IxSkinMenuItem* item = Item();
    IxSkinObject* owner = m_pParent ? m_pParent->GetSkinObject() : nullptr;
    auto* menu = owner ? dynamic_cast<IxSkinMenu*>(owner) : nullptr;
    if (!item || !menu)
        return;  // an item outside a menu goes with its element
    qvl::Guarded([&] {
        item->SetOwnerMenu(owner);
        m_pOwnedItem = nullptr;  // the menu's from here on
        menu->AddItem(item);
    });
}

void CQvlMenuItem::Release() {
    delete m_pOwnedItem;
    m_pOwnedItem = nullptr;
    CQvlObject::Release();
}
