// Device broadcasts from the simulated Plug and Play manager (a driver's audio interface
// enabled at start and disabled at removal), keyboard layouts and their change request, and the
// removal of queued mouse messages after a long operation.
#include <thread>

#include <hxuser.h>
#include <hxwinmm.h>
#include <wdk/hxkernel.h>

#include "AudioTestDriver.h"
#include "Win32Fixture.h"

namespace device_broadcast_test {

const GUID kAudio = {0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

struct Heard {
    UINT msg;
    WPARAM wp;
    LPARAM lp;
    std::u16string name;
};
std::vector<Heard> g_heard;

LRESULT ListenerProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_DEVICECHANGE) {
        auto* di = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lp);
        g_heard.push_back({m, wp, 0, di && di->dbcc_classguid == kAudio ? di->dbcc_name : u""});
        return TRUE;
    }
    if (m == WM_INPUTLANGCHANGE || (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) || m == WM_KEYDOWN ||
        m == WM_USER)
        g_heard.push_back({m, wp, lp, u""});
    return DefWindowProcW(h, m, wp, lp);
}

class DeviceBroadcastTest : public Win32Test {
protected:
    void SetUp() override {
        Win32Test::SetUp();
        HxMachineReset();
        HxResetWindows();
        HxResetUserSystem();
        HxResetMixers();
        g_heard.clear();
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = ListenerProc;
        wc.lpszClassName = u"HxListener";
        ASSERT_NE(RegisterClassExW(&wc), 0);
        window_ = CreateWindowExW(0, u"HxListener", u"Listener", WS_POPUP | WS_VISIBLE, 0, 0, 200,
                                  200, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override {
        HxMachineReset();
        HxResetUserSystem();
        HxResetMixers();
        HxSetKeyboardLayouts({});
        HxResetWindows();
        Win32Test::TearDown();
    }
    void Pump() {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
    HWND window_ = nullptr;
};

TEST_F(DeviceBroadcastTest, InterfacesOfTheSimulatedComputerReachTheWindows) {
    HxSetSystemVersion(5, 1, 2600, VER_PLATFORM_WIN32_NT, u"Service Pack 3");
    ASSERT_TRUE(audiotestdriver::Register());
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kAudio;
    HDEVNOTIFY n = RegisterDeviceNotificationW(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    ASSERT_NE(n, nullptr);
    const UINT winmm = RegisterWindowMessageW(u"winmm_devicechange");

    // The headset arrives: its driver enables the interface while it starts; the window hears of
    // it from user mode's own thread while it waits for messages.
    const unsigned device = audiotestdriver::Plug(u"0000");
    ASSERT_NE(device, 0u);
    MSG m;
    ASSERT_GT(GetMessageW(&m, window_, winmm, winmm), 0);
    EXPECT_EQ(m.wParam, WPARAM(DBT_DEVICEARRIVAL));
    const std::u16string link =
        u"\\\\?\\ROOT#HXAUDIOTEST#0000#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\Wave";
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0].wp, WPARAM(DBT_DEVICEARRIVAL));
    EXPECT_EQ(g_heard[0].name, link);
    EXPECT_EQ(audiotestdriver::LastLink(), u"\\??\\" + link.substr(4));

    // Its mixer goes with its interface.
    HxMixerDevice mixer;
    mixer.name = u"HX-70";
    mixer.destinations.resize(1);
    mixer.interfaceLink = audiotestdriver::LastLink();
    ASSERT_NE(HxMixerAddDevice(mixer), 0u);
    ASSERT_EQ(mixerGetNumDevs(), 1u);

    ASSERT_TRUE(audiotestdriver::Unplug(device));
    ASSERT_GT(GetMessageW(&m, window_, winmm, winmm), 0);
    EXPECT_EQ(m.wParam, WPARAM(DBT_DEVICEREMOVECOMPLETE));
    ASSERT_EQ(g_heard.size(), 2u);
    EXPECT_EQ(g_heard[1].wp, WPARAM(DBT_DEVICEREMOVECOMPLETE));
    EXPECT_EQ(g_heard[1].name, link);
    EXPECT_EQ(mixerGetNumDevs(), 0u);
    // The broadcaster thread counts the event done just after its last post.
    for (int i = 0; i < 5000 && HxPendingDeviceBroadcasts() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(HxPendingDeviceBroadcasts(), 0u);

    // Unregistered: the next device is only broadcast as "winmm_devicechange".
    EXPECT_TRUE(UnregisterDeviceNotification(n));
    ASSERT_NE(audiotestdriver::Plug(u"0001"), 0u);
    ASSERT_GT(GetMessageW(&m, window_, winmm, winmm), 0);
    EXPECT_EQ(g_heard.size(), 2u);
}

TEST_F(DeviceBroadcastTest, KeyboardLayoutsAndTheirChangeRequest) {
    const HKL us = reinterpret_cast<HKL>(ULONG_PTR(0x04090409));
    const HKL german = reinterpret_cast<HKL>(ULONG_PTR(0x04070407));
    const HKL russian = reinterpret_cast<HKL>(ULONG_PTR(0x04190419));
    HxSetKeyboardLayouts({us, german, russian});
    EXPECT_EQ(GetKeyboardLayout(0), us);
    HKL list[3];
    EXPECT_EQ(GetKeyboardLayoutList(0, nullptr), 3);
    EXPECT_EQ(GetKeyboardLayoutList(2, list), 0);
    ASSERT_EQ(GetKeyboardLayoutList(3, list), 3);
    EXPECT_EQ(list[1], german);

    // The language bar asks; the window's default handling activates the layout, and the window
    // is told.
    SetFocus(window_);
    HxRequestInputLanguage(german);
    Pump();
    EXPECT_EQ(GetKeyboardLayout(0), german);
    ASSERT_EQ(g_heard.size(), 1u);
    EXPECT_EQ(g_heard[0].msg, UINT(WM_INPUTLANGCHANGE));
    EXPECT_EQ(g_heard[0].lp, reinterpret_cast<LPARAM>(german));
    char16_t name[KL_NAMELENGTH];
    ASSERT_TRUE(GetKeyboardLayoutNameW(name));
    EXPECT_EQ(std::u16string(name), u"00000407");

    // Next and previous go round the list; the same layout again tells nobody.
    EXPECT_EQ(ActivateKeyboardLayout(reinterpret_cast<HKL>(HKL_NEXT), 0), german);
    EXPECT_EQ(GetKeyboardLayout(0), russian);
    EXPECT_EQ(g_heard.back().wp, WPARAM(204));  // the Cyrillic charset
    EXPECT_EQ(ActivateKeyboardLayout(reinterpret_cast<HKL>(HKL_NEXT), 0), russian);
    EXPECT_EQ(GetKeyboardLayout(0), us);
    EXPECT_EQ(ActivateKeyboardLayout(reinterpret_cast<HKL>(HKL_PREV), 0), us);
    EXPECT_EQ(GetKeyboardLayout(0), russian);
    const size_t told = g_heard.size();
    EXPECT_EQ(ActivateKeyboardLayout(russian, 0), russian);
    EXPECT_EQ(g_heard.size(), told);
    // Not installed: refused, nothing changes.
    SetLastError(0);
    EXPECT_EQ(ActivateKeyboardLayout(reinterpret_cast<HKL>(ULONG_PTR(0x040C040C)), 0), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetKeyboardLayout(0), russian);
    EXPECT_EQ(LoadKeyboardLayoutW(u"0000040C", 0), nullptr);
    EXPECT_EQ(LoadKeyboardLayoutW(u"zz", 0), nullptr);
    EXPECT_EQ(LoadKeyboardLayoutW(u"00000407", KLF_ACTIVATE), german);
    EXPECT_EQ(GetKeyboardLayout(0), german);

    // Another thread has a layout of its own.
    HKL other = nullptr;
    std::thread([&] { other = GetKeyboardLayout(0); }).join();
    EXPECT_EQ(other, us);
}

// What the program's FlushMouseMessages does: every queued mouse message of the thread, for all
// its windows, taken out with PeekMessageW and PM_REMOVE; other messages stay queued.
TEST_F(DeviceBroadcastTest, QueuedMouseMessagesCanBeFlushed) {
    static_assert(WM_MOUSEFIRST == 0x200 && WM_MOUSELAST == 0x20E);
    HWND second = CreateWindowExW(0, u"HxListener", u"", WS_POPUP | WS_VISIBLE, 300, 0, 100, 100,
                                  nullptr, nullptr, nullptr, nullptr);
    Pump();
    g_heard.clear();
    // Clicks on both windows while the program is busy, a key and a posted message among them.
    HxInjectMouseMove(50, 50);
    HxInjectMouseButton(HxButton::Left, true);
    HxInjectMouseButton(HxButton::Left, false);
    HxInjectKey('A', true);
    PostMessageW(window_, WM_USER, 7, 0);
    HxInjectMouseMove(350, 50);
    HxInjectMouseButton(HxButton::Right, true);
    HxInjectMouseButton(HxButton::Right, false);
    HxInjectMouseWheel(-120);
    MSG m;
    int removed = 0;
    while (PeekMessageW(&m, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE))
        ++removed;
    EXPECT_GE(removed, 7);
    Pump();
    std::vector<UINT> left;
    for (const Heard& h : g_heard)
        left.push_back(h.msg);
    EXPECT_EQ(left, (std::vector<UINT>{WM_KEYDOWN, WM_USER}));
    DestroyWindow(second);
}

}  // namespace device_broadcast_test
