// The kernel handle table that file and registry key handles share, so that ZwClose closes
// either. Objects live as long as a handle or a caller holds them.
#pragma once

#include <memory>

#include <ntdef.h>

namespace hx::wdk {

enum class ObjectKind { File, Key, Thread };

class KernelObject {
public:
    explicit KernelObject(ObjectKind kind) : kind_(kind) {}
    virtual ~KernelObject() = default;
    ObjectKind Kind() const { return kind_; }

private:
    ObjectKind kind_;
};

// A new handle for the object; handle values are never reused within a process.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
// STATUS_INVALID_HANDLE for a handle that is not open, STATUS_OBJECT_TYPE_MISMATCH for one of
// another kind.
NTSTATUS ReferenceHandle(HANDLE handle, ObjectKind kind, std::shared_ptr<KernelObject>* object);
NTSTATUS CloseHandle(HANDLE handle);
size_t OpenHandleCount();

template <typename T>
NTSTATUS ReferenceHandleAs(HANDLE handle, ObjectKind kind, std::shared_ptr<T>* object) {
    std::shared_ptr<KernelObject> base;
    NTSTATUS status = ReferenceHandle(handle, kind, &base);
    if (status >= 0)
        *object = std::static_pointer_cast<T>(base);
    return status;
}

}  // namespace hx::wdk
