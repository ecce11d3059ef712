// ATL's modal dialogs over the dialog manager: the virtual message map with its handled flag,
// the init parameter, EndDialog's result, the base map's DLGINIT step, the dialog procedure's
// binding, OnFinalMessage, and the owner's WM_ENTERIDLE while the box waits.
#include <atlwin.h>
#include <hxuser.h>

#include "platform/win32/tests/Win32Fixture.h"
#include "platform/win32/tests/resources/TestResource.h"

namespace {

// `handleInit`: the class's own WM_INITDIALOG entry handles the message, so the base map's
// DLGINIT step is not reached unless the handler runs ExecuteDlgInit itself.
template <template <class, class> class Base>
class CStatements : public Base<CStatements<Base>, CWindow> {
public:
    using BaseMap = Base<CStatements<Base>, CWindow>;
    enum { IDD = IDD_STATEMENTS };
    BEGIN_MSG_MAP(CStatements)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_ID_HANDLER(IDOK, OnOk)
    MESSAGE_HANDLER(WM_USER, OnUnhandled)
    if constexpr (requires { &BaseMap::ExecuteDlgInit; }) {
        CHAIN_MSG_MAP(BaseMap)
    }
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM lParam, BOOL& handled) {
        param = lParam;
        if constexpr (requires { &BaseMap::ExecuteDlgInit; }) {
            if (runDlgInit)
                this->ExecuteDlgInit(IDD);
        }
        items = int(this->SendDlgItemMessage(IDC_COMBO, CB_GETCOUNT));
        handled = handleInit ? TRUE : FALSE;
        SendMessageW(this->m_hWnd, WM_USER, 0, 0);
        PostMessageW(this->m_hWnd, WM_COMMAND, IDOK, 0);
        modalDuringRun = this->m_bModal;
        return TRUE;
    }
    LRESULT OnOk(WORD, WORD, HWND, BOOL&) {
        itemsAtEnd = int(this->SendDlgItemMessage(IDC_COMBO, CB_GETCOUNT));
        this->EndDialog(42);
        return 0;
    }
    LRESULT OnUnhandled(UINT, WPARAM, LPARAM, BOOL& handled) {
        handled = FALSE;  // left to the dialog manager
        ++unhandled;
        return 0;
    }
    void OnFinalMessage(HWND h) override {
        finalWindow = h;
        windowAtFinal = this->m_hWnd;
    }
    bool handleInit = true;
    bool runDlgInit = false;
    LPARAM param = 0;
    int items = -1;
    int itemsAtEnd = -1;
    int unhandled = 0;
    bool modalDuringRun = false;
    HWND finalWindow = nullptr;
    HWND windowAtFinal = reinterpret_cast<HWND>(1);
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

TEST_F(AtlDialogTest, ModalDialogsRunTheirVirtualMessageMapAndTheAxBaseMapFillsTheLists) {
    // The class handles WM_INITDIALOG itself: the DLGINIT data comes only where it asks.
    CStatements<CAxDialogImpl> handled;
    EXPECT_EQ(handled.DoModal(nullptr, 7), 42);
    EXPECT_EQ(handled.param, 7);
    EXPECT_EQ(handled.items, 0);
    EXPECT_EQ(handled.itemsAtEnd, 0);
    EXPECT_EQ(handled.unhandled, 1);
    EXPECT_TRUE(handled.modalDuringRun);
    EXPECT_FALSE(handled.m_bModal);
    EXPECT_NE(handled.finalWindow, nullptr);  // called after WM_NCDESTROY, without a window
    EXPECT_EQ(handled.windowAtFinal, nullptr);

    CStatements<CAxDialogImpl> ownInit;
    ownInit.runDlgInit = true;
    EXPECT_EQ(ownInit.DoModal(nullptr, 0), 42);
    EXPECT_EQ(ownInit.items, 2);  // "6" and "8" from the template's DLGINIT data

    // Left unhandled, the message reaches the base map, which fills the lists after the class's
    // handler ran.
    CStatements<CAxDialogImpl> chained;
    chained.handleInit = false;
    EXPECT_EQ(chained.DoModal(nullptr, 0), 42);
    EXPECT_EQ(chained.items, 0);
    EXPECT_EQ(chained.itemsAtEnd, 2);

    CStatements<CDialogImpl> plain;
    plain.handleInit = false;
    EXPECT_EQ(plain.DoModal(nullptr, 9), 42);
    EXPECT_EQ(plain.param, 9);
    EXPECT_EQ(plain.itemsAtEnd, 0);

    // Through the map's interface, the first virtual of the class.
    CStatements<CAxDialogImpl> viaBase;
    CMessageMap* map = &viaBase;
    LRESULT result = 0;
    EXPECT_FALSE(map->ProcessWindowMessage(nullptr, WM_DESTROY, 0, 0, result, 0));
    EXPECT_EQ(viaBase.GetDialogProc(), viaBase.GetDialogProc());
    EXPECT_EQ(viaBase.CreateActiveXControls(IDD_STATEMENTS), S_OK);
}

// A box that waits for input tells its owner, which may drive it from there.
struct IdleOwner {
    static LRESULT Proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
        if (msg == WM_ENTERIDLE && wp == MSGF_DIALOGBOX) {
            ++idles;
            box = reinterpret_cast<HWND>(lp);
            if (idles == 1)
                PostMessageW(box, WM_NULL, 0, 0);  // the box waits again after it
            if (idles == 2)
                PostMessageW(box, WM_COMMAND, IDCANCEL, 0);  // unhandled: the box stays
            if (idles == 3)
                EndDialog(box, 5);
            return 0;
        }
        return DefWindowProcW(h, msg, wp, lp);
    }
    static inline int idles = 0;
    static inline HWND box = nullptr;
};

class CIdle : public CAxDialogImpl<CIdle> {
public:
    enum { IDD = IDD_STATEMENTS };
    BEGIN_MSG_MAP(CIdle)
    CHAIN_MSG_MAP(CAxDialogImpl<CIdle>)
    END_MSG_MAP()
};

TEST_F(AtlDialogTest, TheOwnerHearsWhenTheBoxWaits) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = IdleOwner::Proc;
    wc.lpszClassName = u"AtlIdleOwner";
    RegisterClassW(&wc);
    HWND owner = CreateWindowExW(0, u"AtlIdleOwner", u"owner", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                                 nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    IdleOwner::idles = 0;
    CIdle box;
    EXPECT_EQ(box.DoModal(owner), 5);
    EXPECT_EQ(IdleOwner::idles, 3);
    EXPECT_FALSE(IsWindow(IdleOwner::box));
    EXPECT_TRUE(IsWindowEnabled(owner));
    DestroyWindow(owner);
}

}  // namespace
