// Device files of user mode: CreateFileW of an interface path opens the device through the
// kernel's process of the program, DeviceIoControl sends requests through the I/O manager;
// setupapi's interface lists; NTSTATUS to Win32 and HRESULT codes.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <objbase.h>
#include <setupapi.h>
#include <wdk/hxmachine.h>

#include "platform/win32/kernel32/DeviceIoInternal.h"
#include "platform/win32/kernel32/HidInternal.h"
#include "platform/win32/Win32Internal.h"

#ifndef STATUS_PROPSET_NOT_FOUND
#define STATUS_PROPSET_NOT_FOUND HX_NTSTATUS(0xC0000230)
#endif

namespace hx::win32 {
namespace device_io_detail {

// A kernel process handle means something only within the machine generation it was made in, so
// both are kept together and compared with HxMachineGeneration() before use.
struct KernelProcessEntry {
    HXPROCESS process = nullptr;
    ULONG generation = 0;
};

// The locks and tables of this namespace are allocated once and not destroyed, so code that still
// runs while the program exits can use them.
std::mutex& KernelLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
// Keyed by process id. Hold KernelLock() for each access; KernelProcessOfCurrent adds entries and
// EndKernelProcess removes them.
std::map<DWORD, KernelProcessEntry>& KernelProcesses() {
    static auto* table = new std::map<DWORD, KernelProcessEntry>;
    return *table;
}

// A device file open in the kernel's process of the program; closed with its last handle,
// unless the simulated computer was reset meanwhile (the kernel closed it then).
struct DeviceObject : Object {
    DeviceObject() : Object(Kind::Device) {}
    ~DeviceObject() override {
        if (generation == HxMachineGeneration())
            HxCloseHandle(process, kernel);
    }
    // The kernel handle is used together with this process: closing, requests and cancelling all
    // pass the pair.
    HXPROCESS process = nullptr;
    HANDLE kernel = nullptr;
    ULONG generation = 0;
};

// "\\?\X:..." and "\\.\X:..." are files; other "\\?\" and "\\.\" names are devices.
bool IsDevicePath(std::u16string_view path) {
    // The fifth character must exist, so the bare four-character prefix is no device. In "\\.\C:"
    // index 4 is the drive letter and index 5 the colon, which makes it a file; "\\?\hid#x" has no
    // colon at index 5 and counts as a device.
    if (path.size() < 5 || path[0] != u'\\' || path[1] != u'\\' || (path[2] != u'?' && path[2] != u'.') ||
        path[3] != u'\\')
        return false;
    return !(path.size() >= 6 && path[5] == u':');
}

// A snapshot of interfaces for setupapi.
struct InterfaceList {
    GUID interfaceClass{};
    std::vector<std::u16string> links;  // "\??\..." as the kernel names them
};
std::mutex& ListLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
// Each list is stored under its own address, which is also the handle the program gets. The map
// owns the list, so erasing the entry ends both.
std::map<HDEVINFO, std::unique_ptr<InterfaceList>>& Lists() {
    static auto* lists = new std::map<HDEVINFO, std::unique_ptr<InterfaceList>>;
    return *lists;
}
// Call with ListLock() held and keep it while the pointer is in use, as
// SetupDiDestroyDeviceInfoList may free the list once the lock is released. Null means an unknown
// or destroyed set.
InterfaceList* ListOf(HDEVINFO set) {
    auto it = Lists().find(set);
    return it == Lists().end() ? nullptr : it->second.get();
}

}  // namespace device_io_detail

// Looks up the caller's entry and makes a new kernel process when there is none or when the stored
// one belongs to an earlier generation. Creation happens under the lock, so two threads of one
// program can't each make one.
HXPROCESS KernelProcessOfCurrent() {
    using namespace device_io_detail;
    ProcessRecord* p = CurrentProcess();
    const ULONG generation = HxMachineGeneration();
    std::lock_guard hold(KernelLock());
    // The index operator inserts an empty entry for a new id; its null process leads into the
    // creation below.
    KernelProcessEntry& e = KernelProcesses()[p->id];
    if (!e.process || e.generation != generation) {
        std::u16string image = p->imagePath;
        // Only the file name is passed on: "C:\app\tool.exe" becomes "tool.exe". An image path
        // without a backslash is kept whole, and an empty result falls back to "host.exe".
        const size_t cut = image.find_last_of(u'\\');
        if (cut != std::u16string::npos)
            image = image.substr(cut + 1);
        e.process = HxCreateProcess(false, image.empty() ? u"host.exe" : image);
        e.generation = generation;
    }
    p->kernelProcess = e.process;
    return e.process;
}

// Takes the entry out under the lock and destroys the process after releasing it. A second call
// for the same id finds no entry and does nothing. A process of an earlier generation is only
// forgotten, since its handle no longer belongs to the running machine.
void EndKernelProcess(DWORD processId) {
    using namespace device_io_detail;
    KernelProcessEntry e;
    {
        std::lock_guard hold(KernelLock());
        auto it = KernelProcesses().find(processId);
        if (it == KernelProcesses().end())
            return;
        e = it->second;
        KernelProcesses().erase(it);
    }
    if (e.process && e.generation == HxMachineGeneration())
        HxDestroyProcess(e.process);
}

// Several statuses share one Win32 code, so the mapping can't be reversed. ERROR_MR_MID_NOT_FOUND
// marks a status outside the table, and NtStatusToHResult relies on that: no listed status may map
// to it.
DWORD NtStatusToWin32(NTSTATUS status) {
    switch (ULONG(status)) {
        case ULONG(STATUS_SUCCESS): return ERROR_SUCCESS;
        case ULONG(STATUS_DEVICE_NOT_READY): return ERROR_NOT_READY;
        case ULONG(STATUS_DEVICE_NOT_CONNECTED): return ERROR_DEVICE_NOT_CONNECTED;
        case ULONG(STATUS_BUFFER_OVERFLOW): return ERROR_MORE_DATA;
        case ULONG(STATUS_BUFFER_TOO_SMALL): return ERROR_INSUFFICIENT_BUFFER;
        case ULONG(STATUS_NOT_IMPLEMENTED): return ERROR_INVALID_FUNCTION;
        case ULONG(STATUS_INVALID_DEVICE_REQUEST): return ERROR_INVALID_FUNCTION;
        case ULONG(STATUS_INVALID_PARAMETER): return ERROR_INVALID_PARAMETER;
        case ULONG(STATUS_NOT_FOUND): return ERROR_NOT_FOUND;
        case ULONG(STATUS_NOT_SUPPORTED): return ERROR_NOT_SUPPORTED;
        case ULONG(STATUS_INSUFFICIENT_RESOURCES): return ERROR_NO_SYSTEM_RESOURCES;
        case ULONG(STATUS_NO_MEMORY): return ERROR_NOT_ENOUGH_MEMORY;
        case ULONG(STATUS_PROPSET_NOT_FOUND): return ERROR_SET_NOT_FOUND;
        case ULONG(STATUS_NO_MATCH): return ERROR_NO_MATCH;
        case ULONG(STATUS_NO_SUCH_DEVICE): return ERROR_FILE_NOT_FOUND;
        case ULONG(STATUS_OBJECT_NAME_NOT_FOUND): return ERROR_FILE_NOT_FOUND;
        case ULONG(STATUS_OBJECT_PATH_NOT_FOUND): return ERROR_PATH_NOT_FOUND;
        case ULONG(STATUS_ACCESS_DENIED): return ERROR_ACCESS_DENIED;
        case ULONG(STATUS_DELETE_PENDING): return ERROR_ACCESS_DENIED;
        case ULONG(STATUS_INVALID_HANDLE): return ERROR_INVALID_HANDLE;
        case ULONG(STATUS_INVALID_BUFFER_SIZE): return ERROR_INVALID_USER_BUFFER;
        case ULONG(STATUS_UNSUCCESSFUL): return ERROR_GEN_FAILURE;
        case ULONG(STATUS_DEVICE_BUSY): return ERROR_BUSY;
        case ULONG(STATUS_CANCELLED): return ERROR_OPERATION_ABORTED;
        case ULONG(STATUS_IO_DEVICE_ERROR): return ERROR_IO_DEVICE;
        case ULONG(STATUS_DEVICE_DATA_ERROR): return ERROR_CRC;
        case ULONG(STATUS_INVALID_DEVICE_STATE): return ERROR_BAD_COMMAND;
        default: return ERROR_MR_MID_NOT_FOUND;
    }
}

// For example, STATUS_BUFFER_OVERFLOW becomes ERROR_MORE_DATA (234) and so 0x800700EA, while the
// unlisted 0xC0000005 keeps its own bits and gains the NT bit: 0xD0000005.
HRESULT NtStatusToHResult(NTSTATUS status) {
    if (status == STATUS_SUCCESS)
        return S_OK;
    const DWORD error = NtStatusToWin32(status);
    if (error != ERROR_MR_MID_NOT_FOUND)
        return HRESULT_FROM_WIN32(error);
    return HRESULT(ULONG(status) | 0x10000000u);  // HRESULT_FROM_NT
}

// CreateFileW's branch for device paths (File.cpp).
HANDLE OpenDeviceFile(std::u16string_view path, DWORD access) {
    using namespace device_io_detail;
    // HID collections are asked first because their paths also have the device form; they get
    // their own kind of handle and don't reach HxCreateFile.
    if (hid::IsCollectionPath(path))
        return hid::OpenCollection(path, access);
    HXPROCESS process = KernelProcessOfCurrent();
    HANDLE kernel = nullptr;
    const NTSTATUS status = HxCreateFile(process, path, access, &kernel);
    if (status != STATUS_SUCCESS)
        return Fail<HANDLE>(NtStatusToWin32(status), INVALID_HANDLE_VALUE);
    auto object = std::make_shared<DeviceObject>();
    object->process = process;
    object->kernel = kernel;
    object->generation = HxMachineGeneration();
    SetError(ERROR_SUCCESS);
    return InsertHandle(object);
}

bool IsDeviceName(std::u16string_view path) {
    return device_io_detail::IsDevicePath(path);
}

}  // namespace hx::win32

using namespace hx::win32;

// The request is finished by the time this returns, even with an OVERLAPPED: its fields are filled
// and its event is set before the result is reported, and no path answers that the request is
// pending.
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                     LPOVERLAPPED lpOverlapped) {
    auto device = LookupAs<device_io_detail::DeviceObject>(hDevice, Kind::Device);
    if (!device)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    // The byte count needs somewhere to go, so at least one of the two must be given.
    if (!lpBytesReturned && !lpOverlapped)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    // After a reset the stored process and handle belong to the earlier generation and must not be
    // passed to the kernel; the program has to open the device again.
    if (device->generation != HxMachineGeneration())
        return Fail<BOOL>(ERROR_DEVICE_REMOVED, FALSE);
    ULONG returned = 0;
    const NTSTATUS status = HxDeviceIoControl(device->process, device->kernel, dwIoControlCode,
                                              lpInBuffer, nInBufferSize, lpOutBuffer,
                                              nOutBufferSize, &returned);
    // Written on failure too, because a status such as STATUS_BUFFER_OVERFLOW (ERROR_MORE_DATA)
    // can come with a count the caller needs.
    if (lpBytesReturned)
        *lpBytesReturned = returned;
    if (lpOverlapped) {
        lpOverlapped->Internal = ULONG_PTR(ULONG(status));
        lpOverlapped->InternalHigh = returned;
        if (lpOverlapped->hEvent)
            SetEvent(lpOverlapped->hEvent);
    }
    // The last error is set after SetEvent, so that call can't replace the code the program reads.
    if (status != STATUS_SUCCESS)
        return Fail<BOOL>(NtStatusToWin32(status), FALSE);
    SetError(ERROR_SUCCESS);
    return TRUE;
}

HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR, HWND, DWORD Flags) {
    using namespace device_io_detail;
    // Only a query for one interface class is served: DIGCF_DEVICEINTERFACE with a class GUID and
    // without DIGCF_ALLCLASSES. The enumerator and the window are ignored.
    if (!(Flags & DIGCF_DEVICEINTERFACE) || !ClassGuid || (Flags & DIGCF_ALLCLASSES))
        return Fail<HDEVINFO>(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    auto list = std::make_unique<InterfaceList>();
    list->interfaceClass = *ClassGuid;
    // Only active interfaces are known to the user-mode side; DIGCF_PRESENT asks for just those.
    list->links = HxActiveDeviceInterfaces(*ClassGuid);
    if (IsEqualGUID(*ClassGuid, hid::kHidInterfaceClass))
        list->links = hid::CollectionPaths();  // the HID stand-in's collections
    // The address must be read before the list is moved into the map, as the move leaves the local
    // pointer null.
    HDEVINFO set = list.get();
    std::lock_guard hold(ListLock());
    Lists()[set] = std::move(list);
    SetError(ERROR_SUCCESS);
    return set;
}

// The program counts MemberIndex up from 0 until ERROR_NO_MORE_ITEMS. Asking for another class
// than the set was made for ends the enumeration the same way.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA,
                                 const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                 PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
    using namespace device_io_detail;
    std::lock_guard hold(ListLock());
    InterfaceList* list = ListOf(DeviceInfoSet);
    if (!list)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (!DeviceInterfaceData || !InterfaceClassGuid)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    if (DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return Fail<BOOL>(ERROR_INVALID_USER_BUFFER, FALSE);
    if (*InterfaceClassGuid != list->interfaceClass || MemberIndex >= list->links.size())
        return Fail<BOOL>(ERROR_NO_MORE_ITEMS, FALSE);
    DeviceInterfaceData->InterfaceClassGuid = list->interfaceClass;
    DeviceInterfaceData->Flags = SPINT_ACTIVE;
    // The index is stored plus one so that a zeroed structure can be told from the first
    // interface; SetupDiGetDeviceInterfaceDetailW refuses 0 and subtracts the one again.
    DeviceInterfaceData->Reserved = MemberIndex + 1;
    SetError(ERROR_SUCCESS);
    return TRUE;
}

// Meant to be called twice: first with no buffer and size 0, which fails with
// ERROR_INSUFFICIENT_BUFFER but reports the size, then with a buffer of that size.
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet,
                                      PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W Detail, DWORD DetailSize,
                                      PDWORD RequiredSize, PSP_DEVINFO_DATA) {
    using namespace device_io_detail;
    std::lock_guard hold(ListLock());
    InterfaceList* list = ListOf(DeviceInfoSet);
    if (!list)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (!DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return Fail<BOOL>(ERROR_INVALID_USER_BUFFER, FALSE);
    const ULONG_PTR index = DeviceInterfaceData->Reserved;
    if (index == 0 || index > list->links.size())
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    std::u16string path = list->links[index - 1];
    if (path.size() >= 4 && path.compare(0, 4, u"\\??\\") == 0)
        path.replace(0, 4, u"\\\\?\\");
    // The header before DevicePath plus the text and its terminator. With a header of 4 bytes, a
    // path of 10 characters needs 4 + 11 * 2 = 26.
    const DWORD needed =
        DWORD(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (path.size() + 1) * sizeof(WCHAR));
    if (RequiredSize)
        *RequiredSize = needed;
    if (!Detail) {
        if (DetailSize)
            return Fail<BOOL>(ERROR_INVALID_USER_BUFFER, FALSE);
        return Fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, FALSE);
    }
    // cbSize holds the size of the fixed structure, not of the buffer; the buffer's size comes in
    // DetailSize.
    if (Detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
        return Fail<BOOL>(ERROR_INVALID_USER_BUFFER, FALSE);
    if (DetailSize < needed)
        return Fail<BOOL>(ERROR_INSUFFICIENT_BUFFER, FALSE);
    std::memcpy(Detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    SetError(ERROR_SUCCESS);
    return TRUE;
}

// Erasing the entry frees the list, after which ListOf no longer finds the handle and the other
// calls answer ERROR_INVALID_HANDLE.
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
    using namespace device_io_detail;
    std::lock_guard hold(ListLock());
    if (!Lists().erase(DeviceInfoSet))
        return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    SetError(ERROR_SUCCESS);
    return TRUE;
}

BOOL CancelIoEx(HANDLE hFile, LPOVERLAPPED) {
    if (hid::Cancel(hFile))
        return TRUE;
    auto device = LookupAs<device_io_detail::DeviceObject>(hFile, Kind::Device);
    if (!device)
        return Fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    // Any status but success is reported as ERROR_NOT_FOUND, the code Windows gives when there was
    // nothing to cancel.
    return HxCancelIo(device->process, device->kernel) == STATUS_SUCCESS ? TRUE : Fail<BOOL>(ERROR_NOT_FOUND, FALSE);
}
