// The simulated sound control panel: started as "control.exe mmsys.cpl", listing the scripted
// endpoint; its properties sheet with the page of the effects extension the FX store names.
#include <devicetopology.h>
#include <hxcoreaudio.h>
#include <hxuser.h>
#include <objbase.h>
#include <prsht.h>
#include <shellapi.h>
#include <windows.h>
#include <wdk/hxmachine.h>

#include "platform/win32/tests/ScriptedFilters.h"
#include "platform/win32/tests/Win32Fixture.h"
#include "platform/win32/tests/comserver/HxTestServer.h"

namespace {

// Runs the simulated sound control panel against one scripted endpoint and checks what its windows
// show. Setup brings up a driver, a device and COM in that order, then keeps the default render
// endpoint's id, which the properties test uses to open both the FX store and the sheet. Each test
// hands the panel a callback that gets the open window, inspects and pictures it, and posts the
// message that closes it. Results travel back through locals captured by reference, so they are
// checked only after the window has ended.
class SoundPanelTest : public Win32Test {
protected:
    void SetUp() override {
        Win32Test::SetUp();
        HxResetWindows();
        scripted::Reset();
        // The driver is registered under the same hardware id that the root device carries below,
        // before that device is enumerated, so enumeration can match the two.
        ASSERT_EQ(HxRegisterDriver(u"HXKSPAIR", {scripted::kHardwareId}, scripted::DriverEntry), STATUS_SUCCESS);
        std::filesystem::create_directories(Host("Program Files/HxTest"));
        std::filesystem::copy_file(HX_WIN32_COM_SERVER, Host("Program Files/HxTest/HxComServer.dll"));
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        HxRootDevice d;
        d.HardwareIds = {scripted::kHardwareId};
        d.DeviceDescription = u"HX-70 Test Headset";
        HxDeviceId id = 0;
        ASSERT_EQ(HxRootEnumerateDevice(d, &id), STATUS_SUCCESS);
        HxAudioEndpointsSettle();
        IMMDeviceEnumerator* e = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                   reinterpret_cast<void**>(&e)),
                  S_OK);
        IMMDevice* endpoint = nullptr;
        ASSERT_EQ(e->GetDefaultAudioEndpoint(eRender, eConsole, &endpoint), S_OK);
        LPWSTR raw = nullptr;
        endpoint->GetId(&raw);
        // The id is copied before its buffer goes back to the COM task allocator, which GetId
        // allocated it from.
        endpoint_ = raw;
        CoTaskMemFree(raw);
        endpoint->Release();
        e->Release();
    }
    void TearDown() override {
        // Null in the test that loads no library, hence the check; the module goes before COM is
        // shut down.
        if (module_)
            FreeLibrary(module_);
        CoFreeUnusedLibraries();
        CoUninitialize();
        HxResetWindows();
        HxMachineReset();
        Win32Test::TearDown();
    }
    void Pump() {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
    // Does nothing unless HX_SCREENSHOT_DIR is set; overwriting lets a repeated run replace its
    // earlier picture instead of throwing.
    void Keep(const std::string& path, const char* name) {
        if (const char* dir = std::getenv("HX_SCREENSHOT_DIR"))
            std::filesystem::copy_file(path, std::string(dir) + "/" + name,
                                       std::filesystem::copy_options::overwrite_existing);
    }

    std::u16string endpoint_;
    HMODULE module_ = nullptr;
};

TEST_F(SoundPanelTest, TheEndpointsFxStoreNamesTheExtensionWhosePageTheSheetShows) {
    module_ = LoadLibraryW(u"C:\\Program Files\\HxTest\\HxComServer.dll");
    ASSERT_NE(module_, nullptr);
    typedef HRESULT (*EntryFn)();
    ASSERT_EQ(reinterpret_cast<EntryFn>(GetProcAddress(module_, "DllRegisterServer"))(), S_OK);
    auto facts = reinterpret_cast<HxTestPageFactsFn>(GetProcAddress(module_, "HxTestPageFactsGet"));
    ASSERT_NE(facts, nullptr);

    IPropertyStore* fx = nullptr;
    ASSERT_EQ(HxOpenEndpointFxStore(endpoint_.c_str(), STGM_READWRITE, &fx), S_OK);
    // The value borrows a string literal, so it must not be passed to PropVariantClear, which
    // would free it.
    PROPVARIANT ui{};
    ui.vt = VT_LPWSTR;
    ui.pwszVal = const_cast<LPWSTR>(u"{5F0C1D35-3A4B-4C5D-8E9F-A0B1C2D3E4F5}");
    ASSERT_EQ(fx->SetValue(PKEY_FX_UserInterfaceClsid, ui), S_OK);
    fx->Release();

    std::vector<std::u16string> titles;
    const std::string path = Host("sound-properties.png");
    bool pictured = false;
    // The callback runs while the sheet is open: one page is alive inside it, and none after the
    // call returns.
    const INT_PTR result = HxSoundPanelProperties(nullptr, endpoint_.c_str(), [&](HWND sheet) {
        HxTestPageFacts f{};
        facts(&f);
        EXPECT_EQ(f.pagesAlive, 1u);
        EXPECT_TRUE(SendMessageW(sheet, PSM_SETCURSEL, 1, 0));  // the extension's page
        Pump();
        pictured = HxWindowScreenshot(sheet, path);
        // Posted, not sent, so the press is handled after the callback has returned to the sheet's
        // own loop.
        PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_OK, 0);
    });
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(pictured);
    Keep(path, "sound-properties.png");
    HxTestPageFacts f{};
    facts(&f);
    EXPECT_EQ(f.addPages, 1);
    EXPECT_EQ(std::u16string(f.endpointId), endpoint_);
    EXPECT_TRUE(f.hadFxStore);
    EXPECT_EQ(f.pagesAlive, 0u);
    EXPECT_EQ(f.released, 1);
    ASSERT_EQ(reinterpret_cast<EntryFn>(GetProcAddress(module_, "DllUnregisterServer"))(), S_OK);
}

TEST_F(SoundPanelTest, ControlExeWithMmsysCplShowsTheEndpoints) {
    std::string path = Host("sound-panel.png");
    // Stays -1 if the list is not found, which an empty list's 0 could not show.
    int rows = -1;
    bool pictured = false;
    HxInstallSoundControlPanel([&](HWND panel) {
        HWND list = nullptr;
        for (HWND c = GetWindow(panel, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
            if (GetWindowLongPtrW(c, GWLP_ID) == 1001)
                list = c;
        rows = list ? int(SendMessageW(list, 0x1000 + 4 /* LVM_GETITEMCOUNT */, 0, 0)) : -1;
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&m);
        pictured = HxWindowScreenshot(panel, path);
        PostMessageW(panel, WM_CLOSE, 0, 0);
    });
    // ShellExecuteW signals success by a value above 32; the test pins it to exactly 42.
    EXPECT_EQ(ShellExecuteW(nullptr, u"open", u"control.exe", u"mmsys.cpl", nullptr, SW_SHOWNORMAL),
              reinterpret_cast<HINSTANCE>(ULONG_PTR(42)));
    // The callback fills rows and pictured, so neither is read before this wait succeeds.
    ASSERT_TRUE(HxWaitSoundControlPanel(60000));
    EXPECT_EQ(rows, 1);
    EXPECT_TRUE(pictured);
    Keep(path, "sound-panel.png");
}

}  // namespace
