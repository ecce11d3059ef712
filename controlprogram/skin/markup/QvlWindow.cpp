/*
 * Maps the attributes of the markup's window element onto a dialog that already exists. Unlike an
 * element that makes its own control, this one is attached to the host given to Create, and
 * ParseAttribute then works on that dialog directly, without asking the base class first.
 */
#include "controlprogram/skin/markup/QvlElements.h"

#include <new>

#include "controlprogram/skin/windows/SkinDialog.h"

CQvlWindow* CQvlWindow::Create(IxSkinObject* host) {
    auto* element = new (std::nothrow) CQvlWindow;
    // A host of another type is not attached; the caller still gets an element, but without this
    // dialog to work on.
    if (element && host && dynamic_cast<CxSkinDialog*>(host))
        element->m_pSkinObject = host;
    return element;
}

bool CQvlWindow::ParseAttribute(const std::u16string& name, const std::u16string& value) {
    auto* dialog = m_pSkinObject ? dynamic_cast<CxSkinDialog*>(m_pSkinObject) : nullptr;
    if (!dialog || value.empty())
        return false;
    IxSkinDialog* skin = dialog;
    CLayerDialog* root = dialog;
    const std::u16string& n = name;
    if (n == u"Name") {
        return qvl::Guarded([&] {
            BindMarkupHandler(dialog, value, root);
            skin->SetSkinName(value.c_str());
        });
    }
    if (n == u"Title")
        return qvl::Guarded([&] { skin->SetWindowText(qvl::Translate(value).c_str()); });
    if (n == u"Background.Image")
        return qvl::Guarded([&] { skin->SetBackgroundImage(qvl::SkinPath(value).c_str()); });
    if (n == u"Stretch") {
        const int mode = qvl::ReadStretch(value);
        if (mode >= 0)
            root->SetStretchMode(mode);
        return true;
    }
    // Accepted so that it does not count as unknown; the value is not used.
    if (n == u"AllowsTransparency")
        return true;
    if (n == u"Opacity")
        return qvl::Guarded([&] { skin->SetTransparency(qvl::ReadTransparency(value), 0); });
    if (n == u"Topmost") {
        // The topmost state belongs to a real window, so before one exists the attribute is
        // accepted without effect.
        if (dialog->m_hWnd) {
            ::SetWindowPos(dialog->m_hWnd, qvl::IsTrue(value) ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0,
                           0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
        }
        return true;
    }
    if (n == u"AutoHidden")
        return qvl::Guarded([&] { skin->SetHideOnDeactivate(qvl::IsTrue(value)); });
    if (n == u"Width" || n == u"Height") {
        // Stored as given, negative values too.
        (n == u"Width" ? m_nWidth : m_nHeight) = qvl::ReadInt(value);
        // Each of the two attributes passes both stored sizes on. After the first one the other
        // size is still its earlier value, and the second call completes the pair.
        dialog->SetSurfaceSize(m_nWidth, m_nHeight);
        return true;
    }
    if (n == u"CornerRadius") {
        dialog->SetCornerRadius(qvl::ReadInt(value));
        return true;
    }
    return false;
}
