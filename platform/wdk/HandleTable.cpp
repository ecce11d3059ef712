// Kernel handles: multiples of four from a high base, like the kernel's own, never reused so
// that a stale handle is always caught.
#include "platform/wdk/HandleTable.h"

#include <mutex>
#include <unordered_map>

#include <wdk/ke.h>
#include <wdk/zw.h>

#include "platform/wdk/ZwStatus.h"

namespace hx::wdk {
namespace {

// One lock guards both the map and the counter, and each function that touches them holds it to
// its end. ReferenceHandle copies the shared_ptr under it, so an object it hands out outlives a
// CloseHandle on another thread.
struct Table {
    std::mutex lock;
    std::unordered_map<ULONG_PTR, std::shared_ptr<KernelObject>> objects;
    ULONG_PTR next = 0x80000004;
};

Table& GetTable() {
    static Table* table = new Table;  // lives to the end of the process
    return *table;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
    Table& t = GetTable();
    std::lock_guard<std::mutex> hold(t.lock);
    // The first handle is 0x80000004, the next 0x80000008; closing one does not move the counter
    // back.
    ULONG_PTR value = t.next;
    t.next += 4;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

NTSTATUS ReferenceHandle(HANDLE handle, ObjectKind kind, std::shared_ptr<KernelObject>* object) {
    Table& t = GetTable();
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.objects.find(reinterpret_cast<ULONG_PTR>(handle));
    if (it == t.objects.end())
        return STATUS_INVALID_HANDLE;
    // The kind is tested before the output is written, so on either failure the caller's pointer
    // keeps its old value. ReferenceHandleAs casts statically and relies on this test.
    if (it->second->Kind() != kind)
        return STATUS_OBJECT_TYPE_MISMATCH;
    *object = it->second;
    return STATUS_SUCCESS;
}

NTSTATUS CloseHandle(HANDLE handle) {
    // Declared before the guard, so it is destroyed after it. A destructor that came back to this
    // table would otherwise block on the mutex its own thread holds.
    std::shared_ptr<KernelObject> last;  // destroyed outside the table lock
    Table& t = GetTable();
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.objects.find(reinterpret_cast<ULONG_PTR>(handle));
    if (it == t.objects.end())
        return STATUS_INVALID_HANDLE;
    last = std::move(it->second);
    t.objects.erase(it);
    return STATUS_SUCCESS;
}

size_t OpenHandleCount() {
    Table& t = GetTable();
    std::lock_guard<std::mutex> hold(t.lock);
    return t.objects.size();
}

}  // namespace hx::wdk

NTSTATUS ZwClose(HANDLE Handle) {
    KIRQL irql = KeGetCurrentIrql();
    if (irql > PASSIVE_LEVEL)
        KeBugCheckEx(IRQL_NOT_LESS_OR_EQUAL, irql, PASSIVE_LEVEL, 0, 0);
    return hx::wdk::CloseHandle(Handle);
}

size_t HxOpenHandles() {
    return hx::wdk::OpenHandleCount();
}
