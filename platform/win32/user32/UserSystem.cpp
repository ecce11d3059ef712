// user32's system side: metrics and parameters, the one monitor, the clipboard, message boxes
// (answered by a host hook or drawn as a plain standard box), the system messages the host can
// cause and device-interface broadcasts.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <thread>

#include <hxgdi.h>
#include <hxuser.h>
#include <windows.h>

#include <wdk/hxkernel.h>

#include "platform/wdk/KernelInternal.h"
#include "platform/win32/Win32Internal.h"

namespace hx::win32::usersys_detail {

// Keeps the simulated desktop's settings, clipboard, message boxes and device registrations in one
// locked state and answers the user32 calls from it. Device changes take a longer path: the
// callback installed by WatchPnp queues them, BroadcastLoop takes them one by one on its own
// thread, and HxDeviceInterfaceChanged sends them to the registered windows. The queue has a
// separate lock. Messages are sent and the message box hook is called with both locks free, so
// handlers may call back in. HxResetUserSystem also drops the device watch, which the next
// registration installs again.
struct Clipboard {
    HWND owner = nullptr;
    DWORD openThread = 0;
    std::map<UINT, HANDLE> data;
};

// With allClasses set, classGuid is not compared.
struct DeviceNotification {
    HWND window;
    bool allClasses;
    GUID classGuid;
};

struct SystemState {
    std::mutex lock;
    Clipboard clipboard;
    HxMessageBoxHook boxHook;
    std::vector<HxMessageBoxRecord> boxes;
    std::map<ULONG_PTR, DeviceNotification> notifications;
    // Starts above zero so that no registration gets a null handle. HxResetUserSystem leaves it
    // running on, so a handle from before a reset does not match a later registration.
    ULONG_PTR nextNotification = 0x100;
    int taskbarHeight = 40;
    std::vector<RECT> monitors;  // empty: the one screen
    // metricsFail wins over metricsSet: the query then fails even if metrics were supplied.
    bool metricsSet = false, metricsFail = false;
    int keyboardDelay = 1, keyboardSpeed = 31;
    NONCLIENTMETRICSW metrics{};
    UINT caretBlinkMs = 530;
};

SystemState& S() {
    static SystemState s;
    return s;
}

// Device-interface changes of the Plug and Play manager, broadcast from a thread of their own as
// Windows broadcasts them from its own service: the change is queued on the thread that made it
// (a driver starting or going) and the windows hear of it there, never inside the driver's call.
struct DeviceEvent {
    GUID interfaceClass;
    std::u16string link;  // the user-mode form "\\?\..."
    bool arrived;
};

struct DeviceBroadcaster {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<DeviceEvent> events;
    size_t busy = 0;  // events taken and not yet broadcast
    // The thread counts with the simulated computer's (a clock advance waits for a broadcast
    // to be heard) except while it sleeps for want of events; who queues one wakes it counted.
    bool asleep = false;
    bool started = false;
    ULONG watch = 0;  // the PnP manager's cookie
};

DeviceBroadcaster& TheBroadcaster() {
    static DeviceBroadcaster* b = new DeviceBroadcaster;  // its thread outlives every static
    return *b;
}

void BroadcastLoop() {
    hx::kernel::CountedThread counted;
    DeviceBroadcaster& b = TheBroadcaster();
    for (;;) {
        DeviceEvent e;
        {
            std::unique_lock hold(b.lock);
            while (b.events.empty()) {
                b.asleep = true;
                hx::kernel::ActivityEnd();
                // Waits for the flag, not for the queue: whoever clears `asleep` has also counted
                // this thread as active again. Other notifications on the same condition variable
                // leave it sleeping.
                b.wake.wait(hold, [&] { return !b.asleep; });
            }
            e = b.events.front();
            b.events.pop_front();
            // Raised under the same hold as the pop, so HxPendingDeviceBroadcasts never sees zero
            // while an event is between the queue and its windows.
            ++b.busy;
        }
        // Done before the broadcast, so it is complete by the time a window hears of the removal.
        if (!e.arrived)
            RemoveMixersOfInterface(e.link);
        // Runs without the queue's lock: windows may take seconds to answer, and a driver's thread
        // must still be able to queue its change meanwhile.
        HxDeviceInterfaceChanged(e.interfaceClass, e.link, e.arrived);
        std::lock_guard hold(b.lock);
        --b.busy;
        b.wake.notify_all();
    }
}

// Watches every interface class from now on (again after the machine forgot its watchers).
void WatchPnp() {
    DeviceBroadcaster& b = TheBroadcaster();
    ULONG old;
    {
        std::lock_guard hold(b.lock);
        old = b.watch;
        if (!b.started) {
            // Counted before the thread starts, leaving no gap in which it exists but is not
            // counted. The thread is started once and survives HxResetUserSystem.
            hx::kernel::ActivityBegin();
            std::thread(BroadcastLoop).detach();
            b.started = true;
        }
    }
    // The former watcher goes before the new one comes, otherwise a change would be queued twice.
    // This happens outside the lock, which the callback itself takes.
    if (old)
        HxUnwatchDeviceInterfaces(old);
    const ULONG cookie =
        HxWatchDeviceInterfaces(nullptr, [](REFGUID cls, const std::u16string& link, bool arrived) {
            std::u16string user = link;
            if (user.rfind(u"\\??\\", 0) == 0)
                user.replace(0, 4, u"\\\\?\\");
            DeviceBroadcaster& b = TheBroadcaster();
            std::lock_guard hold(b.lock);
            b.events.push_back(DeviceEvent{cls, std::move(user), arrived});
            if (b.asleep) {
                // Cleared under the lock, so of several changes queued in a row only the first
                // counts the thread as active again.
                b.asleep = false;
                hx::kernel::ActivityBegin();
            }
            b.wake.notify_all();
        });
    std::lock_guard hold(b.lock);
    b.watch = cookie;
}

RECT ScreenRect() {
    return RECT{0, 0, GetDeviceCaps(nullptr, HORZRES), GetDeviceCaps(nullptr, VERTRES)};
}

RECT WorkArea() {
    RECT r = ScreenRect();
    std::lock_guard hold(S().lock);
    // The taskbar takes the bottom strip: a screen 1080 high with a 40 high taskbar leaves 1040.
    // The max gives an empty area, not an inverted one, if the bar is taller than the screen.
    r.bottom = std::max<LONG>(r.top, r.bottom - S().taskbarHeight);
    return r;
}

HMONITOR ThePrimary() {
    return reinterpret_cast<HMONITOR>(ULONG_PTR(0x10001));
}

bool Intersects(const RECT& a, const RECT& b) {
    // Right and bottom edges lie outside a rectangle, so 0..100 and 100..200 touch without
    // intersecting.
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The monitors as (handle, rectangle), the primary first.
std::vector<RECT> Monitors() {
    std::vector<RECT> m;
    {
        std::lock_guard hold(S().lock);
        m = S().monitors;
    }
    // Called after the lock is released. The result has at least one entry, so callers may use
    // index 0 freely.
    if (m.empty())
        m.push_back(ScreenRect());
    return m;
}

HMONITOR MonitorHandle(size_t index) {
    // GetMonitorInfoW subtracts the same base to get the index back, so the two must change
    // together.
    return reinterpret_cast<HMONITOR>(ULONG_PTR(0x10001 + index));
}

// How far apart two rectangles are (0 when they meet), for the nearest monitor.
long long Distance(const RECT& a, const RECT& b) {
    // At most one of the two differences is positive, the gap on that axis; overlap makes both
    // negative and leaves 0. The sum stays squared, since it is only compared: gaps of 30 and 40
    // give 2500. The 64-bit casts keep far-apart coordinates from overflowing.
    const long long dx =
        std::max<long long>({0, LONGLONG(b.left) - a.right, LONGLONG(a.left) - b.right});
    const long long dy =
        std::max<long long>({0, LONGLONG(b.top) - a.bottom, LONGLONG(a.top) - b.bottom});
    return dx * dx + dy * dy;
}

}  // namespace hx::win32::usersys_detail

using namespace hx::win32;
using namespace hx::win32::usersys_detail;

BOOL SystemParametersInfoW(UINT action, UINT, PVOID param, UINT) {
    // Refused before the action is looked at, as every action handled here writes through the
    // pointer.
    if (!param)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    switch (action) {
        case SPI_GETWORKAREA:
            *static_cast<RECT*>(param) = WorkArea();
            return TRUE;
        case SPI_GETKEYBOARDDELAY: {
            std::lock_guard hold(S().lock);
            *static_cast<int*>(param) = S().keyboardDelay;
            return TRUE;
        }
        case SPI_GETKEYBOARDSPEED: {
            std::lock_guard hold(S().lock);
            *static_cast<DWORD*>(param) = DWORD(S().keyboardSpeed);
            return TRUE;
        }
        case SPI_GETNONCLIENTMETRICS: {
            auto* m = static_cast<NONCLIENTMETRICSW*>(param);
            // Two sizes are accepted: the whole structure, and the older one without the final
            // int, iPaddedBorderWidth.
            if (m->cbSize != sizeof(NONCLIENTMETRICSW) &&
                m->cbSize != sizeof(NONCLIENTMETRICSW) - sizeof(int))
                return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
            // Kept aside because both the copy and the clearing below overwrite cbSize. Using it
            // as the length also keeps the shorter structure from being written past its end.
            const UINT size = m->cbSize;
            {
                std::lock_guard hold(S().lock);
                if (S().metricsFail)
                    return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
                if (S().metricsSet) {
                    std::memcpy(m, &S().metrics, size);
                    m->cbSize = size;
                    return TRUE;
                }
            }
            std::memset(m, 0, size);
            m->cbSize = size;
            m->iBorderWidth = 1;
            m->iScrollWidth = m->iScrollHeight = 17;
            m->iCaptionWidth = m->iCaptionHeight = GetSystemMetrics(SM_CYCAPTION);
            m->iSmCaptionWidth = m->iSmCaptionHeight = 17;
            m->iMenuWidth = m->iMenuHeight = 19;
            for (LOGFONTW* f : {&m->lfCaptionFont, &m->lfSmCaptionFont, &m->lfMenuFont,
                                &m->lfStatusFont, &m->lfMessageFont}) {
                // A negative height is the character height in pixels; 12 pixels are 9 points at
                // 96 dpi.
                f->lfHeight = -12;
                f->lfWeight = f == &m->lfCaptionFont ? 700 : 400;
                const char16_t name[] = u"Segoe UI";
                std::copy(std::begin(name), std::end(name), f->lfFaceName);
            }
            return TRUE;
        }
        default:
            return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    }
}

UINT GetCaretBlinkTime() {
    std::lock_guard hold(S().lock);
    return S().caretBlinkMs;
}

void HxSetCaretBlinkTime(UINT ms) {
    std::lock_guard hold(S().lock);
    S().caretBlinkMs = ms;
}

HMONITOR MonitorFromRect(LPCRECT r, DWORD flags) {
    const std::vector<RECT> m = Monitors();
    if (!r)
        return flags == MONITOR_DEFAULTTONULL ? nullptr : MonitorHandle(0);
    // The monitor the rectangle meets most, else the nearest one.
    size_t best = 0;
    // Starting at -1 lets a rectangle of zero area inside a monitor still count as meeting it,
    // since 0 > -1. On equal areas the lower index stays.
    long long bestArea = -1, bestDistance = -1;
    for (size_t i = 0; i < m.size(); ++i) {
        if (Intersects(*r, m[i])) {
            // A rectangle spanning 700..1100 over monitors at 0..1000 and 1000..2000 is 300 wide
            // on the first and 100 on the second, so the first wins at equal height.
            const long long w = std::min(r->right, m[i].right) - std::max(r->left, m[i].left);
            const long long h = std::min(r->bottom, m[i].bottom) - std::max(r->top, m[i].top);
            if (w * h > bestArea) {
                bestArea = w * h;
                best = i;
            }
        }
    }
    if (bestArea >= 0)
        return MonitorHandle(best);
    if (flags == MONITOR_DEFAULTTONULL)
        return nullptr;
    if (flags == MONITOR_DEFAULTTOPRIMARY)
        return MonitorHandle(0);
    for (size_t i = 0; i < m.size(); ++i) {
        const long long d = Distance(*r, m[i]);
        // The strict comparison leaves a tie with the earlier monitor.
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return MonitorHandle(best);
}

HMONITOR MonitorFromPoint(POINT pt, DWORD flags) {
    // A point becomes a rectangle of one pixel, so a point on x = 1000 belongs to the monitor that
    // starts there, not to the one that ends there.
    RECT r{pt.x, pt.y, pt.x + 1, pt.y + 1};
    return MonitorFromRect(&r, flags);
}

HMONITOR MonitorFromWindow(HWND h, DWORD flags) {
    RECT r;
    if (!GetWindowRect(h, &r))
        return flags == MONITOR_DEFAULTTONULL ? nullptr : ThePrimary();
    return MonitorFromRect(&r, flags);
}

BOOL GetMonitorInfoW(HMONITOR h, LPMONITORINFO info) {
    const std::vector<RECT> m = Monitors();
    // The subtraction is unsigned: a null handle or one below the base wraps to a huge index and
    // fails the range check.
    const ULONG_PTR index = reinterpret_cast<ULONG_PTR>(h) - 0x10001;
    if (!info || info->cbSize < sizeof(MONITORINFO) || index >= m.size())
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    info->rcMonitor = m[index];
    if (index == 0) {
        RECT work = WorkArea();
        // The work area is worked out from the screen, not from the monitors the host set, so it
        // is cut to the primary monitor's rectangle.
        IntersectRect(&work, &work, &m[0]);
        info->rcWork = work;
    } else {
        info->rcWork = m[index];
    }
    info->dwFlags = index == 0 ? MONITORINFOF_PRIMARY : 0;
    return TRUE;
}

void HxSetMonitors(const std::vector<RECT>& monitors) {
    std::lock_guard hold(S().lock);
    S().monitors = monitors;
}

void HxSetNonClientMetrics(const NONCLIENTMETRICSW* metrics, bool fail) {
    std::lock_guard hold(S().lock);
    S().metricsSet = metrics != nullptr;
    if (metrics)
        S().metrics = *metrics;
    S().metricsFail = fail;
}

// --- The clipboard ------------------------------------------------------------------------------

BOOL OpenClipboard(HWND owner) {
    std::lock_guard hold(S().lock);
    auto& c = S().clipboard;
    // The thread that has the clipboard open may open it again, which just replaces the owner.
    if (c.openThread && c.openThread != GetCurrentThreadId())
        return Fail<BOOL>(ERROR_ACCESS_DENIED, FALSE);
    c.openThread = GetCurrentThreadId();
    c.owner = owner;
    return TRUE;
}

BOOL CloseClipboard() {
    std::lock_guard hold(S().lock);
    auto& c = S().clipboard;
    if (c.openThread != GetCurrentThreadId())
        return Fail<BOOL>(ERROR_ACCESS_DENIED, FALSE);
    // Only the claim on the clipboard ends; the data stays for the next thread that opens it.
    c.openThread = 0;
    return TRUE;
}

BOOL EmptyClipboard() {
    std::lock_guard hold(S().lock);
    auto& c = S().clipboard;
    if (c.openThread != GetCurrentThreadId())
        return Fail<BOOL>(ERROR_ACCESS_DENIED, FALSE);
    for (auto& [f, h] : c.data)
        GlobalFree(h);
    c.data.clear();
    return TRUE;
}

// On success the block belongs to the clipboard; the caller frees it only on failure.
HANDLE SetClipboardData(UINT format, HANDLE mem) {
    std::lock_guard hold(S().lock);
    auto& c = S().clipboard;
    if (c.openThread != GetCurrentThreadId())
        return Fail<HANDLE>(ERROR_ACCESS_DENIED, nullptr);
    if (!mem || GlobalSize(mem) == 0)
        return Fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
    if (format == CF_UNICODETEXT) {
        const SIZE_T size = GlobalSize(mem);
        auto* p = static_cast<const char16_t*>(GlobalLock(mem));
        bool terminated = false;
        // The scan stops at the block's own size, ignoring an odd last byte. Text without a
        // terminator is refused, because readers of the format look for one; a block that cannot
        // be locked fails the same way.
        for (SIZE_T i = 0; p && i < size / 2; ++i)
            if (p[i] == 0) {
                terminated = true;
                break;
            }
        GlobalUnlock(mem);
        if (!terminated)
            return Fail<HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
    }
    auto it = c.data.find(format);
    // Setting the same block again must not free it, as it is about to be stored.
    if (it != c.data.end() && it->second != mem)
        GlobalFree(it->second);
    c.data[format] = mem;
    return mem;
}

HANDLE GetClipboardData(UINT format) {
    std::lock_guard hold(S().lock);
    auto& c = S().clipboard;
    if (c.openThread != GetCurrentThreadId())
        return Fail<HANDLE>(ERROR_ACCESS_DENIED, nullptr);
    auto it = c.data.find(format);
    // The clipboard still owns the block, so the caller must not free it; replacing or emptying
    // the format makes the handle invalid.
    return it == c.data.end() ? nullptr : it->second;
}

void HxSetClipboardBlock(UINT format, HGLOBAL block) {
    std::lock_guard hold(S().lock);
    auto& c = S().clipboard;
    auto it = c.data.find(format);
    // Unlike SetClipboardData, this needs no open clipboard and accepts a null block. The format
    // then counts as available while GetClipboardData returns null.
    if (it != c.data.end() && it->second && it->second != block)
        GlobalFree(it->second);
    c.data[format] = block;
}

BOOL IsClipboardFormatAvailable(UINT format) {
    std::lock_guard hold(S().lock);
    return S().clipboard.data.count(format) ? TRUE : FALSE;
}

// --- Message boxes ------------------------------------------------------------------------------

void HxSetMessageBoxHook(HxMessageBoxHook hook) {
    std::lock_guard hold(S().lock);
    S().boxHook = std::move(hook);
}

std::vector<HxMessageBoxRecord> HxMessageBoxes() {
    std::lock_guard hold(S().lock);
    return S().boxes;
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    HxMessageBoxRecord r{owner, std::u16string(View(text)),
                         caption ? std::u16string(caption) : std::u16string(u"Error"), type};
    HxMessageBoxHook hook;
    {
        std::lock_guard hold(S().lock);
        // Recorded before the hook answers, so the hook already finds this box in HxMessageBoxes.
        S().boxes.push_back(r);
        // The hook is copied out and called without the lock, so it may open another box or
        // replace itself.
        hook = S().boxHook;
    }
    if (hook)
        return hook(r);
    // Headless without a hook: the box's default button answers at once.
    switch (type & 0xF) {
        case MB_YESNO:
        case MB_YESNOCANCEL:
            return IDYES;
        default:
            return IDOK;
    }
}

// --- System messages and device broadcasts ------------------------------------------------------

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags) {
    auto* f = static_cast<const DEV_BROADCAST_HDR*>(filter);
    // The size is checked up to dbcc_name, which guarantees that the class GUID before it can be
    // read below.
    if (!IsWindow(static_cast<HWND>(recipient)) || !f || f->dbch_size < sizeof(DEV_BROADCAST_HDR) ||
        f->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        f->dbch_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name))
        return Fail<HDEVNOTIFY>(ERROR_INVALID_PARAMETER, nullptr);
    auto* di = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(filter);
    // Called before the state's lock is taken, and on each registration, so the watch comes back
    // after HxResetUserSystem has dropped it.
    WatchPnp();
    std::lock_guard hold(S().lock);
    const ULONG_PTR id = S().nextNotification++;
    S().notifications[id] =
        DeviceNotification{static_cast<HWND>(recipient),
                           (flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0, di->dbcc_classguid};
    return reinterpret_cast<HDEVNOTIFY>(id);
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY h) {
    std::lock_guard hold(S().lock);
    return S().notifications.erase(reinterpret_cast<ULONG_PTR>(h))
               ? TRUE
               : Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
}

void HxDeviceInterfaceChanged(const GUID& interfaceClass, const std::u16string& name,
                              bool arrived) {
    // Windows are collected under the lock and messaged after it, because a handler may register
    // or unregister. A window with two matching registrations is listed, and told, twice.
    std::vector<HWND> targets;
    {
        std::lock_guard hold(S().lock);
        for (auto& [id, n] : S().notifications)
            if (n.allClasses || n.classGuid == interfaceClass)
                targets.push_back(n.window);
    }
    // The fixed part up to the name, then the name with its terminator: 10 characters add 22
    // bytes. The vector starts zeroed, so the reserved field is 0.
    std::vector<BYTE> record(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) +
                             (name.size() + 1) * sizeof(WCHAR));
    auto* di = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(record.data());
    di->dbcc_size = DWORD(record.size());
    di->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    di->dbcc_classguid = interfaceClass;
    std::memcpy(di->dbcc_name, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    // Each window gets up to 5 seconds and a hung one is given up, so one bad window cannot stop
    // the broadcast thread for good.
    for (HWND h : targets)
        SendMessageTimeoutW(h, WM_DEVICECHANGE,
                            arrived ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE,
                            reinterpret_cast<LPARAM>(di), SMTO_ABORTIFHUNG, 5000, nullptr);
    // The older programs' registered broadcast.
    const UINT winmm = RegisterWindowMessageW(u"winmm_devicechange");
    // Posted messages are handled after this function has returned and the record is gone, so
    // lParam carries no pointer.
    PostMessageW(HWND_BROADCAST, winmm, arrived ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE, 0);
}

void HxPowerBroadcast(WPARAM event) {
    SendMessageW(HWND_BROADCAST, WM_POWERBROADCAST, event, 0);
}

void HxDisplayChange(int width, int height) {
    // The size changes before the message goes out, so a handler that asks for the screen's size
    // gets the new one.
    HxSetScreenSize(width, height);
    SendMessageW(HWND_BROADCAST, WM_DISPLAYCHANGE, 32, MAKELPARAM(width, height));
}

bool HxEndSession() {
    bool all = true;
    // The send stands before `&& all`, so the remaining windows are still asked after one has
    // refused.
    for (HWND h : HxTopLevelWindows())
        all = SendMessageW(h, WM_QUERYENDSESSION, 0, 0) != 0 && all;
    // The list is fetched anew, since windows may have closed while answering the query. wParam
    // tells them whether the session really ends.
    for (HWND h : HxTopLevelWindows())
        SendMessageW(h, WM_ENDSESSION, all ? TRUE : FALSE, 0);
    return all;
}

size_t HxPendingDeviceBroadcasts() {
    std::lock_guard hold(TheBroadcaster().lock);
    return TheBroadcaster().events.size() + TheBroadcaster().busy;
}

void HxSetKeyboardRepeat(int delay, int speed) {
    std::lock_guard hold(S().lock);
    S().keyboardDelay = std::clamp(delay, 0, 3);
    S().keyboardSpeed = std::clamp(speed, 0, 31);
}

void HxResetUserSystem() {
    ULONG watch;
    {
        std::lock_guard hold(TheBroadcaster().lock);
        // The cookie is taken and zeroed under the lock, but the watch is ended outside it,
        // because the callback needs that lock.
        watch = TheBroadcaster().watch;
        TheBroadcaster().watch = 0;
    }
    if (watch)
        HxUnwatchDeviceInterfaces(watch);
    std::lock_guard hold(S().lock);
    auto& c = S().clipboard;
    // The blocks belong to the clipboard and must be freed before the assignment below forgets
    // their handles.
    for (auto& [f, h] : c.data)
        GlobalFree(h);
    c = Clipboard{};
    S().boxes.clear();
    S().boxHook = nullptr;
    S().caretBlinkMs = 530;
    S().notifications.clear();
    S().monitors.clear();
    // The stored metrics may stay as they are, for they are not read while metricsSet is false.
    S().metricsSet = S().metricsFail = false;
    S().keyboardDelay = 1;
    S().keyboardSpeed = 31;
}
