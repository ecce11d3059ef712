// The headset-button library: finds the headset's button collection by its vendor and product
// ids through the HID class, reads its input reports on a thread of its own and calls the
// program's button function for each press; the program's button states go back to the headset
// as output reports that set the buttons' indicators. The reading thread is one of the
// program's own (CreateThread): the collection's handle is the program's, and a thread the
// program did not start could not use it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <hidsdi.h>
#include <qvhid.h>
#include <setupapi.h>
#include <windows.h>

namespace hx::vendor::qvhid {
namespace qvhid_library_detail {

// One CButtons object owns the open device, and the four exported functions and the ButtonState
// callback all reach it through Buttons(). Start parses the ids, opens the matching collection and
// starts ReadLoop on a new thread; Close stops that loop and then releases the handle. SetState
// sends an indicator report and remembers the state, which Record puts into the records that
// Describe and the button function receive. m_Lock guards the handle, the function pointer and the
// states shared between the reading thread and the program's calls.
constexpr BYTE kButtonReport = 0x30;     // {id, code, 1 pressed / 0 released}
constexpr BYTE kIndicatorReport = 0x31;  // {id, code, state}
constexpr USAGE kVendorPage = 0xFF00;
constexpr int kNotFound = 1, kBadArguments = 2, kNotStarted = 3, kDeviceFailed = 4;

// The buttons this headset has: code, kind, flow.
struct Button {
    // The code must fit in a byte, because both report formats carry it in one.
    LONG code, kind, flow;
};
// A button's position here is also its index in m_States, so another row needs a larger m_States.
constexpr Button kButtons[] = {{105, 7, 0}, {108, 2, 1}};

// "0X1234" or "1234": a 16-bit hexadecimal id.
bool ParseId(const WCHAR* text, USHORT* out) {
    if (!text)
        return false;
    size_t i = 0;
    // text[1] is looked at only after a '0', so an empty string is not read past its terminator.
    if (text[0] == u'0' && (text[1] == u'x' || text[1] == u'X'))
        i = 2;
    ULONG v = 0;
    size_t digits = 0;
    for (; text[i]; ++i, ++digits) {
        const WCHAR c = text[i];
        int d = c >= u'0' && c <= u'9'   ? c - u'0'
                : c >= u'a' && c <= u'f' ? c - u'a' + 10
                : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                         : -1;
        // A fifth digit is refused even after leading zeros: "1234" passes, "01234" does not. This
        // keeps the value within 16 bits.
        if (d < 0 || digits >= 4)
            return false;
        // For "0x2A" v goes 0, 2, then 2 * 16 + 10 = 42.
        v = v * 16 + ULONG(d);
    }
    // Catches an empty text and a bare "0x".
    if (digits == 0)
        return false;
    *out = USHORT(v);
    return true;
}

class CButtons {
public:
    ~CButtons() { Close(); }

    int Start(PFN_QVHID_BUTTON_EVENT function, const WCHAR* vendor, const WCHAR* product) {
        USHORT vid = 0, pid = 0;
        // The arguments are checked before Close, so a bad call leaves a running device as it was.
        // A well-formed id that is not found still ends the previous session.
        if (!function || !ParseId(vendor, &vid) || !ParseId(product, &pid))
            return kBadArguments;
        Close();
        HANDLE h = Find(vid, pid);
        if (h == INVALID_HANDLE_VALUE)
            return kNotFound;
        {
            std::lock_guard hold(m_Lock);
            m_hDevice = h;
            m_pfnButton = function;
            m_bStop = false;
            // Cleared before the thread exists, so that a later Close waits for the loop.
            m_bExited = false;
        }
        HANDLE thread = CreateThread(nullptr, 0, &CButtons::ReadThread, this, 0, &m_ThreadId);
        if (!thread) {
            std::lock_guard hold(m_Lock);
            m_bExited = true;
            m_pfnButton = nullptr;
            CloseHandle(m_hDevice);
            m_hDevice = INVALID_HANDLE_VALUE;
            return kDeviceFailed;
        }
        m_hThread = thread;
        return 0;
    }

    // Closing when nothing is open is a success. When called from another thread, it does not
    // return while the button function is still running.
    int Close() {
        HANDLE h;
        {
            std::lock_guard hold(m_Lock);
            h = m_hDevice;
            m_bStop = true;
        }
        if (h == INVALID_HANDLE_VALUE)
            return 0;
        if (m_hThread) {
            // On the reading thread a wait would never end, since m_bExited is set only when
            // ReadLoop returns, and ReadLoop is what is calling.
            if (m_ThreadId == GetCurrentThreadId()) {
                // The button function closed the device: the loop ends when it returns.
            } else {
                // A cancel reaches only a read that is waiting: cancel until the loop has ended.
                std::unique_lock hold(m_Lock);
                // The loop may be between two reads when a cancel is sent and then enter the next
                // read, so the cancel is repeated about every 20 ms. The lock is dropped meanwhile
                // because the loop needs it to finish.
                while (!m_bExited) {
                    hold.unlock();
                    CancelIoEx(h, nullptr);
                    hold.lock();
                    m_Exited.wait_for(hold, std::chrono::milliseconds(20),
                                      [&] { return m_bExited; });
                }
                hold.unlock();
                // m_bExited is set just before the thread ends; this waits for the remainder.
                WaitForSingleObject(m_hThread, INFINITE);
            }
            CloseHandle(m_hThread);
            m_hThread = nullptr;
            m_ThreadId = 0;
        }
        std::lock_guard hold(m_Lock);
        CloseHandle(m_hDevice);
        m_hDevice = INVALID_HANDLE_VALUE;
        m_pfnButton = nullptr;
        return 0;
    }

    HRESULT Describe(BYTE* buffer, ULONG* size) {
        if (!size)
            return E_POINTER;
        const ULONG needed =
            ULONG(sizeof(kButtons) / sizeof(kButtons[0]) * sizeof(HeadsetButtonRecord));
        // A null buffer is the size query: the caller gets the bytes needed together with
        // E_INVALIDARG, not S_OK.
        if (!buffer) {
            *size = needed;
            return E_INVALIDARG;
        }
        // Whole records only, never more than the size given.
        const ULONG records = std::min<ULONG>(*size / ULONG(sizeof(HeadsetButtonRecord)),
                                              ULONG(sizeof(kButtons) / sizeof(kButtons[0])));
        // With room for one and a half records, one is copied and *size becomes the size of one;
        // with less than one record, it becomes 0 and the result is still S_OK.
        for (ULONG i = 0; i < records; ++i) {
            HeadsetButtonRecord r = Record(kButtons[i]);
            std::memcpy(buffer + i * sizeof(r), &r, sizeof(r));
        }
        *size = records * ULONG(sizeof(HeadsetButtonRecord));
        return S_OK;
    }

    int SetState(HeadsetButtonRecord* record) {
        if (!record)
            return kBadArguments;
        // An unknown code is refused before the device is looked at, so it gives kBadArguments
        // even when nothing is started.
        const Button* b = Lookup(record->nCode);
        if (!b)
            return kBadArguments;
        // Held through the output report, because Close takes the same lock before it closes the
        // handle.
        std::lock_guard hold(m_Lock);
        if (m_hDevice == INVALID_HANDLE_VALUE)
            return kNotStarted;
        // Any nonzero state is sent as 1: code 108 with state 5 becomes {0x31, 108, 1}.
        BYTE report[3] = {kIndicatorReport, BYTE(b->code), BYTE(record->nState ? 1 : 0)};
        if (!HidD_SetOutputReport(m_hDevice, report, sizeof(report)))
            return kDeviceFailed;
        // Updated only after the report succeeded, so a failed call leaves the earlier state on
        // record.
        m_States[b - kButtons] = record->nState ? 1 : 0;
        return 0;
    }

private:
    static const Button* Lookup(LONG code) {
        for (const Button& b : kButtons)
            if (b.code == code)
                return &b;
        return nullptr;
    }

    // Takes m_Lock, which is not recursive, so callers must not hold it.
    HeadsetButtonRecord Record(const Button& b) {
        HeadsetButtonRecord r{};
        r.nCode = b.code;
        {
            std::lock_guard hold(m_Lock);
            r.nState = m_States[&b - kButtons];
        }
        r.nKind = b.kind;
        r.nFlow = b.flow;
        r.nIndicator = 1;
        return r;
    }

    // The first HID collection of the ids whose capabilities are the button collection's.
    static HANDLE Find(USHORT vid, USHORT pid) {
        GUID hidClass;
        HidD_GetHidGuid(&hidClass);
        HDEVINFO set = SetupDiGetClassDevsW(&hidClass, nullptr, nullptr,
                                            DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
        if (set == INVALID_HANDLE_VALUE)
            return INVALID_HANDLE_VALUE;
        HANDLE found = INVALID_HANDLE_VALUE;
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof(data);
        for (DWORD i = 0; found == INVALID_HANDLE_VALUE &&
                          SetupDiEnumDeviceInterfaces(set, nullptr, &hidClass, i, &data);
             ++i) {
            DWORD needed = 0;
            // This first call is expected to fail; it is made for the length in needed.
            SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &needed, nullptr);
            if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) || needed > 4096)
                continue;
            // The two spare zero bytes keep the path terminated.
            std::vector<BYTE> buffer(needed + 2, 0);
            auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
            // The API wants the size of the fixed structure here, not that of the whole buffer.
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
            if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, nullptr))
                continue;
            HANDLE h =
                CreateFileW(detail->DevicePath, GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
            if (h == INVALID_HANDLE_VALUE)
                continue;
            HIDD_ATTRIBUTES a{};
            a.Size = sizeof(a);
            PHIDP_PREPARSED_DATA preparsed = nullptr;
            HIDP_CAPS caps{};
            // The order matters: preparsed data is fetched last, so ok is true exactly when there
            // is something to free.
            bool ok = HidD_GetAttributes(h, &a) && a.VendorID == vid && a.ProductID == pid &&
                      HidD_GetPreparsedData(h, &preparsed);
            if (ok) {
                // The report lengths include the id byte, so 3 covers id, code and state.
                ok = HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS &&
                     caps.UsagePage == kVendorPage && caps.InputReportByteLength >= 3 &&
                     caps.OutputReportByteLength >= 3;
                HidD_FreePreparsedData(preparsed);
            }
            // The matching handle stays open and passes to the caller; the others are closed here.
            if (ok)
                found = h;
            else
                CloseHandle(h);
        }
        SetupDiDestroyDeviceInfoList(set);
        return found;
    }

    static DWORD WINAPI ReadThread(LPVOID self) {
        static_cast<CButtons*>(self)->ReadLoop();
        return 0;
    }

    void ReadLoop() {
        // Its destructor reports the end of the loop on every return path, which Close waits for.
        struct Exit {
            CButtons* self;
            ~Exit() {
                std::lock_guard hold(self->m_Lock);
                self->m_bExited = true;
                self->m_Exited.notify_all();
            }
        } exit{this};
        HANDLE h;
        {
            std::lock_guard hold(m_Lock);
            h = m_hDevice;
        }
        BYTE report[64];
        for (;;) {
            DWORD read = 0;
            const BOOL ok = ReadFile(h, report, sizeof(report), &read, nullptr);
            if (m_bStop || !ok)
                return;  // stopped, or the headset is gone
            // Only whole button reports of a known button, pressed.
            if (read < 3 || read > sizeof(report) || report[0] != kButtonReport || report[2] != 1)
                continue;
            // {0x30, 105, 1} finds the first button; the release {0x30, 105, 0} was already
            // dropped above.
            const Button* b = Lookup(report[1]);
            if (!b)
                continue;
            HeadsetButtonRecord r = Record(*b);
            PFN_QVHID_BUTTON_EVENT f;
            {
                std::lock_guard hold(m_Lock);
                // Checked again because Close may have begun since the read returned.
                f = m_bStop ? nullptr : m_pfnButton;
            }
            // The function may call back into SetState or Close, which take m_Lock. The record
            // lives on this stack and is valid only during the call.
            if (f)
                f(&r);  // no lock of the library held
        }
    }

    std::mutex m_Lock;
    HANDLE m_hDevice = INVALID_HANDLE_VALUE;
    PFN_QVHID_BUTTON_EVENT m_pfnButton = nullptr;
    // Atomic because ReadLoop tests it after each read without the lock.
    std::atomic<bool> m_bStop{false};
    bool m_bExited = true;  // the reading loop has ended (m_Lock)
    std::condition_variable m_Exited;
    // The last states sent successfully, 0 or 1, in kButtons order; Close and Start do not reset
    // them.
    LONG m_States[2] = {0, 0};
    HANDLE m_hThread = nullptr;
    DWORD m_ThreadId = 0;
};

CButtons& Buttons() {
    static CButtons buttons;  // goes with the module
    return buttons;
}

int ButtonState(HeadsetButtonRecord* record, int) {
    return Buttons().SetState(record);
}

}  // namespace qvhid_library_detail
}  // namespace hx::vendor::qvhid

namespace qv = hx::vendor::qvhid::qvhid_library_detail;

#define HX_EXPORT extern "C" __attribute__((visibility("default")))

HX_EXPORT int StartDevice(PFN_QVHID_BUTTON_EVENT function, const WCHAR* vendor,
                          const WCHAR* product) {
    return qv::Buttons().Start(function, vendor, product);
}
// Works before StartDevice; until a device is open, the function handed out answers kNotStarted
// for a known button.
HX_EXPORT int GetCallBack(PFN_QVHID_BUTTON_STATE* slot) {
    if (!slot)
        return qv::kBadArguments;
    *slot = &qv::ButtonState;
    return 0;
}
HX_EXPORT HRESULT GetButtonDescription(BYTE* buffer, ULONG* size) {
    return qv::Buttons().Describe(buffer, size);
}
HX_EXPORT int CloseDevice() {
    return qv::Buttons().Close();
}
