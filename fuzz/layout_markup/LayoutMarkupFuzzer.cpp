// Layout markup over fuzzed files: two dictionaries, the design dictionary naming them (fuzzed
// too, when the input gives one) and a layout (which may embed itself), loaded through the
// controller into a headless skinned dialog, into a skinned menu and with a placement
// rectangle, with recording controls. Every load must end, and every control must be gone with
// its window.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include <gdiplus.h>
#include <windows.h>

#include "controlprogram/skin/markup/QvlController.h"
#include "controlprogram/skin/Handler.h"
#include "controlprogram/skin/markup/QvlElements.h"
#include "controlprogram/skin/windows/SkinDialog.h"
#include "controlprogram/skin/SkinHost.h"
#include "controlprogram/skin/tests/QvlRecordingControls.h"
#include "platform/gfx/Surface.h"
#include "fuzz/common/FuzzSupport.h"

namespace {

// A handler that does nothing; every one made must be released by its window.
class FuzzHandler final : public IHandler {
public:
    // The counter belongs to the skin host and goes up here and down in Release(), so it holds the
    // number of handlers not yet released.
    explicit FuzzHandler(int* live) : live_(live) { ++*live_; }
    void OnPanelChanged(int, int) override {}
    int OnButtonClicked(const WCHAR*) override { return 0; }
    int OnButtonRightClicked(const WCHAR*) override { return 0; }
    int OnButtonDoubleClicked(const WCHAR*) override { return 0; }
    void OnSelectionChanged(const WCHAR*, int) override {}
    int OnTextSubmitted(const WCHAR*, const WCHAR*) override { return 0; }
    int OnContextMenu(const WCHAR*) override { return 0; }
    int OnRedrawRequest(const WCHAR*) override { return 0; }
    int OnEditEnded(const WCHAR*, const WCHAR*) override { return 0; }
    void OnMenuShown(const WCHAR*, int) override {}
    void OnMenuCommand(const WCHAR*, int, const WCHAR*) override {}
    int OnSpeakerMoved(int, float, float, int) override { return 0; }
    int OnSpeakersRotated(const float*, int) override { return 0; }
    void OnRotationFinished() override {}
    int OnSliderChanged(const WCHAR*, float, int) override { return 0; }
    void OnTestSoundStarted(int) override {}
    void OnTestSoundStopped(int) override {}
    std::u16string& GetName(std::u16string& out) override { return out = u"FuzzHandler"; }
    void Refresh() override {}
    void OnDeviceEvent(void*, int) override {}
    void SetPanel(CLayerWnd*) override {}
    void OnLeave() override {}
    int HasSpeakerRoom() override { return 0; }
    // The handler deletes itself, so its pointer is dead after this call. A second release would
    // touch freed memory, and a missing one leaves the counter above 0 at the end of the input.
    void Release() override {
        --*live_;
        delete this;
    }
    int IsChanged() override { return 0; }
    int IsControlVisible(const WCHAR*) override { return 1; }
    int IsControlEnabled(const WCHAR*) override { return 1; }

private:
    int* live_;
};

class FuzzSkinHost final : public ISkinHost {
public:
    // Empty names and names with a colon in second place pass unchanged; others go under the skin
    // folder. "D1.qvl" becomes "C:\Skin\D1.qvl", while "C:\Skin\D2.qvl" stays as it is.
    std::u16string MakeSkinPath(const std::u16string& name) override {
        if (name.empty() || (name.size() >= 2 && name[1] == u':'))
            return name;
        return u"C:\\Skin\\" + name;
    }
    std::u16string TranslateText(const std::u16string& text) override {
        return text == u"ml_Key" ? u"Text" : text;
    }
    std::u16string GetSkinFolder() override { return u"C:\\Skin\\"; }
    // Layout names beginning "H" have handlers.
    IHandler* CreateHandler(const std::u16string& name) override {
        // The new handler passes to the caller, which has to release it. Other names, the empty
        // one included, get null, so layouts without a handler are covered as well.
        return !name.empty() && name[0] == u'H' ? new FuzzHandler(&liveHandlers) : nullptr;
    }
    int liveHandlers = 0;
};

std::vector<WORD> DialogTemplate() {
    // A DLGTEMPLATE written out in words: style in two halves, extended style, no items, position
    // 0,0, size 100 by 60, no menu and the default class. The title and its terminating zero
    // follow. The style does not include DS_SETFONT, so no font data is needed after it.
    std::vector<WORD> w = {WORD(WS_POPUP), WORD(WS_POPUP >> 16), 0, 0, 0, 0, 0, 100, 60, 0, 0};
    for (char16_t c : std::u16string(u"Skin"))
        w.push_back(c);
    w.push_back(0);
    return w;
}

struct Setup {
    Setup() {
        HxSetSandboxRoot(root.Path());
        HxRegistryOpen(":memory:");
        Gdiplus::GdiplusStartupInput in;
        Gdiplus::GdiplusStartup(&token, &in, nullptr);
        SetSkinHost(&host);
        qvl_test::InstallRecordingControls();
        std::filesystem::create_directories(root.Path() + "/Skin");
        // A readable image for the image attributes ("ok.png").
        if (auto image = hx::gfx::Surface::Create(4, 4))
            image->WritePng(root.Path() + "/Skin/ok.png");
    }
    hxfuzz::TempRoot root;
    FuzzSkinHost host;
    ULONG_PTR token = 0;
    std::vector<WORD> templ = DialogTemplate();
};

void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    FuzzedDataProvider in(data, size);
    // A backslash followed by another character ends such a string, and a doubled one stands for a
    // single backslash. One input can thus be split into several files of its own choosing.
    const std::string d1 = in.ConsumeRandomLengthString(2048);
    const std::string d2 = in.ConsumeRandomLengthString(2048);
    // The merged-dictionaries file: fuzzed too, or (when empty) the one naming both.
    std::string merged = in.ConsumeRandomLengthString(1024);
    // The default names one dictionary relatively and the other by its full path, so both forms of
    // a source are resolved.
    if (merged.empty()) {
        merged =
            "<ResourceDictionary.MergedDictionaries>"
            "<ResourceDictionary Source=\"D1.qvl\"/><ResourceDictionary "
            "Source=\"C:\\Skin\\D2.qvl\"/>"
            "</ResourceDictionary.MergedDictionaries>";
    }
    // The whole int range is allowed, so a rectangle may be inverted, or so wide that right minus
    // left does not fit an int.
    const int left = in.ConsumeIntegral<int>(), top = in.ConsumeIntegral<int>();
    const int right = in.ConsumeIntegral<int>(), bottom = in.ConsumeIntegral<int>();
    // This takes all that is left, so it must stay the last read from the provider.
    const std::string layout = in.ConsumeRemainingBytesAsString();
    setup.root.Put("Skin/D1.qvl", d1.data(), d1.size());
    setup.root.Put("Skin/D2.qvl", d2.data(), d2.size());
    setup.root.Put("Skin/DesignDictResource.qvl", merged.data(), merged.size());
    setup.root.Put("Skin/Layout.qvl", layout.data(), layout.size());
    // Ids start afresh for each input, so an input gives the same ids alone as in a long run.
    CQvlController::ResetControlIds();

    CQvlController* controller = CQvlController::Create();
    if (!controller)
        Fail("no controller");
    const std::u16string path = u"C:\\Skin\\Layout.qvl";
    {
        auto* dialog = new CxSkinDialog;
        dialog->CreateIndirect(reinterpret_cast<LPCDLGTEMPLATE>(setup.templ.data()), nullptr);
        // The same file goes into the same dialog repeatedly: here without a rectangle, then
        // through Load() under a parent, then with the rectangle. Later loads therefore meet a
        // dialog that may already hold controls.
        controller->LoadInto(path, dialog, nullptr);
        const PlacementRect rect{left, top, right, bottom};
        CQvlWindow* parent = CQvlWindow::Create(dialog);
        IxSkinObject* root = controller->Load(path, parent, &rect);
        // A menu made at the root of a load is its caller's.
        if (root && root->GetTypeName() == u"SkinMenu")
            delete dynamic_cast<CxSkinDialog*>(root);
        // Releases only the wrapper around the dialog; the dialog itself is used again by the next
        // load.
        parent->Release();
        controller->LoadInto(path, dialog, &rect);
        {
            // The menu has a scope of its own, so it and the controls loaded into it are gone
            // before the recorders are checked.
            qvl_test::RecMenu menu;
            controller->LoadInto(path, &menu, nullptr);
        }
        // The window is destroyed before its object is deleted, so that its controls and handlers
        // are let go while the dialog object still exists.
        dialog->DestroyWindow();
        delete dialog;
    }
    controller->Release();
    // Only meaningful once the dialog, the menu and the controller are gone, since any of them
    // could still hold a control. The recorders and the handler count last across inputs, so a
    // leftover would otherwise be blamed on a later input.
    if (!qvl_test::Recorders().empty())
        Fail("a control outlived its window");
    if (setup.host.liveHandlers != 0)
        Fail("a handler outlived its window");
    return 0;
}
