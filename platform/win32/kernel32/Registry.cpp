// advapi32's registry over the kernel stand-in's store: what a driver writes under
// "\Registry\Machine" a program reads under HKEY_LOCAL_MACHINE.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include <windows.h>
#include <wdk/zw.h>

#include "platform/wdk/RegistryStore.h"
#include "platform/wdk/ZwStatus.h"
#include "platform/win32/Win32Internal.h"

namespace hx::win32 {
namespace registry_detail {

// Serves the Win32 registry calls by turning them into Zw calls on kernel key handles. An HKEY is
// either a predefined constant, which maps to a kernel path and is opened afresh for a call, or a
// handle to a KeyObject that owns one kernel handle. OpenBelow opens and creates keys; the calls
// on values, enumeration and deletion pass a lambda to WithKey, which resolves the key, runs the
// lambda and releases what it opened. FromStatus turns the resulting NTSTATUS into a Win32 error.
// Defaults below HKEY_LOCAL_MACHINE are seeded before that key or HKEY_CLASSES_ROOT is resolved,
// so a program cannot look before they are there.
constexpr ACCESS_MASK kWowFlags = KEY_WOW64_64KEY | KEY_WOW64_32KEY;
constexpr char16_t kUserKey[] = u"\\Registry\\User\\S-1-5-21-1004336348-1177238915-682003330-1001";

// Owns the kernel handle behind a non-predefined HKEY. The handle closes when the last shared_ptr
// goes, so a call still working on the key keeps it open even if the HKEY is closed meanwhile.
struct KeyObject : Object {
    KeyObject() : Object(Kind::Key) {}
    ~KeyObject() override {
        if (kernel)
            ZwClose(kernel);
    }
    // Null until OpenBelow hands over an opened key; the destructor skips a null handle.
    HANDLE kernel = nullptr;
};

// Statuses without a case of their own, success codes other than STATUS_SUCCESS included, end as
// ERROR_INVALID_PARAMETER. Several statuses share one error, so the mapping cannot be reversed.
LSTATUS FromStatus(NTSTATUS s) {
    switch (s) {
        case STATUS_SUCCESS:
            return ERROR_SUCCESS;
        case STATUS_OBJECT_NAME_NOT_FOUND:
        case STATUS_OBJECT_PATH_NOT_FOUND:
            return ERROR_FILE_NOT_FOUND;
        case STATUS_ACCESS_DENIED:
        case STATUS_CANNOT_DELETE:
            return ERROR_ACCESS_DENIED;
        case STATUS_INVALID_HANDLE:
            return ERROR_INVALID_HANDLE;
        case STATUS_BUFFER_OVERFLOW:
        case STATUS_BUFFER_TOO_SMALL:
            return ERROR_MORE_DATA;
        case STATUS_NO_MORE_ENTRIES:
            return ERROR_NO_MORE_ITEMS;
        case STATUS_KEY_DELETED:
            return ERROR_KEY_DELETED;
        case STATUS_INSUFFICIENT_RESOURCES:
            return ERROR_OUTOFMEMORY;
        case STATUS_OBJECT_NAME_INVALID:
        case STATUS_OBJECT_PATH_SYNTAX_BAD:
            return ERROR_BADKEY;
        default:
            return ERROR_INVALID_PARAMETER;
    }
}

// Borrows the characters, so the text behind `s` must outlive every use of `u`. Lengths are in
// bytes and leave out a terminator: "Tahoma" gives 12.
void SetString(UNICODE_STRING* u, std::u16string_view s) {
    u->Buffer = const_cast<PWSTR>(s.data());
    u->Length = USHORT(s.size() * 2);
    u->MaximumLength = u->Length;
}

// Answers null for anything that is not one of these four keys, which is also how RegCloseKey
// tells a predefined key from a handle. HKEY_CLASSES_ROOT is the machine's classes alone, with no
// per-user classes merged in.
const char16_t* PredefinedPath(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE)
        return u"\\Registry\\Machine";
    if (key == HKEY_CURRENT_USER)
        return kUserKey;
    if (key == HKEY_CLASSES_ROOT)
        return u"\\Registry\\Machine\\Software\\Classes";
    if (key == HKEY_USERS)
        return u"\\Registry\\User";
    return nullptr;
}

// What every simulated machine has under HKLM; seeded once per registry store.
void SeedMachine() {
    // Holds the generation of the store that was last seeded, so a store with another generation
    // is seeded again.
    static std::atomic<uint64_t> seeded{0};
    const uint64_t generation = hx::wdk::StoreGeneration();
    // `seeded` starts at 0, so a generation of 0 must not count as a match, or the first call
    // would skip the seeding.
    if (generation != 0 && seeded.load() == generation)
        return;
    struct Seed {
        const char16_t* key;
        const char16_t* name;
        const char16_t* value;
    };
    static const Seed kSeeds[] = {
        {u"\\Registry\\Machine\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell "
         u"Folders",
         u"Common AppData", u"C:\\ProgramData"},
        {u"\\Registry\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes",
         u"MS Shell Dlg 2", u"Tahoma"},
    };
    for (const Seed& s : kSeeds) {
        UNICODE_STRING path;
        SetString(&path, s.key);
        OBJECT_ATTRIBUTES oa;
        InitializeObjectAttributes(&oa, &path, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        HANDLE h;
        // The test is for the key, not the value: a key that exists without the seeded value is
        // left as it is.
        if (NT_SUCCESS(ZwOpenKey(&h, KEY_READ, &oa))) {
            ZwClose(h);
            continue;  // seeded before: what programs changed there stays
        }
        // A key that cannot be made is passed over, so that one failure does not stop the
        // remaining seeds.
        if (!NT_SUCCESS(hx::wdk::CreateKeyPath(s.key, KEY_ALL_ACCESS, &h)))
            continue;
        UNICODE_STRING name;
        SetString(&name, s.name);
        const std::u16string_view v(s.value);
        // Registry strings are stored with their terminator, hence the + 1: "Tahoma" is 6 units
        // and is written as 14 bytes. Reading one unit past the view is fine because the seeds are
        // terminated literals.
        ZwSetValueKey(h, &name, 0, REG_SZ, const_cast<char16_t*>(v.data()),
                      ULONG((v.size() + 1) * 2));
        ZwClose(h);
    }
    seeded.store(hx::wdk::StoreGeneration());  // the store opened on the way counts
}

// A kernel handle for an HKEY (a new one for a predefined key, which the caller closes).
LSTATUS KernelKey(HKEY key, HANDLE* kernel, bool* temporary, std::shared_ptr<KeyObject>* hold) {
    *temporary = false;
    // SeedMachine makes its own Zw calls on full paths and does not come back through here, so
    // seeding from this point cannot recurse.
    if (const char16_t* path = PredefinedPath(key)) {
        if (key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT)
            SeedMachine();
        // The root is created if it is absent, so a predefined key resolves even in an empty
        // store. It is opened with full access, whatever rights the calling function has in mind.
        NTSTATUS s = hx::wdk::CreateKeyPath(path, KEY_ALL_ACCESS, kernel);
        if (!NT_SUCCESS(s))
            return FromStatus(s);
        *temporary = true;
        return ERROR_SUCCESS;
    }
    *hold = LookupAs<KeyObject>(reinterpret_cast<HANDLE>(key), Kind::Key);
    // Fails for an unknown handle and for a handle to some other kind of object.
    if (!*hold)
        return ERROR_INVALID_HANDLE;
    *kernel = (*hold)->kernel;
    // The kernel handle still belongs to the KeyObject. `hold` keeps that object alive while the
    // caller works, and `temporary` stays false so that the caller does not close a handle it does
    // not own.
    return ERROR_SUCCESS;
}

// Opens (or creates) `subKey` below `key` and answers a new HKEY.
LSTATUS OpenBelow(HKEY key, LPCWSTR subKey, REGSAM sam, bool create, DWORD options,
                  PHKEY result, LPDWORD disposition) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    HANDLE parent;
    bool temporary;
    std::shared_ptr<KeyObject> keep;
    LSTATUS e = KernelKey(key, &parent, &temporary, &keep);
    if (e != ERROR_SUCCESS)
        return e;
    std::u16string_view name = View(subKey);
    // A name relative to a parent handle must not begin with a backslash. The loop takes off
    // however many there are, so "\Software" and "Software" reach the same key.
    while (!name.empty() && name.front() == u'\\')
        name.remove_prefix(1);  // Windows allows one leading backslash
    UNICODE_STRING u;
    SetString(&u, name);
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &u, OBJ_CASE_INSENSITIVE, parent, nullptr);
    HANDLE opened = nullptr;
    NTSTATUS s;
    // There is one view of the registry here, so the 32-bit and 64-bit flags are dropped and both
    // reach the same keys. If nothing else was asked for, as with 0 or KEY_WOW64_64KEY alone, the
    // key is opened with KEY_READ.
    const ACCESS_MASK access = (sam & ~kWowFlags) ? (sam & ~kWowFlags) : KEY_READ;
    if (create) {
        // One key at a time, so that every missing key on the way is made.
        HANDLE at = parent;
        // Tells the keys opened by this loop, which it must close, from `parent`, which is
        // released further down or belongs to a KeyObject.
        bool ownAt = false;
        s = STATUS_SUCCESS;
        ULONG disp = REG_OPENED_EXISTING_KEY;
        std::u16string_view rest = name;
        // For "A\B\C" the rounds create or open A, then B below A, then C below B. The test is at
        // the end so that an empty name still makes one call.
        do {
            const size_t cut = rest.find(u'\\');
            const std::u16string_view part = rest.substr(0, cut);
            rest = cut == std::u16string_view::npos ? std::u16string_view() : rest.substr(cut + 1);
            if (part.empty() && !rest.empty()) {
                s = STATUS_OBJECT_NAME_INVALID;
                break;
            }
            UNICODE_STRING pu;
            SetString(&pu, part);
            OBJECT_ATTRIBUTES poa;
            InitializeObjectAttributes(&poa, &pu, OBJ_CASE_INSENSITIVE, at, nullptr);
            HANDLE next = nullptr;
            // Keys on the way get full access because the next part has to be created below them;
            // only the last one gets the access asked for. The volatile option goes to every part,
            // so missing parents become volatile too.
            s = ZwCreateKey(&next, rest.empty() ? access : KEY_ALL_ACCESS, &poa, 0, nullptr,
                            (options & REG_OPTION_VOLATILE) ? REG_OPTION_VOLATILE : 0, &disp);
            // The previous key was the root directory of the call just made, so it can be closed
            // only now. Doing it before the status test releases it on failure as well.
            if (ownAt)
                ZwClose(at);
            if (!NT_SUCCESS(s))
                break;
            at = next;
            ownAt = true;
        } while (!rest.empty());
        if (NT_SUCCESS(s)) {
            opened = at;
            // Each round overwrites `disp`, so this speaks of the last part only: with A present
            // and B missing, "A\B" reports REG_CREATED_NEW_KEY.
            if (disposition)
                *disposition = disp;
        }
    } else {
        // The whole path goes in one call, and a missing key fails instead of being made.
        s = ZwOpenKey(&opened, access, &oa);
    }
    // `parent` is the root directory of the calls above, so it has to stay open until here.
    // Closing it before the status test covers both outcomes.
    if (temporary)
        ZwClose(parent);
    if (!NT_SUCCESS(s))
        return FromStatus(s);
    // From here the KeyObject owns `opened`, and RegCloseKey is what the program calls to let it
    // go.
    auto object = std::make_shared<KeyObject>();
    object->kernel = opened;
    *result = reinterpret_cast<HKEY>(InsertHandle(object));
    return ERROR_SUCCESS;
}

// Runs `f` with a kernel handle for `key` (and a subkey, when given).
template <typename F>
LSTATUS WithKey(HKEY key, LPCWSTR subKey, REGSAM sam, F f) {
    // A subkey is opened as a temporary HKEY with the rights in `sam`, and `f` sees only its
    // kernel handle. A null or empty name means `key` itself.
    if (subKey && *subKey) {
        HKEY sub;
        LSTATUS e = OpenBelow(key, subKey, sam, false, 0, &sub, nullptr);
        if (e != ERROR_SUCCESS)
            return e;
        auto object = LookupAs<KeyObject>(reinterpret_cast<HANDLE>(sub), Kind::Key);
        e = f(object->kernel);
        // `object` still holds the key at this point, so the kernel handle closes as this block
        // returns, after `f` is done with it.
        RegCloseKey(sub);
        return e;
    }
    HANDLE kernel;
    bool temporary;
    std::shared_ptr<KeyObject> keep;
    // `sam` plays no part on this path: `f` works with the rights the key was opened with, or with
    // full access for a predefined key.
    LSTATUS e = KernelKey(key, &kernel, &temporary, &keep);
    if (e != ERROR_SUCCESS)
        return e;
    e = f(kernel);
    // Only a handle that KernelKey opened for a predefined key is closed here; otherwise it
    // belongs to `keep`.
    if (temporary)
        ZwClose(kernel);
    return e;
}

// The value's type and bytes.
LSTATUS QueryValue(HANDLE kernel, LPCWSTR valueName, DWORD* type, std::vector<BYTE>* data) {
    UNICODE_STRING name;
    SetString(&name, View(valueName));
    ULONG needed = 0;
    // The first call has no buffer and only asks for the size, so the two buffer statuses are the
    // expected answer and not errors.
    NTSTATUS s = ZwQueryValueKey(kernel, &name, KeyValuePartialInformation, nullptr, 0, &needed);
    if (s != STATUS_BUFFER_TOO_SMALL && s != STATUS_BUFFER_OVERFLOW && !NT_SUCCESS(s))
        return FromStatus(s);
    // Never smaller than the structure, so the header fields can be read. One byte of data needs
    // 13 bytes (12 of header), but 16 are allocated.
    std::vector<BYTE> buffer(std::max<ULONG>(needed, sizeof(KEY_VALUE_PARTIAL_INFORMATION)));
    // If the value grew between the two calls, this one fails with a buffer status and the caller
    // gets ERROR_MORE_DATA.
    s = ZwQueryValueKey(kernel, &name, KeyValuePartialInformation, buffer.data(),
                        ULONG(buffer.size()), &needed);
    if (!NT_SUCCESS(s))
        return FromStatus(s);
    auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer.data());
    *type = info->Type;
    const size_t offset = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
    // The subtraction cannot wrap, since the buffer is at least as large as the structure and
    // `offset` lies inside it.
    if (info->DataLength > buffer.size() - offset)
        return ERROR_INVALID_DATA;
    data->assign(buffer.begin() + std::ptrdiff_t(offset),
                 buffer.begin() + std::ptrdiff_t(offset + info->DataLength));
    return ERROR_SUCCESS;
}

// The types whose data RegGetValueW terminates before handing it out.
bool StringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

}  // namespace registry_detail
}  // namespace hx::win32

using namespace hx::win32;
using namespace hx::win32::registry_detail;

// The options argument is ignored. A `samDesired` of 0 ends as KEY_READ in OpenBelow, unlike in
// RegCreateKeyExW.
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    return OpenBelow(hKey, lpSubKey, samDesired, false, 0, phkResult, nullptr);
}

// The class and the security attributes are ignored. A `samDesired` of 0 asks for full access, but
// one with only the view flags is not 0 and ends as KEY_READ in OpenBelow.
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD dwOptions,
                        REGSAM samDesired, const void*, PHKEY phkResult,
                        LPDWORD lpdwDisposition) {
    if (!lpSubKey)
        return ERROR_INVALID_PARAMETER;
    return OpenBelow(hKey, lpSubKey, samDesired ? samDesired : KEY_ALL_ACCESS, true, dwOptions,
                     phkResult, lpdwDisposition);
}

LSTATUS RegCloseKey(HKEY hKey) {
    // Predefined keys have no handle behind them, so closing one does nothing and succeeds.
    if (PredefinedPath(hKey))
        return ERROR_SUCCESS;
    // The kind is checked before anything is removed, so a handle to another kind of object is
    // refused and stays open.
    if (!LookupAs<KeyObject>(reinterpret_cast<HANDLE>(hKey), Kind::Key))
        return ERROR_INVALID_HANDLE;
    // Receives the object being removed, so its kernel handle closes when this function returns,
    // unless a call still in progress holds the key.
    std::shared_ptr<Object> removed;
    RemoveHandle(reinterpret_cast<HANDLE>(hKey), &removed);
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                         LPBYTE lpData, LPDWORD lpcbData) {
    if (lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    return WithKey(hKey, nullptr, KEY_READ, [&](HANDLE kernel) -> LSTATUS {
        DWORD type;
        std::vector<BYTE> data;
        LSTATUS e = QueryValue(kernel, lpValueName, &type, &data);
        if (e != ERROR_SUCCESS)
            return e;
        if (lpType)
            *lpType = type;
        if (!lpcbData)
            return ERROR_SUCCESS;
        // The capacity has to be saved first, because the same variable then takes the real size.
        // A caller with 10 bytes for a 14-byte value gets 14 back with ERROR_MORE_DATA and an
        // untouched buffer.
        const DWORD available = *lpcbData;
        *lpcbData = DWORD(data.size());
        if (!lpData)
            return ERROR_SUCCESS;
        if (data.size() > available)
            return ERROR_MORE_DATA;
        std::copy(data.begin(), data.end(), lpData);  // as stored: no terminator added
        return ERROR_SUCCESS;
    });
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                       DWORD cbData) {
    // A null pointer is accepted only with a size of 0, which stores an empty value.
    if (!lpData && cbData)
        return ERROR_INVALID_PARAMETER;
    return WithKey(hKey, nullptr, KEY_SET_VALUE, [&](HANDLE kernel) -> LSTATUS {
        UNICODE_STRING name;
        SetString(&name, View(lpValueName));
        // Type and bytes are stored exactly as given; nothing checks that a string is terminated,
        // so readers have to allow for text that is not.
        return FromStatus(ZwSetValueKey(kernel, &name, 0, dwType, const_cast<BYTE*>(lpData),
                                        cbData));
    });
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    return WithKey(hKey, nullptr, KEY_SET_VALUE, [&](HANDLE kernel) -> LSTATUS {
        UNICODE_STRING name;
        SetString(&name, View(lpValueName));
        // A value that does not exist comes back as ERROR_FILE_NOT_FOUND through the
        // name-not-found status.
        return FromStatus(ZwDeleteValueKey(kernel, &name));
    });
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    // Without this test WithKey would take the empty name to mean `hKey` and the lambda would
    // delete that key.
    if (!lpSubKey || !*lpSubKey)
        return ERROR_INVALID_PARAMETER;  // a key does not delete itself this way
    // The subkey is opened with DELETE, removed through that handle, and the handle is then closed
    // by WithKey. A STATUS_CANNOT_DELETE, the kernel's answer for a key that has subkeys, becomes
    // ERROR_ACCESS_DENIED.
    return WithKey(hKey, lpSubKey, DELETE | KEY_READ,
                   [&](HANDLE kernel) -> LSTATUS { return FromStatus(ZwDeleteKey(kernel)); });
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD,
                      LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    if (!lpName || !lpcchName)
        return ERROR_INVALID_PARAMETER;
    return WithKey(hKey, nullptr, KEY_ENUMERATE_SUB_KEYS, [&](HANDLE kernel) -> LSTATUS {
        // Windows limits a key name to 255 characters, so room for 512 lets one call do without
        // asking for the size first.
        std::vector<BYTE> buffer(sizeof(KEY_BASIC_INFORMATION) + 512 * 2);
        ULONG needed = 0;
        NTSTATUS s = ZwEnumerateKey(kernel, dwIndex, KeyBasicInformation, buffer.data(),
                                    ULONG(buffer.size()), &needed);
        // A `dwIndex` past the last subkey ends here as ERROR_NO_MORE_ITEMS, which is how a
        // caller's loop knows to stop.
        if (!NT_SUCCESS(s))
            return FromStatus(s);
        auto* info = reinterpret_cast<KEY_BASIC_INFORMATION*>(buffer.data());
        const size_t chars = info->NameLength / 2;
        // The count must leave room for the terminator: a name of 8 characters needs 9. On failure
        // neither the name nor the count is written.
        if (chars >= *lpcchName)
            return ERROR_MORE_DATA;
        std::memcpy(lpName, info->Name, chars * 2);
        lpName[chars] = 0;
        *lpcchName = DWORD(chars);
        // No class is read from the store; a caller that has room for one gets an empty string.
        if (lpClass && lpcchClass && *lpcchClass) {
            lpClass[0] = 0;
            *lpcchClass = 0;
        }
        if (lpftLastWriteTime) {
            lpftLastWriteTime->dwLowDateTime = DWORD(info->LastWriteTime.QuadPart);
            // The cast to unsigned comes before the shift so that the high half is moved down
            // without sign extension.
            lpftLastWriteTime->dwHighDateTime = DWORD(ULONGLONG(info->LastWriteTime.QuadPart) >> 32);
        }
        return ERROR_SUCCESS;
    });
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                      LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    return WithKey(hKey, nullptr, KEY_QUERY_VALUE, [&](HANDLE kernel) -> LSTATUS {
        ULONG needed = 0;
        NTSTATUS s = ZwEnumerateValueKey(kernel, dwIndex, KeyValueFullInformation, nullptr, 0,
                                         &needed);
        // As in QueryValue, the call without a buffer only asks for the size. An index past the
        // last value leaves here with ERROR_NO_MORE_ITEMS.
        if (s != STATUS_BUFFER_TOO_SMALL && s != STATUS_BUFFER_OVERFLOW && !NT_SUCCESS(s))
            return FromStatus(s);
        std::vector<BYTE> buffer(std::max<ULONG>(needed, sizeof(KEY_VALUE_FULL_INFORMATION)));
        s = ZwEnumerateValueKey(kernel, dwIndex, KeyValueFullInformation, buffer.data(),
                                ULONG(buffer.size()), &needed);
        if (!NT_SUCCESS(s))
            return FromStatus(s);
        auto* info = reinterpret_cast<KEY_VALUE_FULL_INFORMATION*>(buffer.data());
        const size_t nameOffset = offsetof(KEY_VALUE_FULL_INFORMATION, Name);
        // The offset is compared with the buffer before it is subtracted, so the last difference
        // cannot wrap. After this the copies below stay inside the buffer.
        if (info->NameLength > buffer.size() - nameOffset ||
            info->DataOffset > buffer.size() || info->DataLength > buffer.size() - info->DataOffset)
            return ERROR_INVALID_DATA;
        const size_t chars = info->NameLength / 2;
        // Tested before anything is written, so a name that does not fit leaves all the outputs as
        // they were.
        if (chars >= *lpcchValueName)
            return ERROR_MORE_DATA;
        std::memcpy(lpValueName, info->Name, chars * 2);
        lpValueName[chars] = 0;
        *lpcchValueName = DWORD(chars);
        if (lpType)
            *lpType = info->Type;
        if (lpcbData) {
            const DWORD available = *lpcbData;
            *lpcbData = info->DataLength;
            if (lpData) {
                // By now the name, the type and the needed size have been written, so a caller
                // with too small a data buffer still learns them.
                if (info->DataLength > available)
                    return ERROR_MORE_DATA;
                std::memcpy(lpData, buffer.data() + info->DataOffset, info->DataLength);
            }
        }
        return ERROR_SUCCESS;
    });
}

LSTATUS RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags,
                     LPDWORD pdwType, PVOID pvData, LPDWORD pcbData) {
    // At least one type bit must be set, since a call that allows no type could not succeed.
    if ((pvData && !pcbData) || (dwFlags & RRF_RT_ANY) == 0)
        return ERROR_INVALID_PARAMETER;
    // Saved before the lambda overwrites `*pcbData`; both the capacity test and the zeroing at the
    // end need the caller's figure.
    const DWORD available = pcbData ? *pcbData : 0;
    LSTATUS e = WithKey(hkey, lpSubKey, KEY_QUERY_VALUE, [&](HANDLE kernel) -> LSTATUS {
        DWORD type;
        std::vector<BYTE> data;
        LSTATUS r = QueryValue(kernel, lpValue, &type, &data);
        if (r != ERROR_SUCCESS)
            return r;
        // Collects the request flags that accept the stored type; a type without a case keeps 0
        // and is refused even for RRF_RT_ANY.
        DWORD allowed = 0;
        switch (type) {
            case REG_NONE: allowed = RRF_RT_REG_NONE; break;
            case REG_SZ: allowed = RRF_RT_REG_SZ; break;
            case REG_EXPAND_SZ: allowed = RRF_RT_REG_EXPAND_SZ | RRF_RT_REG_SZ; break;
            case REG_BINARY: allowed = RRF_RT_REG_BINARY; break;
            case REG_DWORD: allowed = RRF_RT_REG_DWORD; break;
            case REG_MULTI_SZ: allowed = RRF_RT_REG_MULTI_SZ; break;
            case REG_QWORD: allowed = RRF_RT_REG_QWORD; break;
            default: allowed = 0; break;
        }
        // Text that will be expanded is handed out as REG_SZ, so only a caller that accepts REG_SZ
        // may have it.
        if (type == REG_EXPAND_SZ && !(dwFlags & RRF_NOEXPAND))
            allowed = RRF_RT_REG_SZ;
        if (!(allowed & dwFlags))
            return ERROR_UNSUPPORTED_TYPE;
        if (type == REG_EXPAND_SZ && !(dwFlags & RRF_NOEXPAND)) {
            // Works in whole units, so an odd last byte is dropped: 15 bytes give 7 units.
            std::u16string text(data.size() / 2, u'\0');
            std::memcpy(text.data(), data.data(), text.size() * 2);
            // Cuts the text at its first null, which removes the stored terminator and anything
            // behind it.
            text = text.c_str();
            // The count includes the terminator, so `expanded` and the bytes taken from it are
            // terminated already.
            const DWORD n = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
            std::u16string expanded(n, u'\0');
            ExpandEnvironmentStringsW(text.c_str(), expanded.data(), n);
            data.assign(reinterpret_cast<const BYTE*>(expanded.data()),
                        reinterpret_cast<const BYTE*>(expanded.data()) + expanded.size() * 2);
            type = REG_SZ;
        }
        if (StringType(type)) {
            // Terminated: the stored text with its terminator (two for a multi-string).
            if (data.size() % 2)
                data.push_back(0);
            const size_t terminators = type == REG_MULTI_SZ ? 2 : 1;
            size_t have = 0;
            // Counts the null units already at the end, up to the number needed, so that only the
            // missing ones are added. A REG_SZ "ab" stored as 4 bytes becomes 6, and a
            // multi-string of "a" with one null also goes from 4 bytes to 6.
            for (size_t i = data.size(); i >= 2 && have < terminators &&
                                         data[i - 1] == 0 && data[i - 2] == 0;
                 i -= 2)
                ++have;
            for (; have < terminators; ++have) {
                data.push_back(0);
                data.push_back(0);
            }
        }
        if (pdwType)
            *pdwType = type;
        // Set before the capacity test, so ERROR_MORE_DATA comes with the size needed, counting
        // added terminators and expanded text.
        if (pcbData)
            *pcbData = DWORD(data.size());
        if (!pvData)
            return ERROR_SUCCESS;
        if (data.size() > available)
            return ERROR_MORE_DATA;
        std::memcpy(pvData, data.data(), data.size());
        return ERROR_SUCCESS;
    });
    // ERROR_MORE_DATA is left out, so a buffer that is merely too small keeps its contents.
    // `available` is meaningful here because a buffer without a size was refused at the start.
    if (e != ERROR_SUCCESS && e != ERROR_MORE_DATA && (dwFlags & RRF_ZEROONFAILURE) && pvData)
        std::memset(pvData, 0, available);
    return e;
}
