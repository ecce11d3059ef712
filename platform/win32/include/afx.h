// MFC's core (the Unicode build): CObject with run-time class information, CException thrown
// by pointer, and the text types of the framework.
#pragma once

#include <windows.h>

typedef WCHAR TCHAR;
typedef UINT* PUINT;
typedef LPWSTR LPTSTR;
typedef LPCWSTR LPCTSTR;
#ifndef _T
#define _T(x) u##x
#endif
#ifndef TEXT
#define TEXT(x) u##x
#endif
#ifndef AFXAPI
#define AFXAPI
#endif
#ifndef afx_msg
#define afx_msg
#endif
#ifndef PASCAL
#define PASCAL
#endif
#ifndef ASSERT
#define ASSERT(f) ((void)0)
#endif
#ifndef VERIFY
#define VERIFY(f) ((void)(f))
#endif
#ifndef ASSERT_VALID
#define ASSERT_VALID(p) ((void)0)
#endif
#ifndef TRACE
#define TRACE(...) ((void)0)
#endif

class CObject;
class CArchive;

// A class's name, size and base, linked from each class's DECLARE_DYNAMIC.
struct CRuntimeClass {
    LPCSTR m_lpszClassName;
    int m_nObjectSize;
    UINT m_wSchema;
    CObject* (*m_pfnCreateObject)();
    CRuntimeClass* (*m_pfnGetBaseClass)();

    BOOL IsDerivedFrom(const CRuntimeClass* pBaseClass) const;
    CObject* CreateObject() const;
};

class CObject {
public:
    virtual CRuntimeClass* GetRuntimeClass() const;
    virtual ~CObject() = default;
    BOOL IsKindOf(const CRuntimeClass* pClass) const;
    virtual void Serialize(CArchive& ar);
    virtual void AssertValid() const {}

    static const CRuntimeClass classCObject;
    static CRuntimeClass* GetThisClass();

protected:
    CObject() = default;

public:
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;
};

#define RUNTIME_CLASS(class_name) (class_name::GetThisClass())

#define DECLARE_DYNAMIC(class_name)               \
public:                                           \
    static const CRuntimeClass class##class_name; \
    static CRuntimeClass* GetThisClass();         \
    CRuntimeClass* GetRuntimeClass() const override;

#define DECLARE_DYNCREATE(class_name) \
    DECLARE_DYNAMIC(class_name)       \
    static CObject* CreateObject();

#define AFX_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, create)                        \
    const CRuntimeClass class_name::class##class_name = {                                      \
        #class_name, int(sizeof(class_name)), 0xFFFF, create, &base_class_name::GetThisClass}; \
    CRuntimeClass* class_name::GetThisClass() {                                                \
        return const_cast<CRuntimeClass*>(&class_name::class##class_name);                     \
    }                                                                                          \
    CRuntimeClass* class_name::GetRuntimeClass() const {                                       \
        return class_name::GetThisClass();                                                     \
    }

#define IMPLEMENT_DYNAMIC(class_name, base_class_name) \
    AFX_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, nullptr)

#define IMPLEMENT_DYNCREATE(class_name, base_class_name) \
    CObject* class_name::CreateObject() {                \
        return new class_name;                           \
    }                                                    \
    AFX_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, &class_name::CreateObject)

// The object as a T when it is one (null otherwise). The cast goes from the pointer's own type,
// so it adjusts correctly through multiple bases.
template <typename T, typename U>
T* AfxDynamicDownCast(U* object) {
    return object && object->IsKindOf(RUNTIME_CLASS(T)) ? static_cast<T*>(object) : nullptr;
}
#define DYNAMIC_DOWNCAST(class_name, object) AfxDynamicDownCast<class_name>(object)
#define STATIC_DOWNCAST(class_name, object) (static_cast<class_name*>(object))

// --- Exceptions ---------------------------------------------------------------------------------
// Thrown by pointer (`throw new CMyException`), caught as `CException*` and ended with Delete.
class CException : public CObject {
    DECLARE_DYNAMIC(CException)
public:
    explicit CException(BOOL bAutoDelete = TRUE) : m_bAutoDelete(bAutoDelete) {}
    // Deletes the object when it was made on the heap (the usual case).
    void Delete();
    // The message, cut to nMaxError characters with its terminator; FALSE when there is none.
    virtual BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError,
                                 PUINT pnHelpContext = nullptr) const;
    virtual int ReportError(UINT nType = MB_OK, UINT nMessageID = 0);

protected:
    BOOL m_bAutoDelete;
};

class CSimpleException : public CException {
    DECLARE_DYNAMIC(CSimpleException)
public:
    CSimpleException() = default;
    explicit CSimpleException(BOOL bAutoDelete) : CException(bAutoDelete) {}
};

class CMemoryException : public CSimpleException {
    DECLARE_DYNAMIC(CMemoryException)
public:
    CMemoryException() = default;
    BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError,
                         PUINT pnHelpContext = nullptr) const override;
};

[[noreturn]] void AfxThrowMemoryException();
