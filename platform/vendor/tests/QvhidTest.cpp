// The headset-button library as the control program loads it, over a simulated headset's HID
// interface: presses reach the button function on the library's thread, button states reach
// the headset's indicators, the description protocol keeps to the sizes it is given.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <thread>

#include <hxusb.h>
#include <qvhid.h>
#include <hxwin32.h>
#include <windows.h>
#include <wdk/hxmachine.h>

#include "platform/usb/devices/UsbHeadsetCatalogue.h"
#include "platform/vendor/host/VendorHost.h"
#include "platform/win32/tests/Win32Fixture.h"

namespace {

// Four tests drive the headset-button library by its exported functions while a simulated headset
// on a simulated USB bus supplies the presses. SetUp starts the bus, plugs the headset, installs
// and loads the library and resolves its entry points; TearDown undoes this in reverse. Presses
// travel from PressButton through the library's reader to OnButton, which stores them in this
// shared record under its lock, and the test waits on the condition variable. Whoever touches the
// vectors must hold the lock, because OnButton runs on another thread.
struct Presses {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<HeadsetButtonRecord> records;
    std::vector<std::thread::id> threads;
    std::vector<DWORD> processes;
};
// Allocated once and not deleted here, so a callback that arrives while the process is ending
// still finds a live mutex.
Presses* g_Presses = new Presses;

// The record is copied because the pointer belongs to the caller. The three vectors grow together
// under one lock, so index i in each describes the same press.
void OnButton(HeadsetButtonRecord* r) {
    std::lock_guard hold(g_Presses->lock);
    g_Presses->records.push_back(*r);
    g_Presses->threads.push_back(std::this_thread::get_id());
    g_Presses->processes.push_back(GetCurrentProcessId());
    g_Presses->changed.notify_all();
}

class QvhidTest : public Win32Test {
protected:
    void SetUp() override {
        Win32Test::SetUp();
        {
            // The record is shared by all tests in the process, so presses left by an earlier test
            // would spoil the counts.
            std::lock_guard hold(g_Presses->lock);
            g_Presses->records.clear();
            g_Presses->threads.clear();
            g_Presses->processes.clear();
        }
        ASSERT_EQ(HxUsbStartBus(), STATUS_SUCCESS);
        headset_ = HxUsb::MakeHeadset("gpio-headset");
        ASSERT_TRUE(headset_ && headset_->buttons);
        ASSERT_NE(HxUsbPlug(headset_), 0u);
        ASSERT_TRUE(HxInstallVendorLibraries("Program Files/Vistaro"));
        module_ = LoadLibraryW(u"C:\\Program Files\\Vistaro\\Driver\\QVHID\\QVHID_X64.dll");
        ASSERT_NE(module_, nullptr);
        start_ = reinterpret_cast<PFN_StartDevice>(GetProcAddress(module_, "StartDevice"));
        close_ = reinterpret_cast<PFN_CloseDevice>(GetProcAddress(module_, "CloseDevice"));
        describe_ = reinterpret_cast<PFN_GetButtonDescription>(
            GetProcAddress(module_, "GetButtonDescription"));
        callback_ = reinterpret_cast<PFN_GetCallBack>(GetProcAddress(module_, "GetCallBack"));
        ASSERT_TRUE(start_ && close_ && describe_ && callback_);
        swprintf_ids();
    }
    void TearDown() override {
        // A failed assertion in SetUp leaves these pointers null, hence the checks. Closing comes
        // before FreeLibrary because the function lives in the module; its result is ignored since
        // a test may have closed already.
        if (close_)
            close_();
        if (module_)
            FreeLibrary(module_);
        HxUsbStopBus();
        HxMachineReset();
        Win32Test::TearDown();
    }
    // Turns the headset's ids into the text form StartDevice is given in these tests.
    void swprintf_ids() {
        auto hex = [](uint16_t v) {
            static const char16_t d[] = u"0123456789ABCDEF";
            std::u16string s = u"0X";
            // Takes four bits at a time from the top, so the result has four digits with leading
            // zeros: 0x0A5F becomes 0X0A5F.
            for (int i = 3; i >= 0; --i)
                s += d[(v >> (4 * i)) & 15];
            return s;
        };
        vendor_ = hex(headset_->VendorId());
        product_ = hex(headset_->ProductId());
    }
    // Waits until at least n presses are stored, or gives up after ten seconds and returns false.
    // The predicate covers presses that came before the wait began.
    bool WaitPresses(size_t n) {
        std::unique_lock hold(g_Presses->lock);
        return g_Presses->changed.wait_for(hold, std::chrono::seconds(10),
                                           [&] { return g_Presses->records.size() >= n; });
    }

    std::shared_ptr<HxUsb::CUsbDeviceModel> headset_;
    std::u16string vendor_, product_;
    HMODULE module_ = nullptr;
    PFN_StartDevice start_ = nullptr;
    PFN_CloseDevice close_ = nullptr;
    PFN_GetButtonDescription describe_ = nullptr;
    PFN_GetCallBack callback_ = nullptr;
};

TEST_F(QvhidTest, APressReachesTheButtonFunctionOnTheLibrarysThread) {
    EXPECT_NE(start_(&OnButton, u"0X0001", product_.c_str()), 0);  // no such headset
    EXPECT_NE(start_(&OnButton, u"0XZZ", product_.c_str()), 0);
    // The two refused starts above must leave the library able to start with the right ids.
    ASSERT_EQ(start_(&OnButton, vendor_.c_str(), product_.c_str()), 0);
    headset_->PressButton(105, true);
    headset_->PressButton(105, false);
    headset_->PressButton(99, true);  // no such button
    headset_->PressButton(108, true);
    ASSERT_TRUE(WaitPresses(2));
    {
        std::lock_guard hold(g_Presses->lock);
        // Four button calls give two records: the release of 105 and the unknown 99 produce none.
        ASSERT_EQ(g_Presses->records.size(), 2u);
        EXPECT_EQ(g_Presses->records[0].nCode, 105);
        EXPECT_EQ(g_Presses->records[0].nKind, 7);
        EXPECT_EQ(g_Presses->records[0].nFlow, 0);
        EXPECT_EQ(g_Presses->records[1].nCode, 108);
        EXPECT_EQ(g_Presses->records[1].nKind, 2);
        EXPECT_EQ(g_Presses->records[1].nFlow, 1);
        EXPECT_NE(g_Presses->threads[0], std::this_thread::get_id());
    }
    // Closed: no further calls.
    ASSERT_EQ(close_(), 0);
    headset_->PressButton(105, true);
    // Absence of a call cannot be waited for, so the test allows 100 ms for a stray one before
    // counting.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard hold(g_Presses->lock);
    EXPECT_EQ(g_Presses->records.size(), 2u);
}

// Started by a program, the library reads the collection it opened for that program: the
// press reaches the button function on a thread of the same process.
TEST_F(QvhidTest, APressReachesAProgramThatStartedTheLibrary) {
    HANDLE program = HxStartProgram(u"C:\\Program Files\\Vistaro\\Vistaro.exe", u"",
                                    [this]() -> DWORD {
                                        if (start_(&OnButton, vendor_.c_str(),
                                                   product_.c_str()) != 0)
                                            return 1;
                                        headset_->PressButton(105, true);
                                        // The wait is bounded, so the program ends even without a
                                        // press. Its exit code tells the failures apart: 1 for a
                                        // refused start, 2 for no press in time.
                                        const bool pressed = WaitPresses(1);
                                        close_();
                                        return pressed ? 0 : 2;
                                    });
    ASSERT_NE(program, nullptr);
    const DWORD pid = HxProcessIdOf(program);
    // The program's function uses this fixture through its captured pointer, so the test must not
    // finish before it.
    ASSERT_EQ(WaitForSingleObject(program, INFINITE), WAIT_OBJECT_0);
    // 99 is none of the function's own results, so it cannot pass for one.
    DWORD code = 99;
    ASSERT_TRUE(GetExitCodeProcess(program, &code));
    CloseHandle(program);
    EXPECT_EQ(code, 0u);
    std::lock_guard hold(g_Presses->lock);
    ASSERT_EQ(g_Presses->records.size(), 1u);
    EXPECT_EQ(g_Presses->records[0].nCode, 105);
    EXPECT_EQ(g_Presses->processes[0], pid);
}

TEST_F(QvhidTest, TheButtonStateSetsTheIndicatorAndTheDescriptionKeepsToItsSize) {
    ASSERT_EQ(start_(&OnButton, vendor_.c_str(), product_.c_str()), 0);
    PFN_QVHID_BUTTON_STATE state = nullptr;
    ASSERT_EQ(callback_(&state), 0);
    ASSERT_NE(state, nullptr);
    HeadsetButtonRecord r{};
    r.nCode = 105;
    r.nState = 1;
    ASSERT_EQ(state(&r, 0), 0);
    EXPECT_EQ(headset_->Indicator(105), 1);
    EXPECT_EQ(headset_->Indicator(108), 0);
    r.nCode = 77;
    EXPECT_NE(state(&r, 0), 0);
    EXPECT_NE(state(nullptr, 0), 0);

    ULONG size = 0;
    // Without a buffer the call fails but still reports the size needed.
    EXPECT_EQ(describe_(nullptr, &size), E_INVALIDARG);
    EXPECT_EQ(size, 64u);
    BYTE buffer[64];
    std::memset(buffer, 0xEE, sizeof(buffer));
    // 40 bytes hold one 32-byte entry and part of the next. The answer is cut to the whole entry,
    // and the 0xEE fill shows that nothing past it was written.
    size = 40;
    ASSERT_EQ(describe_(buffer, &size), S_OK);
    EXPECT_EQ(size, 32u);
    HeadsetButtonRecord first;
    std::memcpy(&first, buffer, sizeof(first));
    EXPECT_EQ(first.nCode, 105);
    // State and indicator are 1 because of the state call made above for button 105.
    EXPECT_EQ(first.nState, 1);
    EXPECT_EQ(first.nKind, 7);
    EXPECT_EQ(first.nIndicator, 1);
    for (size_t i = 32; i < sizeof(buffer); ++i)
        ASSERT_EQ(buffer[i], 0xEE) << i;
    size = 64;
    ASSERT_EQ(describe_(buffer, &size), S_OK);
    EXPECT_EQ(size, 64u);
    EXPECT_NE(describe_(buffer, nullptr), S_OK);
}

TEST_F(QvhidTest, AnUnpluggedHeadsetEndsTheReader) {
    ASSERT_EQ(start_(&OnButton, vendor_.c_str(), product_.c_str()), 0);
    // The fixture's shared pointer keeps the model alive after the unplug, so it can still be
    // pressed.
    HxUsbUnplug(HxUsbPortOf(headset_.get()));
    headset_->PressButton(105, true);
    PFN_QVHID_BUTTON_STATE state = nullptr;
    ASSERT_EQ(callback_(&state), 0);
    HeadsetButtonRecord r{};
    // 108 is a button this headset has, so the refusal comes from the missing headset and not from
    // an unknown code.
    r.nCode = 108;
    r.nState = 1;
    EXPECT_NE(state(&r, 0), 0);
    EXPECT_EQ(close_(), 0);
}

}  // namespace
