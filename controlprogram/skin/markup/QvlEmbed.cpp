/*
 * Places another layout, or one of two contents supplied by the host, at a rectangle inside the
 * parent control. The element makes no control of its own: it gathers name, position and
 * visibility from its attributes and the parent's skin object when attached, and acts in
 * OnElementReady, which needs both. An ordinary name starts a nested load under the parent
 * element, so the new controls hang below the parent and not below the embed.
 */
#include "controlprogram/skin/markup/QvlElements.h"

#include <algorithm>
#include <new>

#include "controlprogram/skin/windows/LayerWnd.h"
#include "controlprogram/skin/markup/QvlController.h"
#include "controlprogram/skin/SkinHost.h"
#include "controlprogram/skin/windows/SkinObject.h"
#include "controlprogram/skin/Utility.h"

namespace qvl_embed_detail {

// A layout name is a file name in the skin folder, never a path.
bool IsPlainLayoutName(const std::u16string& name) {
    // A colon would allow a drive, a slash a folder and ".." a step upwards. A name such as "a..b"
    // is refused too.
    return name.find_first_of(u"\\/:") == std::u16string::npos &&
           name.find(u"..") == std::u16string::npos;
}

}  // namespace qvl_embed_detail

CQvlEmbed* CQvlEmbed::Create() {
    return new (std::nothrow) CQvlEmbed;
}

// An empty value keeps the field's default. Only the exact word "Hidden" hides the content; any
// other value shows it.
bool CQvlEmbed::ParseAttribute(const std::u16string& name, const std::u16string& value) {
    if (value.empty())
        return false;
    if (name == u"Name")
        m_strName = value;
    else if (name == u"Left")
        m_nLeft = qvl::ReadInt(value);
    else if (name == u"Top")
        m_nTop = qvl::ReadInt(value);
    else if (name == u"Width")
        m_nEmbedWidth = qvl::ReadInt(value);
    else if (name == u"Height")
        m_nEmbedHeight = qvl::ReadInt(value);
    else if (name == u"Visibility")
        m_bVisible = value != u"Hidden";
    else
        return false;
    return true;
}

// There is no control to hand to the parent, so this only links the element for release and
// remembers where the content goes.
void CQvlEmbed::AttachToParent(CQvlObject* parent) {
    if (!parent)
        return;
    JoinParent(parent);
    m_pParentSkinObject = parent->GetSkinObject();
}

void CQvlEmbed::OnElementReady() {
    // The rectangle in 64 bits first: markup sizes may be anything.
    const auto edge = [](int origin, int size) {
        // Left 10 with Width 200 gives a right edge of 210. Left 2147483647 with Width 10 would
        // overflow an int; here it stays at 2147483647.
        return LONG(
            std::clamp<long long>(static_cast<long long>(origin) + size, INT32_MIN, INT32_MAX));
    };
    const RECT rect{m_nLeft, m_nTop, edge(m_nLeft, m_nEmbedWidth), edge(m_nTop, m_nEmbedHeight)};
    ISkinHost* host = GetSkinHost();
    // The two reserved names go to the host and never reach the file load; Visibility has no
    // effect on them. This one takes the handler of the main skin object, and without one nothing
    // is placed.
    if (m_strName == u"FrameContent") {
        CxSkinObject* main = host->GetMainSkinObject();
        if (IHandler* handler = main ? main->FindListener() : nullptr)
            host->SetContentFrame(handler, m_pParentSkinObject, rect);
        return;
    }
    // Here the handler is that of the parent control, not of the main object.
    if (m_strName == u"PanelProfileListContent") {
        auto* parent =
            m_pParentSkinObject ? dynamic_cast<CxSkinObject*>(m_pParentSkinObject) : nullptr;
        if (IHandler* handler = parent ? parent->FindListener() : nullptr)
            host->LoadProfileList(handler, m_pParentSkinObject, rect);
        return;
    }
    if (!m_pParent || !m_pParentSkinObject || m_strName.empty() ||
        !qvl_embed_detail::IsPlainLayoutName(m_strName))
        return;
    IQvlController* controller = host->GetLayoutController();
    // Without a controller from the host, the one running the current load is used.
    if (!controller)
        controller = CQvlController::GetActive();
    if (!controller)
        return;
    const std::u16string folder = host->GetSkinFolder();
    // Folder and name are joined with nothing between them, so this relies on the folder ending in
    // a separator.
    const std::u16string path = FormatString(u"%s%s.qvl", folder.c_str(), m_strName.c_str());
    PlacementRect placement{rect.left, rect.top, rect.right, rect.bottom};
    // Because a rectangle is passed, the load does not release m_pParent, which the running load
    // still needs.
    IxSkinObject* root = controller->Load(path, m_pParent, &placement);
    if (auto* layer = root ? dynamic_cast<CLayerWnd*>(root) : nullptr)
        layer->SetVisible(m_bVisible, 1);
}
