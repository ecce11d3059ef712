// The card flip between two panels of a layered skinned dialog: the flip panel tips over about
// its horizontal axis in front of the background panel (or tips back), rendered with Direct3D 9
// into an off-screen target, read back into a bitmap and composed into the dialog's window with
// the owner layer drawn on top. Without Direct3D 9 `Init` fails and the caller switches the
// panels directly.
#pragma once

#include <vector>

#include <d3d9.h>
#include <gdiplus.h>
#include <windows.h>

class CLayerDialog;
class CLayerWnd;

class CD3DLogoRenderer {
public:
    CD3DLogoRenderer() = default;
    ~CD3DLogoRenderer();
    CD3DLogoRenderer(const CD3DLogoRenderer&) = delete;
    CD3DLogoRenderer& operator=(const CD3DLogoRenderer&) = delete;

    bool SetImages(CLayerWnd* background, CLayerWnd* flip);
    bool SetOwner(CLayerWnd* owner);
    bool Init();
    // forward: 3, 6, 9, 12, 22 ... 82, 90 degrees; backward: 80, 70 ... 10, 7, 4, 1, 0.
    void Rotate(bool forward);
    void Release();
    void Uninit() { Release(); }

    // One frame at `degrees`: rendered, read back and presented.
    void RenderFrame(float degrees);

    // The angle lists of a flip.
    static std::vector<float> Angles(bool forward);
    // The scale of the flip quad at an angle: 1 - angle x 0.2 / 90.
    static float ScaleAt(float degrees) { return 1.0f - degrees * 0.2f / 90.0f; }

    // For tests and the benchmark.
    bool IsInitialised() const { return m_bInitialised; }
    Gdiplus::Bitmap* GetFrame() const { return m_pFrame; }
    const BLENDFUNCTION& GetBlend() const { return m_blend; }
    const RECT& GetRect() const { return m_rect; }
    // Called behind every presented frame with its angle.
    void SetFrameObserver(void (*observer)(void* context, float degrees), void* context) {
        m_pObserver = observer;
        m_pObserverContext = context;
    }

private:
    bool CreateQuads();
    void SetStates();
    bool CreateTextures();
    // Draws the layer into the staging surface and copies it into a new texture.
    bool LayerTexture(CLayerWnd* layer, DWORD usage, IDirect3DTexture9** out);
    bool ReadBack();
    void Present();

    HWND m_hWnd = nullptr;
    bool m_bReady = false;
    bool m_bInitialised = false;
    D3DFORMAT m_format = D3DFMT_A8R8G8B8;
    IDirect3D9* m_pD3D = nullptr;
    IDirect3DDevice9* m_pDevice = nullptr;
    IDirect3DSurface9* m_pStaging = nullptr;
    IDirect3DSurface9* m_pReadBack = nullptr;
    IDirect3DVertexBuffer9* m_pBackgroundQuad = nullptr;
    IDirect3DVertexBuffer9* m_pFlipQuad = nullptr;
    IDirect3DTexture9* m_pFlipTexture = nullptr;
    IDirect3DTexture9* m_pBackgroundTexture = nullptr;
    RECT m_rect{0, 0, 0, 0};
    UINT m_nWidth = 0, m_nHeight = 0;
    Gdiplus::Bitmap* m_pFrame = nullptr;
    IDirect3DSurface9* m_pRenderTarget = nullptr;
    CLayerWnd* m_pBackground = nullptr;
    CLayerWnd* m_pFlip = nullptr;
    CLayerWnd* m_pOwner = nullptr;
    CLayerDialog* m_pDialog = nullptr;
    BLENDFUNCTION m_blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    void (*m_pObserver)(void*, float) = nullptr;
    void* m_pObserverContext = nullptr;
};
