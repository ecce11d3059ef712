// ATL's modal dialogs over the dialog manager: the message map with its handled flag, the init
// parameter, EndDialog's result, and the template's DLGINIT data applied before WM_INITDIALOG.
#include <atlwin.h>
#include <hxuser.h>

#include "platform/win32/tests/Win32Fixture.h"
#include "platform/win32/tests/resources/TestResource.h"

namespace {

template <template <class> class Base>
class CStatements : public Base<CStatements<Base>> {
public:
    enum { IDD = IDD_STATEMENTS };
    BEGIN_MSG_MAP(CStatements)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_ID_HANDLER(IDOK, OnOk)
    MESSAGE_HANDLER(WM_USER, OnUnhandled)
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM lParam, BOOL&) {
        param = lParam;
        items = int(this->SendDlgItemMessage(IDC_COMBO, CB_GETCOUNT));
        SendMessageW(this->m_hWnd, WM_USER, 0, 0);
        PostMessageW(this->m_hWnd, WM_COMMAND, IDOK, 0);
        return TRUE;
    }
    LRESULT OnOk(WORD, WORD, HWND, BOOL&) {
        this->EndDialog(42);
        return 0;
    }
    LRESULT OnUnhandled(UINT, WPARAM, LPARAM, BOOL& handled) {
        handled = FALSE;  // left to the dialog manager
        ++unhandled;
        return 0;
    }
    LPARAM param = 0;
    int items = -1;
    int unhandled = 0;
};

class AtlDialogTest : public Win32Test {
protected:
    void SetUp() override {
        Win32Test::SetUp();
        HxResetWindows();
    }
    void TearDown() override {
        HxResetWindows();
        Win32Test::TearDown();
    }
};

TEST_F(AtlDialogTest, ModalDialogsRunTheirMessageMapAndTheAxFormFillsItsLists) {
    CStatements<CAxDialogImpl> ax;
    EXPECT_EQ(ax.DoModal(nullptr, 7), 42);
    EXPECT_EQ(ax.param, 7);
    EXPECT_EQ(ax.items, 2);  // "6" and "8" from the template's DLGINIT data
    EXPECT_EQ(ax.unhandled, 1);

    CStatements<CDialogImpl> plain;
    EXPECT_EQ(plain.DoModal(nullptr, 9), 42);
    EXPECT_EQ(plain.param, 9);
    EXPECT_EQ(plain.items, 0);
}

}  // namespace
