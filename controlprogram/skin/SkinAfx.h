// The framework classes the skin library stands on: the run-time class records, the exception
// base, device contexts and bitmaps. When the platform's MFC subset is there it is used;
// until then this header carries the few pieces the library needs, with the framework's names
// and behaviour, so the library builds on its own.
#pragma once

#include <windows.h>

#if __has_include(<afxwin.h>)
#include <afxwin.h>
#define HX_SKIN_HAS_MFC 1
#else
#define HX_SKIN_HAS_MFC 0

#include <cstring>

class CObject;

struct CRuntimeClass {
    const char* m_lpszClassName;
    int m_nObjectSize;
    const CRuntimeClass* m_pBaseClass;
    bool IsDerivedFrom(const CRuntimeClass* base) const {
        for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
            if (c == base)
                return true;
        return false;
    }
};

class CObject {
public:
    static const CRuntimeClass classCObject;
    virtual const CRuntimeClass* GetRuntimeClass() const { return &classCObject; }
    virtual ~CObject() = default;
    virtual void Serialize(void*) {}
    bool IsKindOf(const CRuntimeClass* c) const { return GetRuntimeClass()->IsDerivedFrom(c); }

protected:
    CObject() = default;
};
inline const CRuntimeClass CObject::classCObject = {"CObject", sizeof(CObject), nullptr};

#define RUNTIME_CLASS(name) (&name::class##name)
#define DECLARE_DYNAMIC(name)               \
public:                                     \
    static const CRuntimeClass class##name; \
    const CRuntimeClass* GetRuntimeClass() const override;
#define IMPLEMENT_DYNAMIC(name, base)                                                        \
    const CRuntimeClass name::class##name = {#name, int(sizeof(name)), RUNTIME_CLASS(base)}; \
    const CRuntimeClass* name::GetRuntimeClass() const {                                     \
        return RUNTIME_CLASS(name);                                                          \
    }
#define DYNAMIC_DOWNCAST(name, object) \
    (((object) && (object)->IsKindOf(RUNTIME_CLASS(name))) ? static_cast<name*>(object) : nullptr)

// Thrown by pointer; the catcher calls Delete.
class CException : public CObject {
public:
    CException() = default;
    void Delete() { delete this; }
    virtual BOOL GetErrorMessage(LPWSTR error, UINT maxError, UINT* helpContext = nullptr) const {
        (void)helpContext;
        if (error && maxError)
            *error = 0;
        return FALSE;
    }
};

class CGdiObject : public CObject {
public:
    HGDIOBJ m_hObject = nullptr;
    HGDIOBJ GetSafeHandle() const { return m_hObject; }
    BOOL DeleteObject() {
        if (!m_hObject)
            return FALSE;
        BOOL ok = ::DeleteObject(m_hObject);
        m_hObject = nullptr;
        return ok;
    }
    ~CGdiObject() override { DeleteObject(); }
};

class CDC;

class CBitmap : public CGdiObject {
public:
    BOOL CreateCompatibleBitmap(CDC* dc, int width, int height);
    operator HBITMAP() const { return static_cast<HBITMAP>(m_hObject); }
};

class CFont : public CGdiObject {
public:
    BOOL CreateFontIndirect(const LOGFONTW* lf) {
        DeleteObject();
        m_hObject = ::CreateFontIndirectW(lf);
        return m_hObject != nullptr;
    }
    operator HFONT() const { return static_cast<HFONT>(m_hObject); }
};

class CDC : public CObject {
public:
    HDC m_hDC = nullptr;
    CDC() = default;
    ~CDC() override {
        if (m_hDC && owned_)
            ::DeleteDC(m_hDC);
    }
    HDC GetSafeHdc() const { return m_hDC; }
    operator HDC() const { return m_hDC; }
    BOOL Attach(HDC dc) {
        m_hDC = dc;
        owned_ = false;
        return dc != nullptr;
    }
    HDC Detach() {
        HDC dc = m_hDC;
        m_hDC = nullptr;
        return dc;
    }
    BOOL CreateCompatibleDC(CDC* dc) {
        m_hDC = ::CreateCompatibleDC(dc ? dc->m_hDC : nullptr);
        owned_ = true;
        return m_hDC != nullptr;
    }
    BOOL DeleteDC() {
        if (!m_hDC)
            return FALSE;
        BOOL ok = ::DeleteDC(m_hDC);
        m_hDC = nullptr;
        return ok;
    }
    HGDIOBJ SelectObject(HGDIOBJ object) { return ::SelectObject(m_hDC, object); }
    BOOL BitBlt(int x, int y, int w, int h, CDC* src, int sx, int sy, DWORD rop) {
        return ::BitBlt(m_hDC, x, y, w, h, src ? src->m_hDC : nullptr, sx, sy, rop);
    }
    int SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
    POINT SetViewportOrg(int x, int y) {
        POINT old{};
        ::SetViewportOrgEx(m_hDC, x, y, &old);
        return old;
    }
    POINT GetViewportOrg() const {
        POINT p{};
        ::GetViewportOrgEx(m_hDC, &p);
        return p;
    }

private:
    bool owned_ = false;
};

inline BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height) {
    DeleteObject();
    m_hObject = ::CreateCompatibleBitmap(dc ? dc->m_hDC : nullptr, width, height);
    return m_hObject != nullptr;
}

#endif
