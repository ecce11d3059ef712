// The HID stand-in: each plugged headset with a button collection on its HID interface is one
// HID collection ("\\?\hid#vid_xxxx&pid_xxxx&mi_nn#port#{hid class}"). Input reports are the
// headset's button reports, read with ReadFile (which waits for one); output reports go to the
// headset as the HID class's SET_REPORT on its HID interface.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include <hidsdi.h>
#include <hxusb.h>

#include "platform/win32/kernel32/HidInternal.h"
#include "platform/win32/Win32Internal.h"

namespace hx::win32::hid {
namespace hid_detail {

// Serves HID handles on top of the USB device models: it lists and opens collections by path,
// reads button reports, and turns output reports into control transfers. Opening records the
// granted access and the current port in a HidObject and shares one ReportCount among the handles
// of a model. A read tries the model's queue first and otherwise sleeps on that count, which the
// model's callback moves and Cancel wakes. The count, its list of waits and the cancel counters
// are guarded by the dispatcher lock. The HidD and HidP functions at the end answer from the model
// and from fixed capabilities.
constexpr USHORT kReportBytes = 3;  // report id, code, value
constexpr USAGE kVendorPage = 0xFF00;

// Reports queued so far (dispatcher lock): a reader sleeps in a user-mode wait until the count
// moves, so that a clock advance sees it blocked.
struct ReportCount {
    // Compared, not consumed: a reader notes the value before it tries the queue and sleeps only
    // while the value stays the same.
    ULONG64 reports = 0;
    std::vector<UserWait*> waits;  // the readers' waits, woken by a report or a cancel
    // Needs the dispatcher lock. Every linked reader is woken, whichever handle the event was for,
    // so each must check its own condition again.
    void Wake() {
        for (UserWait* w : waits)
            w->Wake();
    }
};

// A reader's wait linked to its count while it lasts (dispatcher lock held throughout).
class ReaderLink {
public:
    // The count keeps a plain pointer to a wait on the reader's stack. The link must therefore be
    // declared after the wait, so that it is destroyed, and the pointer removed, first.
    ReaderLink(ReportCount& count, UserWait* wait) : count_(count), wait_(wait) {
        count_.waits.push_back(wait_);
    }
    ~ReaderLink() {
        count_.waits.erase(std::find(count_.waits.begin(), count_.waits.end(), wait_));
    }
    ReaderLink(const ReaderLink&) = delete;
    ReaderLink& operator=(const ReaderLink&) = delete;

private:
    ReportCount& count_;
    UserWait* wait_;
};

// One count per headset model, moved by the model when a report is queued.
std::mutex& WaitersLock() {
    // Allocated once and not freed, so that it stays usable while other statics are destroyed at
    // exit.
    static auto* lock = new std::mutex;
    return *lock;
}
// Hold WaitersLock for as long as the returned map is in use.
std::map<const HxUsb::CUsbDeviceModel*, std::shared_ptr<ReportCount>>& Waiters() {
    static auto* map = new std::map<const HxUsb::CUsbDeviceModel*, std::shared_ptr<ReportCount>>;
    return *map;
}
// The first open of a model creates its count and installs the callback; later opens get the same
// count, so one report wakes the readers of all its handles.
std::shared_ptr<ReportCount> WaiterOf(const std::shared_ptr<HxUsb::CUsbDeviceModel>& model) {
    std::lock_guard hold(WaitersLock());
    auto& w = Waiters()[model.get()];
    if (!w) {
        w = std::make_shared<ReportCount>();
        // The callback holds only a weak reference, so the model does not keep the count alive
        // through it.
        std::weak_ptr<ReportCount> weak = w;
        model->onButtonReport = [weak] {
            if (auto s = weak.lock()) {
                std::lock_guard h(hx::kernel::DispatcherLock());
                // The count moves and the readers are woken under one lock. A reader checking the
                // count under that lock therefore cannot miss a report between its check and its
                // sleep.
                ++s->reports;
                s->Wake();
            }
        };
    }
    return w;
}

// Must give lower-case ASCII, because FindModel compares it with a lowered path. Vendor 0x1234,
// product 0x00AB, interface 2 on port 3 begins "\\?\hid#vid_1234&pid_00ab&mi_02#port3#"; the
// braces hold the same GUID as kHidInterfaceClass.
std::u16string PathOf(const HxUsb::CUsbDeviceModel& m, ULONG port) {
    char text[128];
    std::snprintf(
        text, sizeof(text),
        "\\\\?\\hid#vid_%04x&pid_%04x&mi_%02x#port%lu#{4d1e55b2-f16f-11cf-88cb-001111000030}",
        m.VendorId(), m.ProductId(), m.hidInterface, static_cast<unsigned long>(port));
    return std::u16string(text, text + std::strlen(text));
}

std::u16string Lower(std::u16string_view s) {
    std::u16string out(s);
    for (auto& c : out)
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
    return out;
}

// Rebuilds each plugged model's path from its current port, so a path listed before the headset
// changed ports no longer matches. The filter on buttons and hidInterface must stay the same as in
// CollectionPaths, or a listed path could fail to open.
std::shared_ptr<HxUsb::CUsbDeviceModel> FindModel(std::u16string_view path) {
    const std::u16string want = Lower(path);
    for (auto& m : HxUsbPluggedModels())
        if (m->buttons && m->hidInterface != 0xFF && PathOf(*m, HxUsbPortOf(m.get())) == want)
            return m;
    return nullptr;
}

class HidObject final : public Object {
public:
    HidObject() : Object(Kind::Hid) {}
    std::shared_ptr<HxUsb::CUsbDeviceModel> model;
    std::shared_ptr<ReportCount> waiter;
    ULONG port = 0;
    bool read = false, write = false;
    // A counter and not a flag: a read compares it with the value at its own start, so one cancel
    // ends the reads in progress and leaves later ones alone.
    ULONG64 cancels = 0;  // dispatcher lock
    // The port is fixed at open, so a headset that now reports another port is gone for this
    // handle even though the model object is still held.
    bool Gone() const { return HxUsbPortOf(model.get()) != port; }
};

struct PreparsedData {
    ULONG magic = 0x48696450;  // "HidP"
    HIDP_CAPS caps{};
};

}  // namespace hid_detail

using namespace hid_detail;

std::vector<std::u16string> CollectionPaths() {
    std::vector<std::u16string> out;
    for (auto& m : HxUsbPluggedModels())
        if (m->buttons && m->hidInterface != 0xFF)
            out.push_back(PathOf(*m, HxUsbPortOf(m.get())));
    return out;
}

// Tests only the eight characters of the prefix, in any case; whether such a collection exists is
// left to OpenCollection. A shorter or empty path simply compares unequal.
bool IsCollectionPath(std::u16string_view path) {
    return Lower(path).compare(0, 8, u"\\\\?\\hid#") == 0;
}

// Only the generic access bits count. With access 0 the open still succeeds and the attribute and
// capability queries work, but Read and HidD_SetOutputReport answer ERROR_ACCESS_DENIED.
HANDLE OpenCollection(std::u16string_view path, DWORD access) {
    auto model = FindModel(path);
    if (!model)
        return Fail<HANDLE>(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    auto h = std::make_shared<HidObject>();
    h->model = model;
    h->port = HxUsbPortOf(model.get());
    h->waiter = WaiterOf(model);
    h->read = (access & (GENERIC_READ | GENERIC_ALL)) != 0;
    h->write = (access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
    SetError(ERROR_SUCCESS);
    return InsertHandle(h);
}

// The return value says only whether the handle is a collection; the outcome of the read goes to
// *result and the last error. Blocks until a report, a cancel or a removal.
bool Read(HANDLE handle, void* buffer, DWORD bytes, DWORD* read, BOOL* result) {
    auto h = LookupAs<HidObject>(handle, Kind::Hid);
    if (!h)
        return false;
    if (read)
        *read = 0;
    if (!h->read || !buffer) {
        *result = Fail<BOOL>(!h->read ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER, FALSE);
        return true;
    }
    if (bytes < kReportBytes) {
        *result = Fail<BOOL>(ERROR_INVALID_USER_BUFFER, FALSE);
        return true;
    }
    // Taken once, before the loop, so that a cancel arriving at any point between two waits is
    // still noticed.
    ULONG64 cancels;
    {
        std::lock_guard hold(hx::kernel::DispatcherLock());
        cancels = h->cancels;
    }
    for (;;) {
        if (h->Gone()) {
            *result = Fail<BOOL>(ERROR_DEVICE_NOT_CONNECTED, FALSE);
            return true;
        }
        std::vector<uint8_t> report;
        ULONG64 seen;
        {
            std::lock_guard hold(hx::kernel::DispatcherLock());
            // Must come before TakeButtonReport. A report queued just after an empty take then
            // makes the count differ from seen, and the wait below ends at once.
            seen = h->waiter->reports;
        }
        if (h->model->TakeButtonReport(&report)) {
            // Brings a report of another length to exactly three bytes: a two-byte one gets a zero
            // at the end, a longer one is cut. Bytes of the caller's buffer past the third stay
            // untouched.
            report.resize(kReportBytes);
            std::memcpy(buffer, report.data(), kReportBytes);
            if (read)
                *read = kReportBytes;
            SetError(ERROR_SUCCESS);
            *result = TRUE;
            return true;
        }
        ThreadRecord* self = CurrentThread();
        std::unique_lock hold(hx::kernel::DispatcherLock());
        // A removal has no notice of its own: it is seen within the wait's slice, 50 ms of the
        // clock.
        {
            UserWait wait(self, ClockMilliseconds() + 50);
            const ReaderLink link(*h->waiter, &wait);
            // Both conditions are checked again after each wake, since a cancel on another handle
            // of the same model wakes this reader too.
            while (h->waiter->reports == seen && h->cancels == cancels) {
                if (hx::kernel::ClockIsManual()) {
                    if (ClockMilliseconds() >= wait.Deadline())
                        break;
                    // With a manual clock no real-time limit is given; the deadline is checked
                    // against that clock after the wake.
                    wait.Sleep(hold);
                } else {
                    const ULONGLONG now = ClockMilliseconds();
                    if (now >= wait.Deadline())
                        break;
                    // Sleeps for what is left of the slice: with a deadline of 1050 and now 1020,
                    // 30 ms. The check above keeps the unsigned difference from wrapping.
                    wait.Sleep(hold, LONGLONG(wait.Deadline() - now));
                }
            }
        }
        // Checked before the queue is tried again, so a report that arrives together with the
        // cancel stays queued for the next read. Otherwise the loop starts over, which also covers
        // an expired slice and a report taken by another reader.
        if (h->cancels != cancels) {
            *result = Fail<BOOL>(ERROR_OPERATION_ABORTED, FALSE);
            return true;
        }
    }
}

bool Cancel(HANDLE handle) {
    auto h = LookupAs<HidObject>(handle, Kind::Hid);
    if (!h)
        return false;
    std::lock_guard hold(hx::kernel::DispatcherLock());
    // Raised before the wake, so that this handle's readers see the change. Does not wait for them
    // to return.
    ++h->cancels;
    h->waiter->Wake();
    return true;
}

}  // namespace hx::win32::hid

using namespace hx::win32;
using namespace hx::win32::hid;

void HidD_GetHidGuid(GUID* HidGuid) {
    if (HidGuid)
        *HidGuid = kHidInterfaceClass;
}

BOOLEAN HidD_GetAttributes(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes) {
    auto h = LookupAs<hid_detail::HidObject>(HidDeviceObject, Kind::Hid);
    // The caller must set Size beforehand. There is no check for removal: the values come from the
    // model the handle holds, so they can be read after an unplug.
    if (!h || !Attributes || Attributes->Size != sizeof(HIDD_ATTRIBUTES))
        return Fail<BOOLEAN>(ERROR_INVALID_PARAMETER, FALSE);
    Attributes->VendorID = h->model->VendorId();
    Attributes->ProductID = h->model->ProductId();
    Attributes->VersionNumber = h->model->Release();
    return TRUE;
}

BOOLEAN HidD_GetPreparsedData(HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData) {
    auto h = LookupAs<hid_detail::HidObject>(HidDeviceObject, Kind::Hid);
    if (!h || !PreparsedData)
        return Fail<BOOLEAN>(ERROR_INVALID_PARAMETER, FALSE);
    // The block belongs to the caller, who gives it back through HidD_FreePreparsedData. It keeps
    // no link to the handle, so it stays usable after the handle is closed.
    auto* p = new hid_detail::PreparsedData;
    p->caps.Usage = 1;
    p->caps.UsagePage = hid_detail::kVendorPage;
    // Both lengths count the report id: three bytes are the id and the two values announced below.
    p->caps.InputReportByteLength = hid_detail::kReportBytes;
    p->caps.OutputReportByteLength = hid_detail::kReportBytes;
    p->caps.NumberLinkCollectionNodes = 1;
    p->caps.NumberInputValueCaps = 2;
    p->caps.NumberOutputValueCaps = 2;
    *PreparsedData = reinterpret_cast<PHIDP_PREPARSED_DATA>(p);
    return TRUE;
}

BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData) {
    auto* p = reinterpret_cast<hid_detail::PreparsedData*>(PreparsedData);
    if (!p || p->magic != 0x48696450)
        return FALSE;
    p->magic = 0;
    delete p;
    return TRUE;
}

NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA PreparsedData, PHIDP_CAPS Capabilities) {
    auto* p = reinterpret_cast<hid_detail::PreparsedData*>(PreparsedData);
    if (!p || p->magic != 0x48696450 || !Capabilities)
        return HIDP_STATUS_INVALID_PREPARSED_DATA;
    *Capabilities = p->caps;
    return HIDP_STATUS_SUCCESS;
}

BOOLEAN HidD_SetOutputReport(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength) {
    auto h = LookupAs<hid_detail::HidObject>(HidDeviceObject, Kind::Hid);
    if (!h || !ReportBuffer || ReportBufferLength == 0 || ReportBufferLength > 64)
        return Fail<BOOLEAN>(ERROR_INVALID_PARAMETER, FALSE);
    if (!h->write)
        return Fail<BOOLEAN>(ERROR_ACCESS_DENIED, FALSE);
    if (h->Gone())
        return Fail<BOOLEAN>(ERROR_DEVICE_NOT_CONNECTED, FALSE);
    std::vector<uint8_t> data(static_cast<uint8_t*>(ReportBuffer),
                              static_cast<uint8_t*>(ReportBuffer) + ReportBufferLength);
    HxUsb::SSetup s;
    s.bmRequestType = 0x21;                              // class, interface, host to device
    s.bRequest = 0x09;                                   // SET_REPORT
    // The report's first byte serves as its id and also stays in the data sent. A report starting
    // with 5 gives 0x0205.
    s.wValue = static_cast<uint16_t>(0x0200 | data[0]);  // output report, its id
    s.wIndex = h->model->hidInterface;
    s.wLength = static_cast<uint16_t>(data.size());
    uint32_t moved = 0;
    // A transfer that moved fewer bytes than the report counts as failed.
    if (h->model->Control(s, data, &moved) != HxUsb::EReply::Ok || moved != data.size())
        return Fail<BOOLEAN>(ERROR_GEN_FAILURE, FALSE);
    return TRUE;
}
