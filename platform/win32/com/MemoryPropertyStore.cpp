// PSCreateMemoryPropertyStore: a property store that lives in memory only.
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include <propsys.h>

namespace memory_property_store_detail {

// Keeps key and value pairs in a vector behind a mutex and serves them through reference-counted
// COM calls. Values are deep-copied on the way in and out, so callers and store never share a
// string or blob. SetValue replaces a matching key or appends a new one, and entries stay until
// destruction, so an index below an earlier count remains valid. The factory at the end holds a
// temporary reference while it asks for the caller's interface.
class CMemoryPropertyStore final : public IPropertyStore {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IPropertyStore) {
            *ppv = static_cast<IPropertyStore*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++m_refs); }
    ULONG Release() override {
        // The result is kept in a local because the member no longer exists after delete this.
        const LONG n = --m_refs;
        if (n == 0)
            delete this;
        return ULONG(n);
    }
    HRESULT GetCount(DWORD* count) override {
        if (!count)
            return E_POINTER;
        std::lock_guard hold(m_lock);
        *count = DWORD(m_values.size());
        return S_OK;
    }
    HRESULT GetAt(DWORD index, PROPERTYKEY* key) override {
        if (!key)
            return E_POINTER;
        std::lock_guard hold(m_lock);
        if (index >= m_values.size())
            return E_INVALIDARG;
        *key = m_values[index].key;
        return S_OK;
    }
    HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT* pv) override {
        if (!pv)
            return E_POINTER;
        // Overwrites pv without freeing its old content, so callers must clear it first. A missing
        // key or failed copy leaves it empty.
        PropVariantInit(pv);
        std::lock_guard hold(m_lock);
        for (const Entry& e : m_values)
            if (e.key == key)
                return PropVariantCopy(pv, &e.value);
        return S_OK;  // not held: VT_EMPTY
    }
    HRESULT SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) override {
        PROPVARIANT copy;
        PropVariantInit(&copy);
        // Copying before taking the lock means a failed copy leaves the stored value untouched.
        const HRESULT hr = PropVariantCopy(&copy, &value);
        if (FAILED(hr))
            return hr;
        std::lock_guard hold(m_lock);
        for (Entry& e : m_values)
            if (e.key == key) {
                PropVariantClear(&e.value);
                // A bitwise move: the entry now owns what copy points to, so copy must not be
                // cleared.
                e.value = copy;
                return S_OK;
            }
        m_values.push_back({key, copy});
        return S_OK;
    }
    // SetValue takes effect at once, so nothing is pending here.
    HRESULT Commit() override { return S_OK; }

    ~CMemoryPropertyStore() {
        for (Entry& e : m_values)
            PropVariantClear(&e.value);
    }

private:
    struct Entry {
        PROPERTYKEY key;
        PROPVARIANT value;
    };
    // Starts at zero, so the creator must add the first reference.
    std::atomic<LONG> m_refs{0};
    std::mutex m_lock;
    std::vector<Entry> m_values;
};

}  // namespace memory_property_store_detail

HRESULT PSCreateMemoryPropertyStore(REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    auto* store = new (std::nothrow) memory_property_store_detail::CMemoryPropertyStore();
    if (!store)
        return E_OUTOFMEMORY;
    // The count goes to 1 here, to 2 if QueryInterface succeeds, and back to 1 at Release. If the
    // interface is refused, Release drops it to 0 and deletes the store, with *ppv null.
    store->AddRef();
    const HRESULT hr = store->QueryInterface(riid, ppv);
    store->Release();
    return hr;
}
