/*
 * Plays a flip animation in which one panel turns about its horizontal axis in front of another,
 * drawn with Direct3D 9 and shown in a layered window. Init needs the two layers from SetImages
 * and captures each once as a texture. Rotate then runs a list of angles through RenderFrame,
 * which draws the scene, reads it back into a GDI+ bitmap and has Present lay that over the
 * dialog's memory DC and update the window. The swap chain itself is not presented. Release undoes
 * Init, after a failure halfway as well, and Init can then run again.
 */
#include "controlprogram/skin/windows/D3DLogoRenderer.h"

#include <cmath>
#include <cstring>
#include <new>

#include <d3dx9.h>

#include "controlprogram/skin/windows/LayerDialog.h"
#include "controlprogram/skin/windows/LayerWnd.h"

namespace d3d_logo_renderer_detail {

// The order of the fields is fixed by kQuadFvf: position, normal, one pair of texture coordinates.
// The size is also the stride given to SetStreamSource.
struct QuadVertex {
    float x, y, z, nx, ny, nz, u, v;
};
static_assert(sizeof(QuadVertex) == 32);

constexpr DWORD kQuadFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;
constexpr float kFieldOfView = 0.20943952f;            // 12 degrees
constexpr double kHalfFieldTan = 0.10510423526567646;  // tan 6 degrees

// Clears the caller's pointer as well, so Release can run on a half-built or already released
// object.
template <class T>
void SafeRelease(T*& p) {
    if (p)
        p->Release();
    p = nullptr;
}

// Corners top left, top right, bottom right, bottom left at z, texture coordinates shifted by
// half a texel.
void FillQuad(QuadVertex* q, float halfW, float halfH, float z, UINT texW, UINT texH) {
    // Direct3D 9 puts pixel centres on whole coordinates but texel centres on halves. For a width
    // of 200, u runs from 0.0025 to 1.0025, so each pixel hits the middle of its texel and an
    // unscaled panel stays sharp.
    const float u0 = 0.5f / float(texW), u1 = 1 + 0.5f / float(texW);
    const float v0 = 0.5f / float(texH), v1 = 1 + 0.5f / float(texH);
    // The normals point along +z, against the light set in SetStates, so a flat quad is fully lit.
    q[0] = {-halfW, halfH, z, 0, 0, 1, u0, v0};
    q[1] = {halfW, halfH, z, 0, 0, 1, u1, v0};
    q[2] = {halfW, -halfH, z, 0, 0, 1, u1, v1};
    q[3] = {-halfW, -halfH, z, 0, 0, 1, u0, v1};
}

}  // namespace d3d_logo_renderer_detail

using namespace d3d_logo_renderer_detail;

CD3DLogoRenderer::~CD3DLogoRenderer() {
    Release();
}

// Keeps plain pointers and does not own the layers. Init reads them, and a change made while it is
// initialised does not show until after Release and another Init.
bool CD3DLogoRenderer::SetImages(CLayerWnd* background, CLayerWnd* flip) {
    m_pBackground = background;
    m_pFlip = flip;
    return true;
}

// The owner is optional. When set, Present draws it on top of each frame.
bool CD3DLogoRenderer::SetOwner(CLayerWnd* owner) {
    m_pOwner = owner;
    return true;
}

// Gives the angles of one flip, without the starting one. Forward: 3, 6, 9, 12, then tens from 22
// to 82, then 90 in place of 92. Backward: 80 down to 10 in tens, then 7, 4, 1, and 0 in place of
// -2. Both have twelve frames, with small steps near the flat position, and clamping makes them
// end exactly on 90 or 0.
std::vector<float> CD3DLogoRenderer::Angles(bool forward) {
    std::vector<float> out;
    if (forward) {
        float a = 0;
        while (a < 90) {
            a += a < 10 ? 3.0f : 10.0f;
            out.push_back(a > 90 ? 90.0f : a);
        }
    } else {
        float a = 90;
        while (a > 0) {
            a -= a > 10 ? 10.0f : 3.0f;
            out.push_back(a < 0 ? 0.0f : a);
        }
    }
    return out;
}

// Builds all that a flip needs, and returns true at once if that has already been done. From the
// adapter check on, a failing step calls Release, so no half-built state is left and a later call
// starts from the beginning.
bool CD3DLogoRenderer::Init() {
    if (m_bInitialised)
        return true;
    // 1. The flip layer's window and its place in the dialog.
    if (!m_pFlip || !m_pBackground)
        return false;
    m_hWnd = m_pFlip->GetHostWnd();
    if (!m_hWnd)
        return false;
    m_pFlip->GetRect(&m_rect);
    // An empty panel is refused here because width and height are divisors later, in the texture
    // coordinates and the aspect ratio.
    if (m_rect.right <= m_rect.left || m_rect.bottom <= m_rect.top)
        return false;
    m_nWidth = UINT(m_rect.right - m_rect.left);
    m_nHeight = UINT(m_rect.bottom - m_rect.top);
    // 2. The device lives on the top-level window.
    HWND top = m_hWnd;
    // GetParent also returns the owner of a popup window, so the walk can go on past the dialog to
    // the window that owns it.
    while (HWND parent = ::GetParent(top))
        top = parent;
    // 3. Direct3D 9 must be there.
    HMODULE module = ::LoadLibraryW(u"D3D9.DLL");
    if (!module)
        return false;
    ::FreeLibrary(module);
    m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    if (!m_pD3D)
        return false;
    // 4. The adapter.
    D3DDISPLAYMODE mode{};
    D3DCAPS9 caps{};
    // The desktop's format must support windowed output in m_format on hardware, together with the
    // 16-bit depth buffer requested below.
    if (FAILED(m_pD3D->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode)) ||
        FAILED(m_pD3D->CheckDeviceType(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, mode.Format, m_format,
                                       TRUE)) ||
        FAILED(m_pD3D->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, mode.Format,
                                         D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D16)) ||
        FAILED(m_pD3D->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps))) {
        Release();
        return false;
    }
    // 5. The device.
    D3DPRESENT_PARAMETERS pp{};
    // The back buffer has the panel's size, not the window's, because it holds only the panel's
    // picture. Multisampling stays off through the zeroed structure, which GetRenderTargetData in
    // ReadBack relies on.
    pp.BackBufferWidth = m_nWidth;
    pp.BackBufferHeight = m_nHeight;
    pp.BackBufferFormat = m_format;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = m_hWnd;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D16;
    pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    const DWORD behaviour = caps.VertexProcessingCaps ? D3DCREATE_HARDWARE_VERTEXPROCESSING
                                                      : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    if (FAILED(m_pD3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, top, behaviour, &pp,
                                    &m_pDevice))) {
        Release();
        return false;
    }
    // 6. Textures of the panel's size, any shape.
    D3DCAPS9 device{};
    // The panel's size is used as it is, so devices that take only square textures, or only powers
    // of two without exception, are refused. The copy capability concerns UpdateSurface, which
    // moves the captured panels from system to video memory.
    if (FAILED(m_pDevice->GetDeviceCaps(&device)) || device.MaxTextureWidth < m_nWidth ||
        !(device.Caps3 & D3DCAPS3_COPY_TO_VIDMEM) ||
        (device.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) ||
        ((device.TextureCaps & D3DPTEXTURECAPS_POW2) &&
         !(device.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL))) {
        Release();
        return false;
    }
    // 7. Quads and states.
    if (!CreateQuads()) {
        Release();
        return false;
    }
    SetStates();
    // 8. The frame bitmap.
    if (!m_pFrame) {
        // The read-back frame lands here. A failed allocation gives null, and a failed bitmap
        // shows only in its status, so both are checked.
        m_pFrame =
            new (std::nothrow) Gdiplus::Bitmap(int(m_nWidth), int(m_nHeight), PixelFormat32bppARGB);
        if (!m_pFrame || m_pFrame->GetLastStatus() != Gdiplus::Ok) {
            Release();
            return false;
        }
    }
    // 9. The dialog and its transparency.
    m_pDialog = CLayerDialog::FromLayer(m_pFlip->FindHostLayer());
    if (!m_pDialog) {
        Release();
        return false;
    }
    // Turns a transparency in percent into an opacity byte: 0 gives 255 and 40 gives 60 * 255 /
    // 100 = 153. It is read once, so a later change of the dialog's transparency does not reach a
    // running renderer.
    m_blend.SourceConstantAlpha = BYTE((100 - m_pDialog->GetTransparency()) * 255 / 100);
    // 10. The panels as they are now.
    if (!CreateTextures()) {
        Release();
        return false;
    }
    m_bInitialised = true;
    return true;
}

// Makes the two quads, which stay the same for all frames: the turning is done by the world
// matrix. On failure it leaves what it has made for the Release call in Init.
bool CD3DLogoRenderer::CreateQuads() {
    const UINT size = 4 * sizeof(QuadVertex);
    if (FAILED(m_pDevice->CreateVertexBuffer(size, D3DUSAGE_WRITEONLY, kQuadFvf, D3DPOOL_DEFAULT,
                                             &m_pBackgroundQuad, nullptr)) ||
        FAILED(m_pDevice->CreateVertexBuffer(size, D3DUSAGE_WRITEONLY, kQuadFvf, D3DPOOL_DEFAULT,
                                             &m_pFlipQuad, nullptr)))
        return false;
    QuadVertex q[4];
    void* data = nullptr;
    // Measured in pixels, to match the orthographic projection in RenderFrame. At z = 1 it lies on
    // the far plane, so it passes the depth test against a buffer cleared to 1.0 and stays behind
    // the flip quad.
    FillQuad(q, float(m_nWidth) / 2, float(m_nHeight) / 2, 1.0f, m_nWidth, m_nHeight);
    if (FAILED(m_pBackgroundQuad->Lock(0, size, &data, 0)))
        return false;
    std::memcpy(data, q, size);
    m_pBackgroundQuad->Unlock();
    // The flip quad has height 2 and the panel's own shape: flat (at 0 degrees) it fills the
    // view exactly, so the flip ends on the panel as the panel draws itself (a quad of another
    // shape, a fixed 490 : 66 say, would end on a stretched copy of it).
    FillQuad(q, float(m_nWidth) / float(m_nHeight), 1.0f, 0.0f, m_nWidth, m_nHeight);
    if (FAILED(m_pFlipQuad->Lock(0, size, &data, 0)))
        return false;
    std::memcpy(data, q, size);
    m_pFlipQuad->Unlock();
    return true;
}

// Sets the states that hold for all frames. RenderFrame changes only blending, transforms, the
// texture and the vertex source.
void CD3DLogoRenderer::SetStates() {
    IDirect3DDevice9* d = m_pDevice;
    d->SetRenderState(D3DRS_LIGHTING, TRUE);
    // The world matrix scales the flip quad, which would change the length of its normals and with
    // it the brightness.
    d->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
    // Both quads are drawn whichever way their corners wind.
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1, 1, 1, 1};
    // The light travels towards -z. With no ambient part, the flip panel darkens as it tips away
    // from the light.
    light.Direction = {0, 0, -1};
    d->SetLight(0, &light);
    d->LightEnable(0, TRUE);
    D3DMATERIAL9 material{};
    material.Diffuse = {1, 1, 1, 1};
    d->SetMaterial(&material);
    // Colour and alpha are the texture's times the lit material's. The material has alpha 1, so
    // the panel's own transparency is kept.
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    d->SetFVF(kQuadFvf);
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
}

// Captures one layer: it draws itself through GDI into the staging surface, which is then copied
// into a new texture. Both panels pass through the same staging surface, one after the other.
// After a failure *out may already hold a texture, which stays with the member for Release to
// free.
bool CD3DLogoRenderer::LayerTexture(CLayerWnd* layer, DWORD usage, IDirect3DTexture9** out) {
    D3DLOCKED_RECT locked{};
    if (FAILED(m_pStaging->LockRect(&locked, nullptr, 0)))
        return false;
    // Wipes the previous layer's picture, so that pixels this layer leaves alone are fully
    // transparent. It goes row by row because the pitch can be larger than the width times 4.
    for (UINT y = 0; y < m_nHeight; ++y)
        std::memset(static_cast<BYTE*>(locked.pBits) + size_t(y) * size_t(locked.Pitch), 0,
                    size_t(m_nWidth) * 4);
    // The surface has to be unlocked before GetDC, which fails on a locked one.
    m_pStaging->UnlockRect();
    HDC hdc = nullptr;
    if (FAILED(m_pStaging->GetDC(&hdc)))
        return false;
    {
        CDC dc;
        dc.Attach(hdc);
        layer->Draw(&dc, nullptr);
        // The DC belongs to the surface, so the wrapper lets go of it before ReleaseDC returns it.
        // The copy below needs that DC released too.
        dc.Detach();
    }
    m_pStaging->ReleaseDC(hdc);
    if (FAILED(m_pDevice->CreateTexture(m_nWidth, m_nHeight, 1, usage, m_format, D3DPOOL_DEFAULT,
                                        out, nullptr)))
        return false;
    IDirect3DSurface9* level = nullptr;
    if (FAILED((*out)->GetSurfaceLevel(0, &level)))
        return false;
    // The result is kept so that the level's reference is released whether or not the copy worked.
    const HRESULT copied = m_pDevice->UpdateSurface(m_pStaging, nullptr, level, nullptr);
    level->Release();
    return SUCCEEDED(copied);
}

// Captures the panels and makes the surface for reading frames back. The staging surface comes
// first because both captures draw into it, and m_bReady is set only when all of it exists.
bool CD3DLogoRenderer::CreateTextures() {
    if (FAILED(m_pDevice->CreateOffscreenPlainSurface(m_nWidth, m_nHeight, m_format,
                                                      D3DPOOL_SYSTEMMEM, &m_pStaging, nullptr)))
        return false;
    if (!LayerTexture(m_pFlip, 0, &m_pFlipTexture) ||
        !LayerTexture(m_pBackground, D3DUSAGE_RENDERTARGET, &m_pBackgroundTexture))
        return false;
    // GetRenderTargetData needs a system memory surface of the target's own size and format.
    // GetRenderTarget adds a reference, which Release gives back.
    if (FAILED(m_pDevice->CreateOffscreenPlainSurface(m_nWidth, m_nHeight, m_format,
                                                      D3DPOOL_SYSTEMMEM, &m_pReadBack, nullptr)) ||
        FAILED(m_pDevice->GetRenderTarget(0, &m_pRenderTarget)))
        return false;
    m_bReady = true;
    return true;
}

// Runs the whole flip before it returns. There is no pause between frames here, so the speed
// follows from the time each one takes.
void CD3DLogoRenderer::Rotate(bool forward) {
    for (float angle : Angles(forward))
        RenderFrame(angle);
}

// Draws, reads back and shows one angle. It does nothing before a successful Init, and a frame
// that fails on the way is dropped without a message.
void CD3DLogoRenderer::RenderFrame(float degrees) {
    if (!m_bReady || !m_bInitialised)
        return;
    IDirect3DDevice9* d = m_pDevice;
    if (FAILED(d->SetRenderTarget(0, m_pRenderTarget)) ||
        FAILED(d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0)) ||
        FAILED(d->BeginScene()))
        return;
    D3DXMATRIX identity, projection, view, world, rotation, scaling;
    D3DXMatrixIdentity(&identity);
    if (m_pBackgroundTexture) {
        // One unit is one pixel here, so the background quad covers the target exactly.
        D3DXMatrixOrthoLH(&projection, float(m_nWidth), float(m_nHeight), 0.0f, 1.0f);
        d->SetTransform(D3DTS_PROJECTION, &projection);
        d->SetTransform(D3DTS_WORLD, &identity);
        d->SetTransform(D3DTS_VIEW, &identity);
        d->SetTexture(0, m_pBackgroundTexture);
        d->SetStreamSource(0, m_pBackgroundQuad, 0, sizeof(QuadVertex));
        d->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
    }
    // The previous frame left blending off at its end. The flip quad needs it so that its
    // transparent texels let the background through.
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    if (m_pFlipTexture) {
        const D3DVIEWPORT9 viewport{0, 0, m_nWidth, m_nHeight, 0.0f, 1.0f};
        d->SetViewport(&viewport);
        // About 9.514. At that distance a field of 12 degrees reaches 9.514 * tan 6 = 1 unit above
        // and below the centre, which is the half height of the flip quad.
        const float distance = float(1.0 / kHalfFieldTan);
        D3DXMatrixPerspectiveFovLH(&projection, kFieldOfView, float(m_nWidth) / float(m_nHeight),
                                   1.0f, float(double(m_nHeight) / (2 * kHalfFieldTan)));
        const D3DXVECTOR3 eye(0, 0, -distance), at(0, 0, 0), up(0, 1, 0);
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        const float s = ScaleAt(degrees);
        D3DXMatrixRotationX(&rotation, degrees * 3.14159265f / 180.0f);
        D3DXMatrixScaling(&scaling, s, s, 1.0f);
        // Direct3D multiplies row vectors from the left, so the quad turns first and is scaled
        // afterwards, in the plane of the screen and not in depth.
        D3DXMatrixMultiply(&world, &rotation, &scaling);
        d->SetTransform(D3DTS_PROJECTION, &projection);
        d->SetTransform(D3DTS_VIEW, &view);
        d->SetTransform(D3DTS_WORLD, &world);
        d->SetTexture(0, m_pFlipTexture);
        d->SetStreamSource(0, m_pFlipQuad, 0, sizeof(QuadVertex));
        d->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
    }
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    d->EndScene();
    // Drops the device's reference to the panel texture between frames.
    d->SetTexture(0, nullptr);
    if (!ReadBack())
        return;
    Present();
    // Told only after the frame has reached the window, with the angle it was drawn at.
    if (m_pObserver)
        m_pObserver(m_pObserverContext, degrees);
}

// Copies the finished target into m_pFrame by way of system memory, since the window is updated
// through GDI. A false return makes RenderFrame skip Present.
bool CD3DLogoRenderer::ReadBack() {
    if (FAILED(m_pDevice->GetRenderTargetData(m_pRenderTarget, m_pReadBack)))
        return false;
    D3DSURFACE_DESC desc{};
    m_pReadBack->GetDesc(&desc);
    if (desc.Format != D3DFMT_A8R8G8B8 && desc.Format != D3DFMT_X8R8G8B8)
        return true;
    D3DLOCKED_RECT locked{};
    if (FAILED(m_pReadBack->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
        return false;
    Gdiplus::BitmapData data{};
    Gdiplus::Rect all(0, 0, int(m_nWidth), int(m_nHeight));
    if (m_pFrame->LockBits(&all, Gdiplus::ImageLockModeWrite, PixelFormat32bppARGB, &data) ==
        Gdiplus::Ok) {
        const bool opaque = desc.Format == D3DFMT_X8R8G8B8;
        for (UINT y = 0; y < m_nHeight; ++y) {
            // The two buffers have row lengths of their own, so each row's start is worked out
            // from its own pitch or stride.
            const BYTE* src = static_cast<const BYTE*>(locked.pBits) + size_t(y) * locked.Pitch;
            auto* dst = reinterpret_cast<UINT32*>(static_cast<BYTE*>(data.Scan0) +
                                                  size_t(y) * size_t(data.Stride));
            for (UINT x = 0; x < m_nWidth; ++x, src += 4) {
                // The X8 format leaves the fourth byte undefined, so such pixels are made opaque.
                const UINT32 a = opaque ? 0xFFu : src[3];
                // The bytes lie in memory as blue, green, red, alpha: 10 20 30 80 in hex becomes
                // 0x80302010.
                dst[x] = (a << 24) | (UINT32(src[2]) << 16) | (UINT32(src[1]) << 8) | src[0];
            }
        }
        m_pFrame->UnlockBits(&data);
    }
    // Reached even if the bitmap could not be locked, because a surface left locked would make the
    // next frame's copy fail.
    m_pReadBack->UnlockRect();
    return true;
}

// Composes the window's picture in the dialog's memory DC, from back to front: backdrop, frame,
// owner.
void CD3DLogoRenderer::Present() {
    if (!m_pDialog)
        return;
    // Held from before the first change to the memory DC until the window has been updated. The
    // lock is released by hand at the end, so a return added in between would leave it taken.
    EnterCriticalSection(m_pDialog->GetDrawLock());
    std::vector<CLayerWnd*> frameLayers;
    m_pDialog->CollectFrameLayers(frameLayers);
    for (CLayerWnd* layer : frameLayers)
        layer->Invalidate(0);
    CDC* mem = m_pDialog->GetMemDC();
    // The frame goes over the window's own backdrop, as the panels draw themselves over it:
    // where they let it show (their rounded corners, the room the tipped panel leaves) the
    // frame has no colour, and copied as it is it would open the window onto the desktop.
    // (A window without a backdrop has nothing to show there: the frame is copied.)
    CDC* backdrop = m_pDialog->GetBackgroundCache().GetDC();
    if (backdrop)
        ::BitBlt(mem->m_hDC, m_rect.left, m_rect.top, int(m_nWidth), int(m_nHeight),
                 backdrop->m_hDC, m_rect.left, m_rect.top, SRCCOPY);
    {
        // The inner block ends the Graphics object, and with it any drawing still pending, before
        // GDI draws on the same DC again.
        Gdiplus::Graphics g(mem->m_hDC);
        g.SetCompositingMode(backdrop ? Gdiplus::CompositingModeSourceOver
                                      : Gdiplus::CompositingModeSourceCopy);
        g.DrawImage(m_pFrame,
                    Gdiplus::Rect(m_rect.left, m_rect.top, int(m_nWidth), int(m_nHeight)));
    }
    if (m_pOwner) {
        RECT owner;
        m_pOwner->GetRectInHost(&owner);
        const POINT saved = mem->GetViewportOrg();
        // The owner draws from its own (0, 0), so the origin moves to its place in the host and is
        // put back afterwards.
        mem->SetViewportOrg(owner.left, owner.top);
        m_pOwner->Draw(mem, nullptr);
        mem->SetViewportOrg(saved.x, saved.y);
    }
    RECT window;
    ::GetWindowRect(m_hWnd, &window);
    // Position and size are the ones the window already has: only its content changes, taken from
    // the top left of the memory DC.
    POINT dst{window.left, window.top}, src{0, 0};
    SIZE size{window.right - window.left, window.bottom - window.top};
    HDC screen = ::GetDC(m_hWnd);
    ::UpdateLayeredWindow(m_hWnd, screen, &dst, &size, mem->m_hDC, &src, 0, &m_blend, ULW_ALPHA);
    ::ReleaseDC(m_hWnd, screen);
    LeaveCriticalSection(m_pDialog->GetDrawLock());
}

// Frees the device's objects before the device, and the device before Direct3D. The layers from
// SetImages and SetOwner stay set, so Init can run again without them being given anew. The bitmap
// belongs to GDI+, so this has to happen before GDI+ is shut down.
void CD3DLogoRenderer::Release() {
    SafeRelease(m_pFlipTexture);
    SafeRelease(m_pBackgroundTexture);
    SafeRelease(m_pBackgroundQuad);
    SafeRelease(m_pFlipQuad);
    SafeRelease(m_pStaging);
    SafeRelease(m_pReadBack);
    SafeRelease(m_pRenderTarget);
    delete m_pFrame;
    m_pFrame = nullptr;
    SafeRelease(m_pDevice);
    SafeRelease(m_pD3D);
    m_bReady = false;
    m_bInitialised = false;
}
