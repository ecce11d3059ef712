// RtlQueryRegistryValues over the Zw registry calls.
#include <string>
#include <vector>

#include <wdk/ex.h>
#include <wdk/zw.h>

#include "platform/wdk/ZwStatus.h"

namespace {

// The pool tag for string buffers that StoreDirect allocates on the caller's behalf.
constexpr ULONG kRegistryStringTag = HX_TAG("Strg");  // freed by RtlFreeUnicodeString

// REG_MULTI_SZ counts as a string here, so callers that need its embedded NULs kept must test for
// it separately.
bool IsString(ULONG type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// The string of a REG_SZ or REG_EXPAND_SZ value, up to its first NUL.
std::u16string TextOf(const UCHAR* data, ULONG length) {
    // Halving drops an odd trailing byte. Copying into a sized string also means the stored data
    // needs neither a terminator nor WCHAR alignment.
    std::u16string s(length / 2, u'\0');
    if (!s.empty())
        std::memcpy(s.data(), data, s.size() * 2);
    size_t end = s.find(u'\0');
    if (end != std::u16string::npos)
        s.resize(end);
    return s;
}

// Works out the byte length of a default the caller left at zero, by scanning for the terminator.
// Other types keep the given length, since their data has no end mark to look for.
ULONG DefaultLength(ULONG type, const void* data, ULONG given) {
    if (given || !data || !IsString(type))
        return given;
    auto s = static_cast<const WCHAR*>(data);
    size_t n = 0;
    if (type == REG_MULTI_SZ) {
        // The list ends at two NULs in a row, and both are counted. For a, NUL, b, NUL, NUL the
        // scan stops at n = 3, and adding 2 gives 5 characters, or 10 bytes.
        while (s[n] || s[n + 1])
            ++n;
        n += 2;
    } else {
        while (s[n])
            ++n;
        n += 1;
    }
    return ULONG(n * sizeof(WCHAR));
}

// Writes a value straight into EntryContext, whose layout depends on the type: a UNICODE_STRING
// for strings, raw bytes for everything else. The caller must have initialised it, because its
// present content decides between allocating, filling and refusing.
NTSTATUS StoreDirect(const RTL_QUERY_REGISTRY_TABLE& e, ULONG type, const UCHAR* data,
                     ULONG length) {
    if (!e.EntryContext)
        return STATUS_INVALID_PARAMETER;
    // The expected type sits in the high bits of DefaultType. A default delivered by QueryEntry
    // passes through this same test.
    if ((e.Flags & RTL_QUERY_REGISTRY_TYPECHECK) &&
        type != (e.DefaultType >> RTL_QUERY_REGISTRY_TYPECHECK_SHIFT))
        return STATUS_OBJECT_TYPE_MISMATCH;
    if (IsString(type)) {
        auto out = static_cast<PUNICODE_STRING>(e.EntryContext);
        // TextOf would cut a multi-string at its first NUL, so a list is copied whole, with its
        // inner and closing NULs counted in Length.
        std::u16string text =
            type == REG_MULTI_SZ ? std::u16string(length / 2, u'\0') : TextOf(data, length);
        if (type == REG_MULTI_SZ && !text.empty())
            std::memcpy(text.data(), data, text.size() * 2);
        const size_t bytes = text.size() * sizeof(WCHAR);
        // Length and MaximumLength are 16-bit, so the text plus its terminator must fit in 0xFFFE
        // bytes; without this check the USHORT casts below would truncate.
        if (bytes + sizeof(WCHAR) > 0xFFFE)
            return STATUS_BUFFER_TOO_SMALL;
        // A null Buffer asks for an allocation, which the caller then owns. Three characters give
        // Length 6 and MaximumLength 8.
        if (!out->Buffer) {
            auto buffer = static_cast<PWSTR>(
                ExAllocatePoolWithTag(PagedPool, bytes + sizeof(WCHAR), kRegistryStringTag));
            if (!buffer)
                return STATUS_INSUFFICIENT_RESOURCES;
            out->Buffer = buffer;
            out->MaximumLength = USHORT(bytes + sizeof(WCHAR));
        } else if (bytes > out->MaximumLength) {
            return STATUS_BUFFER_TOO_SMALL;
        }
        if (bytes)
            std::memcpy(out->Buffer, text.data(), bytes);
        out->Length = USHORT(bytes);
        // In a caller's own buffer the terminator is optional: 6 bytes of text fit a MaximumLength
        // of 6 but are left without a NUL, so readers must go by Length.
        if (bytes + sizeof(WCHAR) <= out->MaximumLength)
            out->Buffer[bytes / 2] = 0;
        return STATUS_SUCCESS;
    }
    // Only the bytes present are written. A 2-byte value leaves the rest of a ULONG as it was, and
    // an empty one changes nothing.
    if (length <= sizeof(ULONG)) {
        if (length)
            std::memcpy(e.EntryContext, data, length);
        return STATUS_SUCCESS;
    }
    // Longer data only into a buffer that states its size as a negative first LONG.
    LONG size;
    std::memcpy(&size, e.EntryContext, sizeof size);
    // A first LONG of -16 admits up to 16 bytes. Widening before the negation keeps the smallest
    // LONG from overflowing. The copy then overwrites that size, so the caller must set it again
    // before reusing the buffer.
    if (size >= 0 || ULONG(-LONGLONG(size)) < length)
        return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(e.EntryContext, data, length);
    return STATUS_SUCCESS;
}

// Hands a value to the entry's routine, possibly several times for a list. The name is taken by
// value because the routine receives a writable pointer, and changes made through it must not
// reach the caller's string.
NTSTATUS CallRoutine(const RTL_QUERY_REGISTRY_TABLE& e, std::u16string name, ULONG type,
                     const UCHAR* data, ULONG length, PVOID context) {
    PWSTR valueName = name.data();
    // A list is split into one REG_SZ call per string: a, NUL, b, NUL, NUL gives two calls of 4
    // bytes each. An empty list makes no call and still succeeds. With NOEXPAND the list goes out
    // whole through the raw copy at the end.
    if (type == REG_MULTI_SZ && !(e.Flags & RTL_QUERY_REGISTRY_NOEXPAND)) {
        std::u16string all(length / 2, u'\0');
        if (!all.empty())
            std::memcpy(all.data(), data, all.size() * 2);
        size_t start = 0;
        while (start < all.size() && all[start] != 0) {
            size_t end = all.find(u'\0', start);
            // The last string may lack its NUL; it then runs to the end of the data, and start
            // moves past the size, which ends the loop.
            if (end == std::u16string::npos)
                end = all.size();
            std::u16string one = all.substr(start, end - start);
            NTSTATUS status =
                e.QueryRoutine(valueName, REG_SZ, one.data(),
                               ULONG((one.size() + 1) * sizeof(WCHAR)), context, e.EntryContext);
            if (status < 0)
                return status;
            start = end + 1;
        }
        return STATUS_SUCCESS;
    }
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        // The reported length includes a terminator even if the stored data had none, so "ab" is
        // always passed as 6 bytes.
        std::u16string text = TextOf(data, length);
        ULONG reported = (type == REG_EXPAND_SZ && !(e.Flags & RTL_QUERY_REGISTRY_NOEXPAND))
                             ? ULONG(REG_SZ)
                             : type;
        return e.QueryRoutine(valueName, reported, text.data(),
                              ULONG((text.size() + 1) * sizeof(WCHAR)), context, e.EntryContext);
    }
    // The routine works on a copy, so writes through its pointer leave the record or the caller's
    // DefaultData alone. Empty data is passed as a null pointer with length 0.
    std::vector<UCHAR> copy(data, data + length);
    return e.QueryRoutine(valueName, type, copy.empty() ? nullptr : copy.data(), length, context,
                          e.EntryContext);
}

NTSTATUS Deliver(const RTL_QUERY_REGISTRY_TABLE& e, const std::u16string& name, ULONG type,
                 const UCHAR* data, ULONG length, PVOID context) {
    // DIRECT wins over a routine: an entry that has both is stored and its routine is not called
    // for the value.
    if (e.Flags & RTL_QUERY_REGISTRY_DIRECT)
        return StoreDirect(e, type, data, length);
    return CallRoutine(e, name, type, data, length, context);
}

// A value as partial information, grown until it fits.
NTSTATUS ReadPartial(HANDLE key, PUNICODE_STRING name, std::vector<UCHAR>* record) {
    // The first guess covers small values in one call. Each retry uses the size reported by the
    // last one, and looping rather than retrying once copes with a value that grows in between.
    ULONG needed = 64;
    for (;;) {
        record->assign(needed, 0);
        NTSTATUS status = ZwQueryValueKey(key, name, KeyValuePartialInformation, record->data(),
                                          ULONG(record->size()), &needed);
        if (status != STATUS_BUFFER_OVERFLOW && status != STATUS_BUFFER_TOO_SMALL)
            return status;
    }
}

// Reads the value at an index, growing the record as ReadPartial does. STATUS_NO_MORE_ENTRIES is
// passed through, and QueryEntry uses it to end its enumeration.
NTSTATUS ReadFullAt(HANDLE key, ULONG index, std::vector<UCHAR>* record) {
    ULONG needed = 128;
    for (;;) {
        record->assign(needed, 0);
        NTSTATUS status = ZwEnumerateValueKey(key, index, KeyValueFullInformation, record->data(),
                                              ULONG(record->size()), &needed);
        if (status != STATUS_BUFFER_OVERFLOW && status != STATUS_BUFFER_TOO_SMALL)
            return status;
    }
}

NTSTATUS QueryEntry(HANDLE key, const RTL_QUERY_REGISTRY_TABLE& e, PVOID context) {
    if (!e.Name) {
        // Every value of the key, in order.
        if (e.Flags & RTL_QUERY_REGISTRY_DIRECT)
            return STATUS_INVALID_PARAMETER;
        std::vector<UCHAR> record;
        for (ULONG i = 0;; ++i) {
            NTSTATUS status = ReadFullAt(key, i, &record);
            if (status == STATUS_NO_MORE_ENTRIES)
                return STATUS_SUCCESS;
            if (status < 0)
                return status;
            KEY_VALUE_FULL_INFORMATION info;
            // Only the fixed part before Name is copied into an aligned local. The name and data
            // have variable length and are read from the record itself, with DataOffset counted
            // from its start.
            std::memcpy(&info, record.data(), offsetof(KEY_VALUE_FULL_INFORMATION, Name));
            std::u16string name(info.NameLength / 2, u'\0');
            if (!name.empty())
                std::memcpy(name.data(), record.data() + offsetof(KEY_VALUE_FULL_INFORMATION, Name),
                            name.size() * 2);
            status = Deliver(e, name, info.Type, record.data() + info.DataOffset, info.DataLength,
                             context);
            if (status < 0)
                return status;
        }
    }
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, e.Name);
    std::vector<UCHAR> record;
    NTSTATUS status = ReadPartial(key, &name, &record);
    // An absent value is an error only with REQUIRED. Otherwise the default is delivered as if it
    // had been read, or, with no default, nothing is touched and the entry succeeds.
    if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
        if (e.Flags & RTL_QUERY_REGISTRY_REQUIRED)
            return status;
        // The top byte can carry the type-check value, so it is masked off to leave the default's
        // own type.
        const ULONG type = e.DefaultType & 0x00FFFFFF;
        if (type == REG_NONE || !e.DefaultData)
            return STATUS_SUCCESS;
        const ULONG length = DefaultLength(type, e.DefaultData, e.DefaultLength);
        return Deliver(e, e.Name, type, static_cast<const UCHAR*>(e.DefaultData), length, context);
    }
    if (status < 0)
        return status;
    KEY_VALUE_PARTIAL_INFORMATION info;
    std::memcpy(&info, record.data(), offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data));
    status =
        Deliver(e, e.Name, info.Type, record.data() + offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data),
                info.DataLength, context);
    // Deletion waits for a successful delivery, so a failing routine or a buffer that is too small
    // leaves the value in the registry. A failed deletion becomes the result of the entry.
    if (status >= 0 && (e.Flags & RTL_QUERY_REGISTRY_DELETE))
        status = ZwDeleteValueKey(key, &name);
    return status;
}

}  // namespace

// Opens the top key, then walks the table, tracking the key that value entries read from. The
// first failure stops the walk, but values already stored or reported by earlier entries stay
// delivered.
NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable,
                                PVOID Context, PVOID Environment) {
    if (!QueryTable || Environment)
        return STATUS_INVALID_PARAMETER;
    const ULONG relativeTo = RelativeTo & ~ULONG(RTL_REGISTRY_OPTIONAL);
    HANDLE top = nullptr;
    bool ownTop = false;
    if (relativeTo == RTL_REGISTRY_HANDLE) {
        // Here Path is not text but an open key handle. It stays the caller's, so ownTop remains
        // false and it is not closed.
        top = reinterpret_cast<HANDLE>(const_cast<PWSTR>(Path));
    } else {
        if (!Path)
            return STATUS_INVALID_PARAMETER;
        std::u16string full;
        switch (relativeTo) {
            case RTL_REGISTRY_ABSOLUTE:
                // The prefix stays empty, so Path must already be a full registry path.
                break;
            case RTL_REGISTRY_SERVICES:
                full = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";
                break;
            case RTL_REGISTRY_CONTROL:
                full = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\";
                break;
            default:
                return STATUS_INVALID_PARAMETER;
        }
        full += Path;
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, full.c_str());
        OBJECT_ATTRIBUTES oa;
        InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                                   nullptr);
        // Write access is requested along with read because an entry with the DELETE flag removes
        // its value through this handle.
        NTSTATUS status = ZwOpenKey(&top, KEY_READ | KEY_SET_VALUE, &oa);
        if (status < 0)
            return status;
        ownTop = true;
    }

    NTSTATUS status = STATUS_SUCCESS;
    HANDLE sub = nullptr;
    HANDLE current = top;
    // The table ends at the first entry with neither routine nor name, so an entry holding only
    // flags would end it too.
    for (PRTL_QUERY_REGISTRY_TABLE e = QueryTable; e->QueryRoutine || e->Name; ++e) {
        if (e->Flags & (RTL_QUERY_REGISTRY_SUBKEY | RTL_QUERY_REGISTRY_TOPKEY)) {
            // Either flag drops the current subkey and returns to the top key. Subkeys are opened
            // relative to top, so two SUBKEY entries in a row select siblings, not a nested path.
            if (sub)
                ZwClose(sub);
            sub = nullptr;
            current = top;
            if ((e->Flags & RTL_QUERY_REGISTRY_SUBKEY) && e->Name) {
                UNICODE_STRING name;
                RtlInitUnicodeString(&name, e->Name);
                OBJECT_ATTRIBUTES oa;
                InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                                           top, nullptr);
                status = ZwOpenKey(&sub, KEY_READ | KEY_SET_VALUE, &oa);
                if (status < 0)
                    break;
                current = sub;
            }
            if (e->QueryRoutine && (e->Flags & RTL_QUERY_REGISTRY_NOVALUE)) {
                status = e->QueryRoutine(e->Name, REG_NONE, nullptr, 0, Context, e->EntryContext);
                if (status < 0)
                    break;
            }
            continue;
        }
        if (e->Flags & RTL_QUERY_REGISTRY_NOVALUE) {
            if (e->QueryRoutine) {
                status = e->QueryRoutine(e->Name, REG_NONE, nullptr, 0, Context, e->EntryContext);
                if (status < 0)
                    break;
            }
            continue;
        }
        // Checked after the key-selecting and NOVALUE entries, which may have no routine. A value
        // entry without a routine or DIRECT has nowhere to deliver.
        if (!e->QueryRoutine && !(e->Flags & RTL_QUERY_REGISTRY_DIRECT)) {
            status = STATUS_INVALID_PARAMETER;
            break;
        }
        status = QueryEntry(current, *e, Context);
        if (status < 0)
            break;
    }
    // Failures inside the loop break rather than return, so that both handles are released here.
    if (sub)
        ZwClose(sub);
    if (ownTop)
        ZwClose(top);
    return status < 0 ? status : STATUS_SUCCESS;
}
