// Callback objects: named objects of the object manager with an ordered list of registered
// routines. Records of objects and registrations that have gone are kept (never reused) so that
// a stale pointer or handle is told from a live one and stops the run.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <wdk/ex.h>
#include <wdk/hxkernel.h>
#include <wdk/ke.h>
#include <wdk/zw.h>

#include "platform/wdk/IoInternal.h"
#include "platform/wdk/KernelInternal.h"

struct CallbackRegistrationRecord;

struct _CALLBACK_OBJECT {
    std::u16string Name;  // empty for an unnamed object
    bool CaseInsensitive = false;
    bool AllowMultiple = true;
    bool Live = true;
    std::vector<CallbackRegistrationRecord*> Registrations;  // in registration order
};

struct CallbackRegistrationRecord {
    PCALLBACK_OBJECT Object = nullptr;
    PCALLBACK_FUNCTION Function = nullptr;
    PVOID Context = nullptr;
    bool Live = true;
};

namespace {

using hx::kernel::BugCheck;

struct CallbackTable {
    // Held while routines run, so that an unregistration waits for a notification in progress
    // on another thread; recursive, so that a routine may register or unregister itself.
    std::recursive_mutex Lock;
    std::vector<PCALLBACK_OBJECT> Objects;  // live ones
    std::vector<std::unique_ptr<_CALLBACK_OBJECT>> AllObjects;
    std::vector<std::unique_ptr<CallbackRegistrationRecord>> AllRegistrations;
};

CallbackTable& Callbacks() {
    static CallbackTable* t = new CallbackTable;
    return *t;
}

char16_t FoldCase(char16_t c) {
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

bool SameName(const std::u16string& a, const std::u16string& b, bool caseInsensitive) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (caseInsensitive ? FoldCase(a[i]) != FoldCase(b[i]) : a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

void ReleaseCallbackObject(PVOID object) {
    CallbackTable& t = Callbacks();
    std::lock_guard guard(t.Lock);
    auto* o = static_cast<PCALLBACK_OBJECT>(object);
    o->Live = false;
    t.Objects.erase(std::remove(t.Objects.begin(), t.Objects.end(), o), t.Objects.end());
}

// A live callback object, or a bug check.
PCALLBACK_OBJECT CheckedObject(PVOID object, const char* what) {
    hx::io::ObjectType type;
    if (object == nullptr || !hx::io::ObjectTypeOf(object, &type) ||
        type != hx::io::ObjectType::Callback) {
        BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x1030, reinterpret_cast<ULONG_PTR>(object), 0,
                 0, what);
    }
    return static_cast<PCALLBACK_OBJECT>(object);
}

}  // namespace

NTSTATUS ExCreateCallback(PCALLBACK_OBJECT* CallbackObject, POBJECT_ATTRIBUTES ObjectAttributes,
                          BOOLEAN Create, BOOLEAN AllowMultipleCallbacks) {
    if (CallbackObject == nullptr || ObjectAttributes == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *CallbackObject = nullptr;
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        BugCheck(IRQL_NOT_LESS_OR_EQUAL, KeGetCurrentIrql(), 0, 0, 0,
                 "ExCreateCallback above PASSIVE_LEVEL");
    }
    std::u16string name;
    if (const UNICODE_STRING* n = ObjectAttributes->ObjectName;
        n != nullptr && n->Buffer != nullptr) {
        name.assign(n->Buffer, n->Length / sizeof(WCHAR));
    }
    const bool caseInsensitive = (ObjectAttributes->Attributes & OBJ_CASE_INSENSITIVE) != 0;
    CallbackTable& t = Callbacks();
    std::lock_guard guard(t.Lock);
    if (!name.empty()) {
        for (PCALLBACK_OBJECT o : t.Objects) {
            if (SameName(o->Name, name, caseInsensitive || o->CaseInsensitive)) {
                ObfReferenceObject(o);
                *CallbackObject = o;
                return STATUS_SUCCESS;
            }
        }
    }
    if (!Create) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    auto record = std::make_unique<_CALLBACK_OBJECT>();
    record->Name = name;
    record->CaseInsensitive = caseInsensitive;
    record->AllowMultiple = AllowMultipleCallbacks != FALSE;
    PCALLBACK_OBJECT o = record.get();
    t.AllObjects.push_back(std::move(record));
    t.Objects.push_back(o);
    hx::io::InsertObject(o, hx::io::ObjectType::Callback, ReleaseCallbackObject);
    *CallbackObject = o;
    return STATUS_SUCCESS;
}

PVOID ExRegisterCallback(PCALLBACK_OBJECT CallbackObject, PCALLBACK_FUNCTION CallbackFunction,
                         PVOID CallbackContext) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        BugCheck(IRQL_NOT_LESS_OR_EQUAL, KeGetCurrentIrql(), 0, 0, 0,
                 "ExRegisterCallback above DISPATCH_LEVEL");
    }
    CallbackTable& t = Callbacks();
    std::lock_guard guard(t.Lock);
    PCALLBACK_OBJECT o =
        CheckedObject(CallbackObject, "ExRegisterCallback on a callback object that is gone");
    if (CallbackFunction == nullptr) {
        return nullptr;
    }
    if (!o->AllowMultiple && !o->Registrations.empty()) {
        return nullptr;
    }
    auto record = std::make_unique<CallbackRegistrationRecord>();
    record->Object = o;
    record->Function = CallbackFunction;
    record->Context = CallbackContext;
    CallbackRegistrationRecord* r = record.get();
    t.AllRegistrations.push_back(std::move(record));
    o->Registrations.push_back(r);
    ObfReferenceObject(o);  // the registration keeps its object
    return r;
}

void ExUnregisterCallback(PVOID CallbackRegistration) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        BugCheck(IRQL_NOT_LESS_OR_EQUAL, KeGetCurrentIrql(), 0, 0, 0,
                 "ExUnregisterCallback above DISPATCH_LEVEL");
    }
    CallbackTable& t = Callbacks();
    PCALLBACK_OBJECT o = nullptr;
    {
        std::lock_guard guard(t.Lock);
        auto known = std::find_if(t.AllRegistrations.begin(), t.AllRegistrations.end(),
                                  [&](const std::unique_ptr<CallbackRegistrationRecord>& r) {
                                      return r.get() == CallbackRegistration;
                                  });
        if (known == t.AllRegistrations.end() || !(*known)->Live) {
            BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x1031,
                     reinterpret_cast<ULONG_PTR>(CallbackRegistration), 0, 0,
                     known == t.AllRegistrations.end()
                         ? "ExUnregisterCallback of something that is not a registration"
                         : "ExUnregisterCallback of a registration unregistered already");
        }
        CallbackRegistrationRecord* r = known->get();
        r->Live = false;
        o = r->Object;
        o->Registrations.erase(std::remove(o->Registrations.begin(), o->Registrations.end(), r),
                               o->Registrations.end());
    }
    ObfDereferenceObject(o);
}

void ExNotifyCallback(PVOID CallbackObject, PVOID Argument1, PVOID Argument2) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        BugCheck(IRQL_NOT_LESS_OR_EQUAL, KeGetCurrentIrql(), 0, 0, 0,
                 "ExNotifyCallback above DISPATCH_LEVEL");
    }
    CallbackTable& t = Callbacks();
    std::lock_guard guard(t.Lock);
    PCALLBACK_OBJECT o =
        CheckedObject(CallbackObject, "ExNotifyCallback on a callback object that is gone");
    // A copy: a routine may unregister itself or another; those left out are skipped.
    const std::vector<CallbackRegistrationRecord*> list = o->Registrations;
    for (CallbackRegistrationRecord* r : list) {
        if (r->Live) {
            r->Function(r->Context, Argument1, Argument2);
        }
    }
}

ULONG HxCallbackRegistrations(PCALLBACK_OBJECT CallbackObject) {
    CallbackTable& t = Callbacks();
    std::lock_guard guard(t.Lock);
    return static_cast<ULONG>(
        CheckedObject(CallbackObject, "a callback object that is gone")->Registrations.size());
}

size_t HxCallbackObjectsAlive() {
    CallbackTable& t = Callbacks();
    std::lock_guard guard(t.Lock);
    return t.Objects.size();
}
