// The controls' tests: a headless skinned window with a handler bound to it that records every
// report with the thread it came on, controls built as the layout reader builds them, and the
// mouse driven through the simulated input.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "controlprogram/skin/tests/SkinFixture.h"

namespace skin_controls_test {

using namespace skin_test;

struct Report {
    std::string kind;  // "click", "rclick", "dblclick", "slider", "panel"
    std::u16string name;
    float value = 0;
    int flag = 0;
    DWORD thread = 0;
};

class RecordingHandler : public TestHandler {
public:
    RecordingHandler() : TestHandler(nullptr) {}
    int OnButtonClicked(const WCHAR* name) override {
        reports.push_back({"click", name, 0, 0, GetCurrentThreadId()});
        if (onClick)
            onClick(name);
        return 1;
    }
    int OnButtonRightClicked(const WCHAR* name) override {
        reports.push_back({"rclick", name, 0, 0, GetCurrentThreadId()});
        return 0;
    }
    int OnButtonDoubleClicked(const WCHAR* name) override {
        reports.push_back({"dblclick", name, 0, 0, GetCurrentThreadId()});
        return 0;
    }
    int OnSliderChanged(const WCHAR* name, float value, int final) override {
        reports.push_back({"slider", name, value, final, GetCurrentThreadId()});
        return 0;
    }
    void OnPanelChanged(int axis, int position) override {
        reports.push_back({"panel", u"", float(position), axis, GetCurrentThreadId()});
    }
    size_t Count(const std::string& kind) const {
        size_t n = 0;
        for (const auto& r : reports)
            n += r.kind == kind;
        return n;
    }

    std::vector<Report> reports;
    std::function<void(const WCHAR*)> onClick;
};

// Geometry, owner and creation as the layout reader applies them.
template <class T>
T* Build(IxSkinObject* parent, int l, int t, int w, int h, const WCHAR* name = u"",
         T* control = nullptr) {
    if (!control)
        control = new T;
    IxSkinCtrl* ctrl = control;
    ctrl->SetLeft(l);
    ctrl->SetTop(t);
    ctrl->SetWidth(w);
    ctrl->SetHeight(h);
    ctrl->SetName(name);
    static_cast<IxSkinObject*>(control)->SetParent(parent);
    static_cast<IxSkinObject*>(control)->Create();
    return control;
}

class ControlTest : public SkinTest {
protected:
    void SetUp() override {
        SkinTest::SetUp();
        handler = new RecordingHandler;
    }
    void TearDown() override {
        dialog.Close();
        if (bound_)
            dialog.ReleaseListener();
        else
            delete handler;
        SkinTest::TearDown();
    }
    // The window at (100, 100); the handler bound to it.
    void Open(int w, int h) {
        dialog.Open(100, 100, w, h);
        dialog.SetListener(handler);
        bound_ = true;
    }
    void Move(int x, int y) {
        const POINT p = dialog.Screen(x, y);
        HxInjectMouseMove(p.x, p.y);
        dialog.Pump();
    }
    void Press(bool down) {
        HxInjectMouseButton(HxButton::Left, down);
        dialog.Pump();
    }
    void Click(int x, int y) {
        Move(x, y);
        Press(true);
        Press(false);
    }
    void Tick(int ms) {
        Advance(ms);
        dialog.Pump();
    }
    // A pixel of the window as it is on the screen (straight ARGB over the white desktop).
    uint32_t Pixel(int x, int y) {
        RECT r;
        GetWindowRect(dialog.hwnd, &r);
        return ScreenPixel(r.left + x, r.top + y);
    }
    // The window's pixels now, for many reads (straight ARGB over the white desktop).
    struct Frame {
        std::shared_ptr<hx::gfx::Surface> screen;
        POINT origin;
        uint32_t operator()(int x, int y) const {
            return screen ? screen->Pixel(origin.x + x, origin.y + y) : 0;
        }
    };
    Frame Capture() {
        RECT r;
        GetWindowRect(dialog.hwnd, &r);
        return Frame{HxComposeScreen(), POINT{r.left, r.top}};
    }
    void Shot(const std::string& name) {
        if (const char* dir = std::getenv("HX_SCREENSHOT_DIR"))
            HxWindowScreenshot(dialog.hwnd, std::string(dir) + "/" + name);
    }
    static int Red(uint32_t c) { return int((c >> 16) & 0xFF); }
    static int Green(uint32_t c) { return int((c >> 8) & 0xFF); }
    static int Blue(uint32_t c) { return int(c & 0xFF); }

    TestDialog dialog;
    RecordingHandler* handler = nullptr;  // owned by the dialog once bound

private:
    bool bound_ = false;
};

}  // namespace skin_controls_test
