// The text box in a real skinned dialog: typed characters and Return reach it through the
// dialog's message filter, and a caret redraw queued for a box deleted since is dropped.
#include <gtest/gtest.h>

#include "controlprogram/skin/windows/SkinDialog.h"
#include "controlprogram/skin/controls/SkinTextBox.h"
#include "controlprogram/skin/tests/ControlFixture.h"

using namespace skin_controls_test;

namespace skin_text_box_dialog_test {

// Runs a text box inside a real dialog window built from a template in memory. Pump plays the
// application's message loop: each message is offered to the dialog's PreTranslateMessage first
// and dispatched only if that does not take it. Tests inject keys or advance the clock, then pump
// and look at the box and the recorded reports.
class SkinTextBoxDialogTest : public SkinTest {
protected:
    void SetUp() override {
        SkinTest::SetUp();
        // Stores the low word first, the order a 32-bit value has in a Windows dialog template.
        auto dword = [&](DWORD v) {
            templ_.push_back(WORD(v));
            templ_.push_back(WORD(v >> 16));
        };
        dword(WS_POPUP);
        dword(0);
        // No controls, position 0, 0 and size 100 by 60 in dialog units, then three zero words for
        // no menu, the default class and no title.
        for (WORD v : {0, 0, 0, 100, 60, 0, 0, 0})
            templ_.push_back(v);
        dialog_ = new CxSkinDialog;
        ASSERT_TRUE(
            dialog_->CreateIndirect(reinterpret_cast<LPCDLGTEMPLATE>(templ_.data()), nullptr));
        dialog_->SetSurfaceSize(300, 100);
        static_cast<IxSkinObject*>(dialog_)->Create();
        dialog_->ShowWindow(SW_SHOW);
        handler_ = new RecordingHandler;
        dialog_->SetListener(handler_);
        box_ = Build<CxSkinTextBox>(dialog_, 10, 10, 200, 26, u"Box");
    }
    void TearDown() override {
        // The window goes before the object that handles its messages.
        dialog_->DestroyWindow();
        delete dialog_;
        SkinTest::TearDown();
    }
    void Pump() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // A message handled earlier in the loop may have destroyed the window, so it is
            // checked each time.
            if (IsWindow(dialog_->m_hWnd) && dialog_->PreTranslateMessage(&msg))
                continue;
            DispatchMessageW(&msg);
        }
    }
    std::vector<WORD> templ_;
    CxSkinDialog* dialog_ = nullptr;
    RecordingHandler* handler_ = nullptr;
    CxSkinTextBox* box_ = nullptr;
};

TEST_F(SkinTextBoxDialogTest, KeysReachTheFocusedBoxThroughTheDialog) {
    // Two kinds of focus are needed: the layer focus picks the box within the dialog, the window
    // focus brings the injected keys to the dialog.
    box_->SetFocus();
    ::SetFocus(dialog_->m_hWnd);
    HxInjectText(u"42");
    HxInjectKey(VK_LEFT, true);
    HxInjectKey(VK_LEFT, false);
    HxInjectKey(VK_RETURN, true);
    HxInjectKey(VK_RETURN, false);
    Pump();
    EXPECT_EQ(box_->GetText(), u"42");
    EXPECT_EQ(box_->GetCaret(), 1);
    EXPECT_EQ(handler_->Texts("submit"), std::vector<std::u16string>{u"42"});
    // Return in an ordinary dialog triggers the default button and can close it; here the box
    // takes it as a submit.
    EXPECT_TRUE(IsWindow(dialog_->m_hWnd));
}

TEST_F(SkinTextBoxDialogTest, ARedrawQueuedForADeletedBoxIsDropped) {
    box_->SetFocus();
    Advance(530);
    MSG msg;
    // PM_NOREMOVE leaves the redraw queued, so that it outlives the box deleted below.
    ASSERT_TRUE(PeekMessageW(&msg, dialog_->m_hWnd, CxSkinTextBox::kRedrawMessage,
                             CxSkinTextBox::kRedrawMessage, PM_NOREMOVE));
    dialog_->SetFocusLayer(nullptr);
    static_cast<CLayerWnd*>(static_cast<CLayerDialog*>(dialog_))->RemoveChild(box_);
    delete box_;
    box_ = nullptr;
    Pump();  // the dialog looks the layer up in its tree and finds nothing
    // Another blink period passes without a new message, so the caret timer ended with the box.
    Advance(530);
    EXPECT_FALSE(PeekMessageW(&msg, dialog_->m_hWnd, CxSkinTextBox::kRedrawMessage,
                              CxSkinTextBox::kRedrawMessage, PM_NOREMOVE));
}

}  // namespace skin_text_box_dialog_test
