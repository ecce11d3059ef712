/*
 * Builds combo box elements and their items from the markup. CQvlComboBox creates a control and
 * forwards its attributes to the matching setters of IxSkinComboBox, with the texts converted to
 * paths, numbers or colours on the way. An item makes no control of its own: it collects its name
 * and content while its attributes are parsed, and OnElementReady then adds them to the combo box
 * of its parent. Parsing and joining the parent therefore have to come before OnElementReady.
 */
#include "controlprogram/skin/markup/QvlElements.h"

#include <new>

#include "controlprogram/skin/markup/QvlControlTable.h"
#include "controlprogram/skin/controls/SkinComboBox.h"
#include "controlprogram/skin/windows/SkinCtrl.h"

CQvlComboBox* CQvlComboBox::Create() {
    auto* element = new (std::nothrow) CQvlComboBox;
    if (element)
        element->CreateControl();
    return element;
}

void CQvlComboBox::CreateControl() {
    AdoptControl(qvl::MakeControl(GetQvlControlTable().createComboBox));
}

bool CQvlComboBox::ParseAttribute(const std::u16string& name, const std::u16string& value) {
    if (CQvlObject::ParseAttribute(name, value))
        return true;
    auto* c = m_pSkinObject ? dynamic_cast<IxSkinComboBox*>(m_pSkinObject) : nullptr;
    if (!c || value.empty())
        return false;
    const std::u16string& n = name;
    // The three readers convert only when called, so a value is read only in the branch that
    // matches its name, and inside Guarded.
    const auto path = [&] { return qvl::SkinPath(value); };
    const auto number = [&] { return qvl::ReadInt(value); };
    const auto colour = [&] { return qvl::ReadColour(value); };
    if (n == u"Image.Background")
        return qvl::Guarded([&] { c->SetLabelBkImage(path()); });
    if (n == u"Label.Left")
        return qvl::Guarded([&] { c->SetLabelLeft(number()); });
    if (n == u"Label.Top")
        return qvl::Guarded([&] { c->SetLabelTop(number()); });
    if (n == u"Label.Width")
        return qvl::Guarded([&] { c->SetLabelWidth(number()); });
    if (n == u"Label.Height")
        return qvl::Guarded([&] { c->SetLabelHeight(number()); });
    if (n == u"Dropbutton.Left")
        return qvl::Guarded([&] { c->SetDropButtonLeft(number()); });
    if (n == u"Dropbutton.Top")
        return qvl::Guarded([&] { c->SetDropButtonTop(number()); });
    if (n == u"Dropbutton.Width")
        return qvl::Guarded([&] { c->SetDropButtonWidth(number()); });
    if (n == u"Dropbutton.Height")
        return qvl::Guarded([&] { c->SetDropButtonHeight(number()); });
    if (n == u"Dropbutton.Image.Normal")
        return qvl::Guarded([&] { c->SetDropButtonNormalImage(path()); });
    if (n == u"Dropbutton.Image.MouseOver")
        return qvl::Guarded([&] { c->SetDropButtonMouseOverImage(path()); });
    if (n == u"Dropbutton.Image.Selected")
        return qvl::Guarded([&] { c->SetDropButtonSelectedImage(path()); });
    if (n == u"Dropbutton.Image.Disable")
        return qvl::Guarded([&] { c->SetDropButtonDisableImage(path()); });
    if (n == u"Droplist.Margin")
        return qvl::Guarded([&] {
            const RECT m = qvl::ReadRect(value);
            c->SetDropListMargins(m.left, m.top, m.right, m.bottom);
        });
    if (n == u"Droplist.Width")
        return qvl::Guarded([&] { c->SetDropListWidth(number()); });
    // Only the exact text False switches this off; the comparison is case-sensitive, so a
    // lower-case false switches it on.
    if (n == u"Droplist.DynamicWidth")
        return qvl::Guarded([&] { c->SetDynamicWidth(value != u"False"); });
    if (n == u"Droplist.Height")
        return qvl::Guarded([&] { c->SetDropListHeight(number()); });
    // Index 0 is the normal item look and 1 the selected one, here and in the image, text and font
    // setters below; the list background thus shares its setter with Item.Background.Selected.
    if (n == u"Droplist.Background")
        return qvl::Guarded([&] { c->SetItemBackColor(0, colour()); });
    if (n == u"Droplist.Image.Background")
        return qvl::Guarded([&] { c->SetDropListImage(path()); });
    if (n == u"Droplist.Image.BottomHeight")
        return qvl::Guarded([&] { c->SetDropListBottomHeight(number()); });
    if (n == u"Item.Height")
        return qvl::Guarded([&] { c->SetItemHeight(number()); });
    if (n == u"Item.Image.Normal")
        return qvl::Guarded([&] { c->SetItemImage(0, path()); });
    if (n == u"Item.Image.Selected")
        return qvl::Guarded([&] { c->SetItemImage(1, path()); });
    if (n == u"Item.Background.Selected")
        return qvl::Guarded([&] { c->SetItemBackColor(1, colour()); });
    if (n == u"Item.Text.Color.Normal")
        return qvl::Guarded([&] { c->SetItemTextColor(0, colour()); });
    if (n == u"Item.Text.Color.Selected")
        return qvl::Guarded([&] { c->SetItemTextColor(1, colour()); });
    // One markup value serves both looks, so it is set for index 0 and index 1; weight and height
    // below do the same.
    if (n == u"Item.Text.FontName") {
        return qvl::Guarded([&] {
            c->SetItemFontName(0, value);
            c->SetItemFontName(1, value);
        });
    }
    if (n == u"Item.Text.FontWeight") {
        // Any weight other than the exact text Bold gives 0.
        const int bold = value == u"Bold";
        return qvl::Guarded([&] {
            c->SetItemFontWeight(0, bold);
            c->SetItemFontWeight(1, bold);
        });
    }
    if (n == u"Item.Text.FontHeight") {
        const int height = qvl::ReadFontHeight(value);
        return qvl::Guarded([&] {
            c->SetItemFontSize(0, height);
            c->SetItemFontSize(1, height);
        });
    }
    if (n == u"Scroll.Image.Background")
        return qvl::Guarded([&] { c->SetScrollImage(path()); });
    if (n == u"Scroll.Image.Thumb")
        return qvl::Guarded([&] { c->SetScrollThumbImage(path()); });
    // The order here gives the state number passed to the setter. ScrollButton.Top.Image.MouseOver
    // matches the 23-character Top prefix, its rest equals entry 1, and the call gets top 1 and
    // state 1. A bottom button gets top 0.
    static const char16_t* const kStates[] = {u"Normal", u"MouseOver", u"Selected", u"Disable"};
    for (int top = 1; top >= 0; --top) {
        const std::u16string prefix =
            top ? u"ScrollButton.Top.Image." : u"ScrollButton.Bottom.Image.";
        if (n.compare(0, prefix.size(), prefix) != 0)
            continue;
        for (int state = 0; state < 4; ++state) {
            // Comparing the whole rest of the name refuses a longer or shorter ending; with no
            // match the loops run out and the method returns false.
            if (n.compare(prefix.size(), std::u16string::npos, kStates[state]) == 0)
                return qvl::Guarded([&] { c->SetScrollButtonImage(path(), top, state); });
        }
    }
    return false;
}

CQvlComboBoxItem* CQvlComboBoxItem::Create() {
    return new (std::nothrow) CQvlComboBoxItem;
}

bool CQvlComboBoxItem::ParseAttribute(const std::u16string& name, const std::u16string& value) {
    if (value.empty())
        return false;
    if (name == u"Name") {
        // Name and Content may come in either order, since neither reaches the combo box before
        // OnElementReady.
        m_strName = value;
        return true;
    }
    if (name == u"Content") {
        m_strContent = qvl::Translate(value);
        return true;
    }
    return false;
}

void CQvlComboBoxItem::AttachToParent(CQvlObject* parent) {
    if (!parent)
        return;
    JoinParent(parent);
}

void CQvlComboBoxItem::OnElementReady() {
    IxSkinObject* owner = m_pParent ? m_pParent->GetSkinObject() : nullptr;
    auto* combo = owner ? dynamic_cast<IxSkinComboBox*>(owner) : nullptr;
    if (!combo)
        return;  // an item outside a combo box goes nowhere
    qvl::Guarded([&] {
        // The name can be set only once the entry has an index; -1 means that the text was not
        // added, and the name is dropped with it.
        const int index = combo->AddString(m_strContent);
        if (index != -1)
            combo->SetItemName(index, m_strName);
    });
}
