// The standard unknown of PortCls drivers: a non-delegating IUnknown with a reference count that
// starts at 0, and an outer unknown that the object's own IUnknown methods delegate to.
#pragma once

#include <unknwn.h>
#include <wdm.h>

struct INonDelegatingUnknown {
    virtual NTSTATUS NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) = 0;
    virtual ULONG NonDelegatingAddRef() = 0;
    virtual ULONG NonDelegatingRelease() = 0;
};
typedef INonDelegatingUnknown* PNONDELEGATINGUNKNOWN;

// Objects are placed in pool with operator new (pool type, tag), which zero-fills the block,
// and destroyed by the last NonDelegatingRelease, which frees it. The non-delegating unknown is
// handed out as an IUnknown through NonDelegatingUnknown() (a small inner object that forwards
// to the NonDelegating methods), never by casting.
class CUnknown : public INonDelegatingUnknown {
public:
    // A null outer unknown makes the object its own outer unknown.
    explicit CUnknown(PUNKNOWN pUnknownOuter);
    virtual ~CUnknown();

    NTSTATUS NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

    PUNKNOWN GetOuterUnknown() const { return m_pUnknownOuter; }
    PUNKNOWN NonDelegatingUnknown() { return &m_Inner; }

    static void* operator new(size_t size, POOL_TYPE poolType, ULONG tag) noexcept;
    static void* operator new(size_t size, POOL_TYPE poolType) noexcept;
    static void operator delete(void* p);
    static void operator delete(void* p, POOL_TYPE, ULONG) { operator delete(p); }
    static void operator delete(void* p, POOL_TYPE) { operator delete(p); }

protected:
    LONG m_lRefCount;
    PUNKNOWN m_pUnknownOuter;

private:
    struct CInner final : public IUnknown {
        CUnknown* m_pOwner = nullptr;
        HRESULT QueryInterface(REFIID riid, void** ppvObject) override {
            return m_pOwner->NonDelegatingQueryInterface(riid, ppvObject);
        }
        ULONG AddRef() override { return m_pOwner->NonDelegatingAddRef(); }
        ULONG Release() override { return m_pOwner->NonDelegatingRelease(); }
    };
    CInner m_Inner;
};

// The IUnknown methods of a class derived from CUnknown: they go to the outer unknown.
#define DECLARE_STD_UNKNOWN()                                                       \
    NTSTATUS NonDelegatingQueryInterface(REFIID Interface, PVOID* Object) override; \
    HRESULT QueryInterface(REFIID riid, void** ppvObject) override {                \
        return GetOuterUnknown()->QueryInterface(riid, ppvObject);                  \
    }                                                                               \
    ULONG AddRef() override {                                                       \
        return GetOuterUnknown()->AddRef();                                         \
    }                                                                               \
    ULONG Release() override {                                                      \
        return GetOuterUnknown()->Release();                                        \
    }

#define DEFINE_STD_CONSTRUCTOR(Class) \
    explicit Class(PUNKNOWN pUnknownOuter) : CUnknown(pUnknownOuter) {}

// Creates an object with an outer unknown and returns its non-delegating unknown, referenced.
typedef NTSTATUS (*PFNCREATEINSTANCE)(PUNKNOWN* Unknown, REFCLSID ClassId, PUNKNOWN OuterUnknown,
                                      POOL_TYPE PoolType);
