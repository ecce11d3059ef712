// The root layer of a skinned window: it makes the window a per-pixel-alpha layered window, owns
// the off-screen surface the whole tree is drawn into, composes the window's background and
// pushes the surface to the screen whenever a layer of its tree is invalidated.
#pragma once

#include <algorithm>
#include <mutex>

#include <gdiplus.h>

#include "controlprogram/skin/windows/LayerWnd.h"
#include "controlprogram/skin/drawing/MemDC.h"

class CxSkinObject;
class CxSkinToolTip;

class CLayerDialog : public CLayerWnd {
    DECLARE_DYNAMIC(CLayerDialog)

public:
    CLayerDialog();
    ~CLayerDialog() override;

    void UpdateLayer(CLayerWnd* layer) override;
    // Hover tracking; the point is in host coordinates.
    void OnMouseMove(UINT flags, POINT point) override;
    // Renders and presents under the lock; from another thread the repaint is posted to the
    // window and carried out there.
    void InvalidateRect(const RECT* rect, BOOL full) override;

    virtual void SetTransparency(int percent);
    virtual void SetBackgroundImage(const WCHAR* path);
    virtual void CreateSurface(int width, int height, const Gdiplus::GraphicsPath* clip,
                               int borderWidth, Gdiplus::ARGB borderColour);

    void AttachWindow(HWND window);
    void ResizeSurface(int width, int height);
    int GetTransparency() const { return m_nTransparency; }
    // (100 - transparency) x 255 / 100.
    BYTE GetConstantAlpha() const;
    SIZE GetSurfaceSize() const { return SIZE{m_nWidth, m_nHeight}; }
    CDC* GetMemDC() { return &m_memDC; }
    COffscreenBuffer& GetBackgroundCache() { return m_background; }
    CLayerWnd* GetHoverLayer() const { return m_pHoverLayer; }
    void ForgetHoverLayer(CLayerWnd* layer);
    Gdiplus::Bitmap* GetComposedImage() const { return m_pComposed; }
    // The lock of the surface: whoever draws into it or presents it from outside holds it.
    CRITICAL_SECTION* GetDrawLock() { return &m_lock; }

    // The skin object and the tool tip of the window this root belongs to (set by the window;
    // not owned here): how a layer finds its dialog's listener and tool tip.
    void SetOwnerSkinObject(CxSkinObject* object) { m_pOwnerSkinObject = object; }
    CxSkinObject* GetOwnerSkinObject() const { return m_pOwnerSkinObject; }
    void SetToolTip(CxSkinToolTip* tip) { m_pToolTip = tip; }
    CxSkinToolTip* GetToolTip() const { return m_pToolTip; }

    // The layer as a window root: a CLayerDialog, or an object of a class registered as one
    // (a window class whose run-time base is its framework window class); null otherwise.
    static CLayerDialog* FromLayer(CLayerWnd* layer);
    static void RegisterRootClass(const CRuntimeClass* rootClass);

    // The message a repaint asked for on another thread is posted as; the window's procedure
    // hands it to OnDeferredRepaint.
    static UINT DeferredRepaintMessage();
    void OnDeferredRepaint();
    // WM_SETREDRAW: while redrawing is off, repaints are only gathered (the surface keeps what
    // it showed); turned on again, what was gathered is drawn once.
    void SetRedraw(bool redraw);

protected:
    // Copies the background cache under `clip` (host coordinates; the whole window for none).
    void DrawBackgroundCache(CDC* dc, const RECT* clip);
    void RenderAndPresent(const RECT* rect, BOOL full);
    // Selects a new surface bitmap, deleting the one it replaces.
    void SelectSurface(HBITMAP bitmap);
    void Present();

    CLayerWnd* m_pHoverLayer = nullptr;
    bool m_bArrowSet = false;
    CDC m_memDC;
    HGDIOBJ m_hPrevBitmap = nullptr;
    HBITMAP m_hSurface = nullptr;
    BITMAPINFOHEADER m_header{};
    Gdiplus::Bitmap* m_pBackground = nullptr;
    COffscreenBuffer m_background;
    Gdiplus::Bitmap* m_pComposed = nullptr;
    int m_nWidth = 0, m_nHeight = 0;
    int m_nTransparency = 0;
    CRITICAL_SECTION m_lock;

    CxSkinObject* m_pOwnerSkinObject = nullptr;
    CxSkinToolTip* m_pToolTip = nullptr;
    // Repaints asked for on other threads, waiting for the window's thread.
    std::mutex m_deferLock;
    bool m_deferPosted = false, m_deferFull = false, m_deferAny = false;
    bool m_redrawOff = false;  // repaints wait in the deferred rectangle (the lock held)
    RECT m_deferRect{0, 0, 0, 0};
};
