// The base of every modal skinned dialog of the program: a skinned dialog that loads its layout
// when it opens, joins the main dialog's list of open dialogs while it is open, keeps a small
// table of texts through which its opener and its handler exchange values, and redraws layers
// and refreshes handlers for code running on other threads (the posted messages below).
#pragma once

#include <list>
#include <map>
#include <string>

#include "controlprogram/core/BaseHandler.h"
#include "controlprogram/skin/windows/SkinDialog.h"

class CUIDialog : public CxSkinDialog {
    DECLARE_DYNAMIC(CUIDialog)

public:
    // The program's dialog templates.
    static constexpr UINT kMainDialogTemplate = 102;
    static constexpr UINT kMessageBoxTemplate = 200;
    static constexpr UINT kPopupDialogTemplate = 201;

    CUIDialog(UINT templateId, CWnd* parent);
    ~CUIDialog() override;

    // The layout file loaded when the dialog opens ("" loads none).
    void SetLayoutPath(const std::u16string& path) { m_strLayoutPath = path; }
    const std::u16string& GetLayoutPath() const { return m_strLayoutPath; }

    void SetControlText(const std::u16string& name, const std::u16string& text);
    // Empty when the name was never set.
    std::u16string GetControlText(const std::u16string& name) const;
    void ClearControlTexts() { m_mapControlText.clear(); }

    // Filled by the opener of a profile dialog for the dialog's handler.
    std::list<std::u16string>& GetStringList() { return m_lstStrings; }

    // Hides and shows the visible window again where it is, then repaints its layers at once.
    virtual void Refresh();

    // Whether `layer` is the root or a layer of the tree of a dialog of the program that is
    // still open (any thread may ask; `layer` is only compared, never read).
    static bool IsLiveLayer(CLayerWnd* layer);

protected:
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    afx_msg void OnDestroy();
    DECLARE_MESSAGE_MAP()

private:
    // Whether `layer` is in the tree of an open dialog of the program (of `only` when given).
    static bool IsInLiveTree(CLayerWnd* layer, CUIDialog* only);
    bool IsMainWindow();
    // Clicks the first shown, enabled cancel button of the dialog; false when it has none.
    bool PressCancelButton();

    std::u16string m_strLayoutPath;
    std::map<std::u16string, std::u16string> m_mapControlText;
    std::list<std::u16string> m_lstStrings;
};
