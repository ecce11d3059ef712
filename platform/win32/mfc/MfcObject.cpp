// MFC's core: run-time class information, exceptions, and CRect's arithmetic.
#include <afxwin.h>

#include <algorithm>
#include <new>

#include "platform/win32/Win32Internal.h"

// Gives objects run-time class information and builds on it a small exception family and some
// rectangle arithmetic. Each class record links to its base through a function pointer, and
// IsKindOf climbs those links from the object's most derived record. Exceptions are thrown as heap
// pointers, describe themselves through GetErrorMessage, and are released through Delete.
const CRuntimeClass CObject::classCObject = {"CObject", int(sizeof(CObject)), 0xFFFF, nullptr,
                                             nullptr};

CRuntimeClass* CObject::GetThisClass() {
    return const_cast<CRuntimeClass*>(&classCObject);
}

CRuntimeClass* CObject::GetRuntimeClass() const {
    return GetThisClass();
}

BOOL CObject::IsKindOf(const CRuntimeClass* pClass) const {
    return GetRuntimeClass()->IsDerivedFrom(pClass);
}

void CObject::Serialize(CArchive&) {}

BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* pBaseClass) const {
    // A null class matches nothing.
    if (!pBaseClass)
        return FALSE;
    // Records are compared by address, starting with this one, so a class counts as derived from
    // itself. CMemoryException tested against CException succeeds on the third comparison, after
    // CMemoryException and CSimpleException.
    for (const CRuntimeClass* c = this; c;
         c = c->m_pfnGetBaseClass ? c->m_pfnGetBaseClass() : nullptr)
        if (c == pBaseClass)
            return TRUE;
    return FALSE;
}

CObject* CRuntimeClass::CreateObject() const {
    // A class without a creation function gives null, so callers must check the result.
    return m_pfnCreateObject ? m_pfnCreateObject() : nullptr;
}

// --- Exceptions ---------------------------------------------------------------------------------

IMPLEMENT_DYNAMIC(CException, CObject)
IMPLEMENT_DYNAMIC(CSimpleException, CException)
IMPLEMENT_DYNAMIC(CMemoryException, CSimpleException)

void CException::Delete() {
    // The object may be gone after this call; a handler must not touch it again.
    if (m_bAutoDelete)
        delete this;
}

BOOL CException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, PUINT pnHelpContext) const {
    if (pnHelpContext)
        *pnHelpContext = 0;
    // The buffer is emptied even on failure, so the caller never reads stale text.
    if (lpszError && nMaxError > 0)
        lpszError[0] = 0;
    return FALSE;
}

int CException::ReportError(UINT nType, UINT) {
    WCHAR text[512];
    if (!GetErrorMessage(text, 512))
        return AfxMessageBox(u"An unsupported operation was attempted.", nType);
    return AfxMessageBox(text, nType);
}

BOOL CMemoryException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError,
                                       PUINT pnHelpContext) const {
    if (pnHelpContext)
        *pnHelpContext = 0;
    if (!lpszError || nMaxError == 0)
        return FALSE;
    static const char16_t kText[] = u"Out of memory.";
    // Room is kept for the terminator: the text has 14 characters, so a buffer of 5 receives 4 of
    // them plus the zero.
    const size_t n = std::min<size_t>(sizeof(kText) / 2 - 1, nMaxError - 1);
    std::copy_n(kText, n, lpszError);
    lpszError[n] = 0;
    return TRUE;
}

void AfxThrowMemoryException() {
    // A pointer is thrown, so handlers must catch a pointer type.
    throw new CMemoryException;
}

// --- CRect --------------------------------------------------------------------------------------

void CRect::NormalizeRect() {
    // A left of 30 and a right of 10 become 10 and 30; each axis is handled on its own.
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
}

BOOL CRect::IntersectRect(LPCRECT a, LPCRECT b) {
    return ::IntersectRect(this, a, b);
}

BOOL CRect::UnionRect(LPCRECT a, LPCRECT b) {
    return ::UnionRect(this, a, b);
}
