/*
 * Draws into memory bitmaps and wraps the critical section calls. CMemDC selects its bitmap in the
 * constructor and copies the result to the target in the destructor, so the target must outlive
 * it. COffscreenBuffer instead holds its context and bitmap until Release or the next Create.
 */
#include "controlprogram/skin/drawing/MemDC.h"

CMemDC::CMemDC(CDC* target, const RECT& rect) : m_target(target), m_rect(rect) {
    CreateCompatibleDC(target);
    m_bitmap.CreateCompatibleBitmap(target, rect.right - rect.left, rect.bottom - rect.top);
    if (m_hDC && m_bitmap.m_hObject)
        m_oldBitmap = CDC::SelectObject(m_bitmap.m_hObject);
}

CMemDC::~CMemDC() {
    if (m_target && m_hDC)
        ::BitBlt(m_target->m_hDC, m_rect.left, m_rect.top, m_rect.right - m_rect.left,
                 m_rect.bottom - m_rect.top, m_hDC, 0, 0, SRCCOPY);
    // GDI does not delete a bitmap that is still selected into a context, so the old one goes back
    // first.
    if (m_oldBitmap)
        CDC::SelectObject(m_oldBitmap);
    m_bitmap.DeleteObject();
    DeleteDC();
}

bool COffscreenBuffer::Release() {
    if (m_pDC) {
        if (m_oldBitmap)
            m_pDC->SelectObject(m_oldBitmap);
        m_pDC->DeleteDC();
        delete m_pDC;
    }
    if (m_pBitmap) {
        m_pBitmap->DeleteObject();
        delete m_pBitmap;
    }
    m_pDC = nullptr;
    m_pBitmap = nullptr;
    m_oldBitmap = nullptr;
    return true;
}

bool COffscreenBuffer::Create(CDC* dc, int width, int height) {
    if (!dc)
        return false;
    // Frees the pair from an earlier Create, so the members must be null or valid on entry.
    Release();
    m_pDC = new CDC;
    m_pDC->CreateCompatibleDC(dc);
    m_pBitmap = new CBitmap;
    m_pBitmap->CreateCompatibleBitmap(dc, width, height);
    if (m_pDC->m_hDC && m_pBitmap->m_hObject)
        m_oldBitmap = m_pDC->SelectObject(m_pBitmap->m_hObject);
    return true;
}

CRITICAL_SECTION* InitLock(CRITICAL_SECTION* section) {
    InitializeCriticalSection(section);
    return section;
}

void EnterLock(CRITICAL_SECTION* section) {
    EnterCriticalSection(section);
}

void LeaveLock(CRITICAL_SECTION* section) {
    LeaveCriticalSection(section);
}

void DeleteLock(CRITICAL_SECTION* section) {
    DeleteCriticalSection(section);
}
