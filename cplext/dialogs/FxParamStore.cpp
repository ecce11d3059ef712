// The DTS parameters' typed access: getters with their defaults and ranges, range-checked
// setters, the system-effects switch and the instance-addressed reads and writes.
#include "cplext/dialogs/FxParamStore.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <type_traits>

#include <mmdeviceapi.h>
#include <objbase.h>

namespace fx_param_store {

// The kind's reading of a stored variant; a variant of another type reads 0.
template <class V>
V Convert(const PROPVARIANT& v, DtsKind kind) {
    switch (kind) {
        case DtsKind::Switch:
            // VARIANT_TRUE is -1, so a VT_BOOL holding 1 reads as 0.
            return V(v.vt == VT_BOOL && v.boolVal == VARIANT_TRUE ? 1 : 0);
        case DtsKind::Unsigned:
            // The compile-time test keeps each union member paired with its own value type; a kind
            // that does not match V falls through to V{}.
            if constexpr (std::is_same_v<V, ULONG>)
                return v.vt == VT_UI4 ? v.ulVal : 0;
            break;
        case DtsKind::Signed:
            if constexpr (std::is_same_v<V, LONG>)
                return v.vt == VT_I4 ? v.lVal : 0;
            break;
        case DtsKind::Real:
            if constexpr (std::is_same_v<V, float>)
                return v.vt == VT_R4 ? v.fltVal : 0.0f;
            break;
        case DtsKind::GuidText:
            break;
    }
    return V{};
}

// Whether the accessor's value type is the kind's.
template <class V>
bool Fits(DtsKind kind) {
    // The kind is known only at run time and V only at compile time, so the accessors need this
    // test before they convert anything.
    if constexpr (std::is_same_v<V, ULONG>)
        return kind == DtsKind::Switch || kind == DtsKind::Unsigned;
    else if constexpr (std::is_same_v<V, LONG>)
        return kind == DtsKind::Signed;
    else
        return kind == DtsKind::Real;
}

template <class V>
bool InRange(V value, double minimum, double maximum) {
    // Limits are cast to V, so a float is compared in float precision and Tuning5's -27 stays
    // signed.
    if constexpr (std::is_same_v<V, float>)  // a value that is not a number is in no range
        return std::isfinite(value) && value >= float(minimum) && value <= float(maximum);
    else
        return value >= V(minimum) && value <= V(maximum);
}

CFxVariant VariantOf(DtsKind kind, ULONG value) {
    // Switch and Unsigned share ULONG, so the kind picks the variant type: 1 becomes VT_BOOL for a
    // switch and VT_UI4 otherwise.
    return kind == DtsKind::Switch ? CFxVariant::Switch(value != 0) : CFxVariant(value);
}
// The kind is unused here and in the float overload; it lets SetNumber make the same call for each
// value type.
CFxVariant VariantOf(DtsKind, LONG value) {
    return CFxVariant(value);
}
CFxVariant VariantOf(DtsKind, float value) {
    return CFxVariant(value);
}

// One instance-addressed read: S_OK with VT_EMPTY is E_FAIL; the out is written only for a value.
template <class V>
HRESULT ReadInstance(IPropertyStore* store, REFGUID key, DtsKind kind, V* value, ULONG instance) {
    if (!store || !value)
        return E_POINTER;
    CFxVariant v;
    const HRESULT hr = store->GetValue(DtsInstanceKey(key, instance), v.Receive());
    if (FAILED(hr))
        return hr;
    // A property store reports an absent value as success with VT_EMPTY. Turning that into a
    // failure is what lets ReadBlock keep its default.
    if (v.Value().vt == VT_EMPTY)
        return E_FAIL;
    *value = Convert<V>(v.Value(), kind);
    return hr;
}

HRESULT WriteInstance(IPropertyStore* store, REFGUID key, const CFxVariant& v, ULONG instance) {
    if (!store)
        return E_POINTER;
    return store->SetValue(DtsInstanceKey(key, instance), v.Value());
}

}  // namespace fx_param_store

// --- CFxVariant ---------------------------------------------------------------------------------
void CFxVariant::Fail(HRESULT hr) {
    PropVariantInit(&m_value);
    // An error code owns no memory, so a later Clear can drop it without releasing anything twice.
    m_value.vt = VT_ERROR;
    m_value.scode = hr;
}

HRESULT CFxVariant::Clear() {
    if (m_value.vt == VT_EMPTY)
        return S_OK;
    // Plain types own nothing and need no release call.
    if (IsPlain(m_value.vt)) {
        PropVariantInit(&m_value);
        return S_OK;
    }
    VARIANT automation;
    static_assert(sizeof(automation) == sizeof(m_value));
    // The bytes are viewed as a VARIANT so that VariantClear can free a BSTR or release an
    // interface. Until the reset below, m_value still holds the same pointers, so it must be
    // reinitialized and not cleared again.
    std::memcpy(&automation, &m_value, sizeof(automation));
    HRESULT hr = VariantClear(&automation);
    if (SUCCEEDED(hr)) {
        PropVariantInit(&m_value);
        return S_OK;
    }
    // What a property store hands back may be no automation type at all (a task-memory
    // string, a blob): it is released as the property value it is, never leaked.
    hr = PropVariantClear(&m_value);
    if (SUCCEEDED(hr))
        return S_OK;
    Fail(hr);
    return hr;
}

HRESULT CFxVariant::Copy(const PROPVARIANT& source) {
    // Clearing first would destroy the source if it were this object's own value.
    if (&source == &m_value)
        return S_OK;
    HRESULT hr = Clear();
    if (FAILED(hr))
        return hr;
    if (source.vt == VT_EMPTY || IsPlain(source.vt)) {
        m_value = source;
        return S_OK;
    }
    VARIANT from, to;
    std::memcpy(&from, &source, sizeof(from));
    VariantInit(&to);
    // The copy gets its own string or its own reference. A type VariantCopy refuses, such as
    // VT_LPWSTR, leaves this object holding VT_ERROR.
    hr = VariantCopy(&to, &from);
    if (FAILED(hr)) {
        Fail(hr);
        return hr;
    }
    // Ownership moves to m_value with the bytes, so the local must not be cleared.
    std::memcpy(&m_value, &to, sizeof(m_value));
    return S_OK;
}

void CFxVariant::Set(LONG value) {
    // When the type already matches, only the number changes; otherwise the old content is
    // released before the tag is replaced.
    if (m_value.vt != VT_I4) {
        Clear();
        m_value.vt = VT_I4;
    }
    m_value.lVal = value;
}

void CFxVariant::Set(ULONG value) {
    if (m_value.vt != VT_UI4) {
        Clear();
        m_value.vt = VT_UI4;
    }
    m_value.ulVal = value;
}

void CFxVariant::Set(float value) {
    if (m_value.vt != VT_R4) {
        Clear();
        m_value.vt = VT_R4;
    }
    m_value.fltVal = value;
}

void CFxVariant::SetSwitch(bool on) {
    if (m_value.vt != VT_BOOL) {
        Clear();
        m_value.vt = VT_BOOL;
    }
    // Readers accept only VARIANT_TRUE as on, so a plain 1 would read back as off.
    m_value.boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
}

HRESULT CFxVariant::Detach(PROPVARIANT* target) {
    if (!target)
        return E_POINTER;
    if (target == &m_value)
        return S_OK;
    // The target must already be an initialized PROPVARIANT, since its old content is released. If
    // that fails, this object keeps its own content.
    const HRESULT hr = PropVariantClear(target);
    if (FAILED(hr))
        return hr;
    *target = m_value;
    // After the bitwise move only the target may own the content; without this reset both would
    // release it.
    PropVariantInit(&m_value);
    return S_OK;
}

HRESULT CFxVariant::Attach(PROPVARIANT* source) {
    if (!source)
        return E_POINTER;
    if (source == &m_value)
        return S_OK;
    const HRESULT hr = Clear();
    if (FAILED(hr))
        return hr;
    m_value = *source;
    // The source is reinitialized, not cleared, because its pointers now belong to this object.
    // The move constructor relies on this.
    PropVariantInit(source);
    return S_OK;
}

void CFxVariant::Lend(LPWSTR text) {
    // Anything owned is released before the borrowed pointer goes in. Unlend must follow before
    // the next Clear or the destructor, which would free the caller's text as task memory.
    Clear();
    m_value.vt = VT_LPWSTR;
    m_value.pwszVal = text;
}

void CFxVariant::Unlend() {
    // The test sees only the type, not who owns the string, so call this only after Lend: a string
    // received from a store would be dropped without being freed.
    if (m_value.vt == VT_LPWSTR)
        PropVariantInit(&m_value);
}

// --- CFxParamStore: per parameter ---------------------------------------------------------------
HRESULT CFxParamStore::GetStore(IPropertyStore** out) const {
    if (!out)
        return E_POINTER;
    // S_FALSE passes SUCCEEDED and leaves the out unset, so callers should compare with S_OK.
    if (!m_store)
        return S_FALSE;
    *out = m_store;
    return S_OK;
}

template <class V>
HRESULT CFxParamStore::GetNumber(const PROPERTYKEY& key, DtsKind kind, double minimum,
                                 double maximum, double defaultValue, V* value) {
    if (!value)
        return E_POINTER;
    CFxLockGuard hold(m_lock);
    // Stands as the result when there is no store; the caller still receives the default.
    HRESULT hr = E_POINTER;
    V read{};
    if (m_store) {
        CFxVariant v;
        hr = m_store->GetValue(key, v.Receive());
        if (SUCCEEDED(hr) && v.Value().vt == VT_EMPTY)
            hr = E_FAIL;
        else if (SUCCEEDED(hr))
            read = fx_param_store::Convert<V>(v.Value(), kind);
    }
    // The result describes the read, not the substitution. Tuning4 stored as VT_I4 reads 0, falls
    // below its minimum of 1 and becomes 10 with a success code. Option1 stored with a wrong type
    // also reads 0, but 0 is in its range, so it stays 0 despite its default of 1.
    if (FAILED(hr) || !fx_param_store::InRange(read, minimum, maximum))
        read = V(defaultValue);
    *value = read;
    return hr;
}

template <class V>
HRESULT CFxParamStore::SetNumber(const PROPERTYKEY& key, DtsKind kind, double minimum,
                                 double maximum, V value) {
    CFxLockGuard hold(m_lock);
    // Values are refused, not clamped: -28 for Tuning5, whose range is -27 to -11, leaves the
    // stored value as it was.
    if (!fx_param_store::InRange(value, minimum, maximum))
        return E_INVALIDARG;  // refused: nothing is written
    return Write(key, fx_param_store::VariantOf(kind, value));
}

HRESULT CFxParamStore::Write(const PROPERTYKEY& key, const CFxVariant& value) {
    // Takes no lock itself; SetNumber already holds it.
    if (!m_store)
        return E_POINTER;
    return m_store->SetValue(key, value.Value());
}

HRESULT CFxParamStore::GetParam(DtsParam p, ULONG* value) {
    const DtsParamInfo& info = DtsInfo(p);
    // On a kind mismatch the out is left untouched, unlike a failed read, which fills in the
    // default. Instance 0 below addresses the value in force.
    if (!fx_param_store::Fits<ULONG>(info.kind))
        return E_INVALIDARG;
    return GetNumber(DtsInstanceKey(info.key, 0), info.kind, info.minimum, info.maximum,
                     info.defaultValue, value);
}
HRESULT CFxParamStore::GetParam(DtsParam p, LONG* value) {
    const DtsParamInfo& info = DtsInfo(p);
    if (!fx_param_store::Fits<LONG>(info.kind))
        return E_INVALIDARG;
    return GetNumber(DtsInstanceKey(info.key, 0), info.kind, info.minimum, info.maximum,
                     info.defaultValue, value);
}
HRESULT CFxParamStore::GetParam(DtsParam p, float* value) {
    const DtsParamInfo& info = DtsInfo(p);
    if (!fx_param_store::Fits<float>(info.kind))
        return E_INVALIDARG;
    return GetNumber(DtsInstanceKey(info.key, 0), info.kind, info.minimum, info.maximum,
                     info.defaultValue, value);
}
HRESULT CFxParamStore::SetParam(DtsParam p, ULONG value) {
    const DtsParamInfo& info = DtsInfo(p);
    // A ULONG reaches switches and unsigned parameters alike; a switch accepts only 0 and 1 here,
    // whereas WriteBool takes any nonzero value as on.
    if (!fx_param_store::Fits<ULONG>(info.kind))
        return E_INVALIDARG;
    return SetNumber(DtsInstanceKey(info.key, 0), info.kind, info.minimum, info.maximum, value);
}
HRESULT CFxParamStore::SetParam(DtsParam p, LONG value) {
    const DtsParamInfo& info = DtsInfo(p);
    if (!fx_param_store::Fits<LONG>(info.kind))
        return E_INVALIDARG;
    return SetNumber(DtsInstanceKey(info.key, 0), info.kind, info.minimum, info.maximum, value);
}
HRESULT CFxParamStore::SetParam(DtsParam p, float value) {
    const DtsParamInfo& info = DtsInfo(p);
    if (!fx_param_store::Fits<float>(info.kind))
        return E_INVALIDARG;
    return SetNumber(DtsInstanceKey(info.key, 0), info.kind, info.minimum, info.maximum, value);
}

HRESULT CFxParamStore::GetGuidParam(DtsParam p, GUID* value) {
    if (!value)
        return E_POINTER;
    const DtsParamInfo& info = DtsInfo(p);
    *value = GUID{};
    if (info.kind != DtsKind::GuidText)
        return E_INVALIDARG;
    CFxLockGuard hold(m_lock);
    if (!m_store)
        return E_POINTER;
    PROPVARIANT v;
    PropVariantInit(&v);
    HRESULT hr = m_store->GetValue(DtsInstanceKey(info.key, 0), &v);
    // An absent value or one of another type keeps the store's success code with an all-zero GUID,
    // so the result alone does not show that a GUID was found.
    if (SUCCEEDED(hr) && v.vt == VT_LPWSTR) {
        hr = CLSIDFromString(v.pwszVal, value);
        // A failed parse may have touched the out, so it is zeroed again.
        if (FAILED(hr))
            *value = GUID{};
    }
    // This variant is a raw one with no destructor, so the string is freed here, after parsing and
    // on the failure path too.
    PropVariantClear(&v);
    return hr;
}

HRESULT CFxParamStore::GetSystemEffectsDisabled(ULONG* value) {
    // The key is used as it is, without an instance, and an unreadable or out-of-range value comes
    // back as 0.
    return GetNumber(PKEY_AudioEndpoint_Disable_SysFx, DtsKind::Unsigned, 0, 1, 0, value);
}

// These constants repeat the limits passed by the getter and the setter; change all three
// together.
void CFxParamStore::GetSystemEffectsDisabledRange(ULONG* defaultValue, ULONG* minimum,
                                                  ULONG* maximum) {
    if (defaultValue)
        *defaultValue = 0;
    if (minimum)
        *minimum = 0;
    if (maximum)
        *maximum = 1;
}

HRESULT CFxParamStore::SetSystemEffectsDisabled(ULONG value) {
    return SetNumber(PKEY_AudioEndpoint_Disable_SysFx, DtsKind::Unsigned, 0, 1, value);
}

// --- CFxParamStore: by instance -----------------------------------------------------------------
HRESULT CFxParamStore::ReadBool(REFGUID key, ULONG* value, ULONG instance) {
    // No lock is taken in the instance-addressed calls; ReadBlock and WriteGroup hold it around
    // them, and a direct caller has to do the same if it needs several calls to agree.
    return fx_param_store::ReadInstance(m_store, key, DtsKind::Switch, value, instance);
}
HRESULT CFxParamStore::ReadInt(REFGUID key, LONG* value, ULONG instance) {
    return fx_param_store::ReadInstance(m_store, key, DtsKind::Signed, value, instance);
}
HRESULT CFxParamStore::ReadUInt(REFGUID key, ULONG* value, ULONG instance) {
    return fx_param_store::ReadInstance(m_store, key, DtsKind::Unsigned, value, instance);
}
HRESULT CFxParamStore::ReadFloat(REFGUID key, float* value, ULONG instance) {
    return fx_param_store::ReadInstance(m_store, key, DtsKind::Real, value, instance);
}

HRESULT CFxParamStore::ReadString(REFGUID key, LPWSTR buffer, UINT capacity, ULONG instance) {
    // A null buffer is allowed with capacity 0, which turns the call into a test for a stored
    // value.
    if (!m_store || (!buffer && capacity != 0))
        return E_POINTER;
    CFxVariant v;
    const HRESULT hr = m_store->GetValue(DtsInstanceKey(key, instance), v.Receive());
    if (FAILED(hr))
        return hr;
    if (v.Value().vt == VT_EMPTY)
        return E_FAIL;
    const PROPVARIANT& value = v.Value();
    const LPCWSTR text = value.vt == VT_LPWSTR && value.pwszVal ? value.pwszVal : u"";
    // The copy truncates and terminates: capacity 4 turns "abcde" into "abc". The length parameter
    // is an int, so larger capacities are capped. The text belongs to the local variant and must
    // be copied before that goes out of scope.
    if (capacity != 0)
        lstrcpynW(buffer, text, capacity > UINT(INT_MAX) ? INT_MAX : int(capacity));
    return hr;
}

HRESULT CFxParamStore::WriteBool(REFGUID key, ULONG value, ULONG instance) {
    // Any nonzero value is stored as on.
    return fx_param_store::WriteInstance(m_store, key, CFxVariant::Switch(value != 0), instance);
}
HRESULT CFxParamStore::WriteInt(REFGUID key, LONG value, ULONG instance) {
    return fx_param_store::WriteInstance(m_store, key, CFxVariant(value), instance);
}
HRESULT CFxParamStore::WriteUInt(REFGUID key, ULONG value, ULONG instance) {
    return fx_param_store::WriteInstance(m_store, key, CFxVariant(value), instance);
}
HRESULT CFxParamStore::WriteFloat(REFGUID key, float value, ULONG instance) {
    return fx_param_store::WriteInstance(m_store, key, CFxVariant(value), instance);
}

HRESULT CFxParamStore::WriteString(REFGUID key, LPCWSTR text, ULONG instance) {
    if (!m_store)
        return E_POINTER;
    CFxVariant v;
    v.Lend(const_cast<LPWSTR>(text));  // the store copies what it keeps
    const HRESULT hr = m_store->SetValue(DtsInstanceKey(key, instance), v.Value());
    // Taken back on success and failure alike, before the destructor could free the caller's text.
    v.Unlend();
    return hr;
}
