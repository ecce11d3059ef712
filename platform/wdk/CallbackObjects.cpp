// Callback objects: named objects of the object manager with an ordered list of registered
// routines. The records of the latest objects and registrations that have gone are kept (their
// addresses not reused) so that a stale pointer or handle is told from a live one and stops the
// run; new ones reuse the oldest, so that a long run's memory does not grow with every object.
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

constexpr size_t kGoneKept = 256;
// A blank object's room: a name of this many characters, this many registrations.
constexpr size_t kNameRoom = 64;
constexpr size_t kRegistrationRoom = 4;

// The records of the latest objects or registrations that have gone, oldest first, in a ring
// made once and filled with blank records. A new object or registration takes the oldest, so
// that a run allocates nothing for them while it holds fewer than kGoneKept at once, and an
// address comes back only after kGoneKept others have gone.
template <typename Record>
class GoneRecords {
public:
    explicit GoneRecords(void (*makeRoom)(Record&)) : m_slots(kGoneKept), m_count(kGoneKept) {
        for (std::unique_ptr<Record>& slot : m_slots) {
            slot = std::make_unique<Record>();
            makeRoom(*slot);
        }
    }
    // The oldest record (its fields as they were), or a new one when every one is in use.
    std::unique_ptr<Record> Take() {
        if (m_count == 0) {
            return std::make_unique<Record>();
        }
        std::unique_ptr<Record> record = std::move(m_slots[m_first]);
        m_first = (m_first + 1) % kGoneKept;
        --m_count;
        return record;
    }
    void Add(std::unique_ptr<Record> record) {
        if (m_count == kGoneKept) {
            m_slots[m_first].reset();  // the oldest goes
            m_first = (m_first + 1) % kGoneKept;
            --m_count;
        }
        m_slots[(m_first + m_count) % kGoneKept] = std::move(record);
        ++m_count;
    }
    bool Holds(const void* record) const {
        return std::any_of(m_slots.begin(), m_slots.end(),
                           [&](const std::unique_ptr<Record>& r) { return r.get() == record; });
    }

private:
    std::vector<std::unique_ptr<Record>> m_slots;
    size_t m_first = 0;
    size_t m_count;
};

// Moves `record` from `live` to `gone`; false when `live` does not hold it.
template <typename Record>
bool Retire(std::vector<std::unique_ptr<Record>>& live, GoneRecords<Record>& gone,
            const void* record) {
    auto it = std::find_if(live.begin(), live.end(),
                           [&](const std::unique_ptr<Record>& r) { return r.get() == record; });
    if (it == live.end()) {
        return false;
    }
    gone.Add(std::move(*it));
    live.erase(it);
    return true;
}

struct CallbackTable {
    // Held while routines run, so that an unregistration waits for a notification in progress
    // on another thread; recursive, so that a routine may register or unregister itself.
    std::recursive_mutex Lock;
    std::vector<std::unique_ptr<_CALLBACK_OBJECT>> Objects;  // live ones
    std::vector<std::unique_ptr<CallbackRegistrationRecord>> Registrations;  // live ones
    GoneRecords<_CALLBACK_OBJECT> GoneObjects{[](_CALLBACK_OBJECT& o) {
        o.Name.reserve(kNameRoom);
        o.Registrations.reserve(kRegistrationRoom);
    }};
    GoneRecords<CallbackRegistrationRecord> GoneRegistrations{[](CallbackRegistrationRecord&) {}};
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
    static_cast<PCALLBACK_OBJECT>(object)->Live = false;
    Retire(t.Objects, t.GoneObjects, object);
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
        for (const std::unique_ptr<_CALLBACK_OBJECT>& o : t.Objects) {
            if (SameName(o->Name, name, caseInsensitive || o->CaseInsensitive)) {
                ObfReferenceObject(o.get());
                *CallbackObject = o.get();
                return STATUS_SUCCESS;
            }
        }
    }
    if (!Create) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    std::unique_ptr<_CALLBACK_OBJECT> record = t.GoneObjects.Take();
    record->Name = name;
    record->CaseInsensitive = caseInsensitive;
    record->AllowMultiple = AllowMultipleCallbacks != FALSE;
    record->Live = true;
    record->Registrations.clear();
    PCALLBACK_OBJECT o = record.get();
    t.Objects.push_back(std::move(record));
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
    std::unique_ptr<CallbackRegistrationRecord> record = t.GoneRegistrations.Take();
    record->Object = o;
    record->Function = CallbackFunction;
    record->Context = CallbackContext;
    record->Live = true;
    CallbackRegistrationRecord* r = record.get();
    t.Registrations.push_back(std::move(record));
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
        auto* r = static_cast<CallbackRegistrationRecord*>(CallbackRegistration);
        if (!Retire(t.Registrations, t.GoneRegistrations, r)) {
            BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x1031,
                     reinterpret_cast<ULONG_PTR>(CallbackRegistration), 0, 0,
                     t.GoneRegistrations.Holds(r)
                         ? "ExUnregisterCallback of a registration unregistered already"
                         : "ExUnregisterCallback of something that is not a registration");
        }
        // Kept among the gone ones, so its fields are still there to read.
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
