/*
 * Builds the layout's canvas elements, either around an existing host object or with a panel of
 * their own, and ties their objects to handlers. Attributes go to two targets found by casting:
 * stretch mode and visibility to the control, background, scrolling and animation to the panel
 * interface. A missing target leaves the canvas's own handling of the attribute without effect.
 * The Name attribute is what binds a handler, through BindMarkupHandler.
 */
#include "controlprogram/skin/markup/QvlElements.h"

#include <new>

#include "controlprogram/skin/Handler.h"
#include "controlprogram/skin/markup/QvlControlTable.h"
#include "controlprogram/skin/windows/SkinCtrl.h"
#include "controlprogram/skin/drawing/SkinDraw.h"
#include "controlprogram/skin/SkinHost.h"

IHandler* BindMarkupHandler(CxSkinObject* object, const std::u16string& name, CLayerWnd* panel) {
    if (!object)
        return nullptr;
    // A handler bound before the load (the main dialog's) stays; none is made beside it.
    if (IHandler* bound = object->GetListener())
        return bound;
    // The host picks the handler by the markup name; when it gives none, the object stays without
    // a listener and null is returned.
    IHandler* handler = GetSkinHost()->CreateHandler(name);
    if (!handler)
        return nullptr;
    object->SetListener(handler);
    handler->SetPanel(panel);
    return handler;
}

CQvlCanvas* CQvlCanvas::Create(IxSkinObject* host) {
    auto* element = new (std::nothrow) CQvlCanvas;
    if (!element)
        return nullptr;
    if (host)
        element->m_pSkinObject = host;
    else
        element->AdoptControl(qvl::MakeControl(GetQvlControlTable().createPanel));
    return element;
}

bool CQvlCanvas::ParseAttribute(const std::u16string& name, const std::u16string& value) {
    // The common names run first and the panel's own after them whatever they answered, so
    // "Name" and "Visibility" act twice.
    const bool common = CQvlObject::ParseAttribute(name, value);
    if (!m_pSkinObject || value.empty())
        return common;
    CxSkinCtrl* control = GetControl();
    auto* panel = dynamic_cast<IxSkinPanel*>(m_pSkinObject);
    const std::u16string& n = name;
    if (n == u"Name") {
        return qvl::Guarded(
            [&] { BindMarkupHandler(dynamic_cast<CxSkinObject*>(m_pSkinObject), value, control); });
    }
    if (n == u"Background.Image") {
        // Checked before loading, since the loaded bitmap belongs to the caller and would have no
        // taker without a panel.
        if (!panel)
            return common;
        Gdiplus::Bitmap* bitmap = LoadImageFile(qvl::SkinPath(value).c_str());
        if (!bitmap)
            return common;
        return qvl::Guarded([&] { panel->SetBackgroundImage(bitmap); });
    }
    if (n == u"Stretch") {
        // A negative mode is not passed on: the control keeps its setting, yet the attribute
        // counts as handled.
        const int mode = qvl::ReadStretch(value);
        if (control && mode >= 0)
            control->SetStretchMode(mode);
        return true;
    }
    if (n == u"Visibility") {
        if (control)
            control->SetVisible(value != u"Hidden", 1);
        return true;
    }
    if (!panel)
        return common;
    // The last argument picks the axis, 0 for cx and 1 for cy.
    if (n == u"Scroll.cx")
        return qvl::Guarded([&] { panel->SetScrollRange(qvl::ReadInt(value), 0); });
    if (n == u"Scroll.cy")
        return qvl::Guarded([&] { panel->SetScrollRange(qvl::ReadInt(value), 1); });
    if (n == u"Page.cx")
        return qvl::Guarded([&] { panel->SetScrollStep(qvl::ReadInt(value), 0); });
    if (n == u"Page.cy")
        return qvl::Guarded([&] { panel->SetScrollStep(qvl::ReadInt(value), 1); });
    if (n == u"Animate.Style") {
        const int style = value == u"D3D" ? 2 : value == u"2D" ? 1 : 0;
        return qvl::Guarded([&] { panel->SetAnimateStyle(style); });
    }
    return common;
}
