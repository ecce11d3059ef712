// Off-screen drawing targets of the skin: a memory device context that lands on its target when
// it goes away, and the buffer a control keeps of what lies under it.
#pragma once

#include "controlprogram/skin/SkinAfx.h"

// Drawing at (0, 0) lands at the rectangle's top-left of the target when the object is deleted.
class CMemDC : public CDC {
public:
    CMemDC(CDC* target, const RECT& rect);
    ~CMemDC() override;
    CMemDC(const CMemDC&) = delete;
    CMemDC& operator=(const CMemDC&) = delete;

private:
    CBitmap m_bitmap;
    HGDIOBJ m_oldBitmap = nullptr;
    CDC* m_target;
    RECT m_rect;
};

// A plain record: a memory context with a bitmap of its own. A failed context or bitmap draws
// nothing and reports nothing.
struct COffscreenBuffer {
    CDC* m_pDC = nullptr;
    CBitmap* m_pBitmap = nullptr;
    HGDIOBJ m_oldBitmap = nullptr;

    void Init() {
        m_pDC = nullptr;
        m_pBitmap = nullptr;
        m_oldBitmap = nullptr;
    }
    CDC* GetDC() const { return m_pDC; }
    bool Release();
    bool Create(CDC* dc, int width, int height);
};

// A critical section for the root layer's repaint.
CRITICAL_SECTION* InitLock(CRITICAL_SECTION* section);
void EnterLock(CRITICAL_SECTION* section);
void LeaveLock(CRITICAL_SECTION* section);
void DeleteLock(CRITICAL_SECTION* section);
