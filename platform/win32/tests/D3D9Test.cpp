// The software Direct3D 9 through "D3D9.DLL": a textured quad reproduces its texture, a quad
// turned under the D3DX perspective lands on the corners the matrices give, alpha blends, depth
// orders, and the host switches make the device or its caps fail.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <d3d9.h>
#include <d3dx9.h>
#include <hxd3d9.h>
#include <hxgdi.h>

#include "platform/win32/tests/Win32Fixture.h"

namespace {

// Eight floats in the order that D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1 describes: position,
// normal, one pair of texture coordinates. States sets that format and Quad passes sizeof(Vertex)
// as the stride, so a change here must be made there too.
struct Vertex {
    float x, y, z, nx, ny, nz, u, v;
};
static_assert(sizeof(Vertex) == 32);

// Holds one library, one IDirect3D9 and the objects a test draws with. SetUp stops at the
// IDirect3D9: a test calls MakeDevice itself, then States, Texture and, between BeginScene and
// EndScene, Ortho or its own matrices before Quad. ReadBack comes after EndScene.
class D3D9Test : public Win32Test {
protected:
    static constexpr UINT W = 64, H = 32;

    void SetUp() override {
        Win32Test::SetUp();
        // The reset stands on both sides of a test because the switches belong to the host, not to
        // a device, and the last test ends with both still on.
        HxResetD3D9();
        module_ = LoadLibraryW(u"D3D9.DLL");
        ASSERT_TRUE(module_);
        // The entry point is looked up by name in the loaded module, so the tests reach Direct3D
        // the way a program that loads the DLL at run time does.
        create_ =
            reinterpret_cast<IDirect3D9* (*)(UINT)>(GetProcAddress(module_, "Direct3DCreate9"));
        ASSERT_TRUE(create_);
        d3d_ = create_(D3D_SDK_VERSION);
        ASSERT_TRUE(d3d_);
    }
    void TearDown() override {
        // Children go before the device and the device before its IDirect3D9. A pointer stays null
        // when the test never made the object or SetUp stopped early, hence the check. The module
        // is freed only after the last Release, which may still run code in it.
        for (IUnknown* u : {static_cast<IUnknown*>(vb_), static_cast<IUnknown*>(texture_),
                            static_cast<IUnknown*>(device_), static_cast<IUnknown*>(d3d_)}) {
            if (u)
                u->Release();
        }
        FreeLibrary(module_);
        HxResetD3D9();
        Win32Test::TearDown();
    }

    // Returns the result instead of asserting it, since one test expects failure. On success the
    // device lands in device_, which must be null beforehand or the old reference is lost.
    HRESULT MakeDevice() {
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = W;
        pp.BackBufferHeight = H;
        // The alpha channel matters: the tests read it back to tell drawn pixels from cleared
        // ones.
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        // The device makes and binds the depth buffer itself, so clearing D3DCLEAR_ZBUFFER and the
        // depth test need no further setup.
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D16;
        pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        return d3d_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                  &pp, &device_);
    }

    // The states of the animation: lit, unculled, depth-tested, one light towards +z... and back.
    void States() {
        device_->SetRenderState(D3DRS_LIGHTING, TRUE);
        // The turned quad's world matrix also scales, which would change the length of the normals
        // and with it the brightness.
        device_->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
        device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        // Only the factors are chosen here. Blending itself is off by default, and a quad is
        // stored unblended until the test sets D3DRS_ALPHABLENDENABLE.
        device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        D3DLIGHT9 light{};
        light.Type = D3DLIGHT_DIRECTIONAL;
        light.Diffuse = {1, 1, 1, 1};
        // The light travels towards -z and Quad's normals point to +z, so an unturned quad faces
        // it squarely. Diffuse is then 1 * 1 = 1, and modulating by it leaves the texture's colour
        // unchanged.
        light.Direction = {0, 0, -1};
        device_->SetLight(0, &light);
        device_->LightEnable(0, TRUE);
        D3DMATERIAL9 m{};
        m.Diffuse = {1, 1, 1, 1};
        device_->SetMaterial(&m);
        device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device_->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        // The alpha arguments stay at their defaults, texture and current, and current means
        // diffuse in stage 0. The material's alpha of 1 therefore passes the texture's alpha
        // through.
        device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        device_->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    }

    // A texture of the given pixels through a system-memory surface and UpdateSurface.
    IDirect3DTexture9* Texture(UINT w, UINT h, uint32_t (*pixel)(UINT, UINT)) {
        // A default-pool texture without dynamic usage can't be locked, so the pixels are written
        // to this surface first. The checks are EXPECT because ASSERT can't be used in a function
        // that returns a value.
        IDirect3DSurface9* staging = nullptr;
        EXPECT_EQ(device_->CreateOffscreenPlainSurface(w, h, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                       &staging, nullptr),
                  D3D_OK);
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(staging->LockRect(&lr, nullptr, 0), D3D_OK);
        // Rows are found through Pitch, which may be larger than w * 4.
        for (UINT y = 0; y < h; ++y)
            for (UINT x = 0; x < w; ++x)
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] =
                    pixel(x, y);
        staging->UnlockRect();
        IDirect3DTexture9* t = nullptr;
        EXPECT_EQ(device_->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr),
                  D3D_OK);
        IDirect3DSurface9* level = nullptr;
        // GetSurfaceLevel adds a reference, released below along with the staging surface. The
        // caller owns the returned texture.
        t->GetSurfaceLevel(0, &level);
        EXPECT_EQ(device_->UpdateSurface(staging, nullptr, level, nullptr), D3D_OK);
        level->Release();
        staging->Release();
        return t;
    }

    // A quad of four corners (top left, top right, bottom right, bottom left) at z, with the
    // half-texel shift of texture coordinates.
    void Quad(float l, float t, float r, float b, float z, UINT tw, UINT th) {
        // One buffer serves all quads of a test: the first call creates it, later calls overwrite
        // its four vertices, and TearDown releases it.
        if (!vb_) {
            ASSERT_EQ(device_->CreateVertexBuffer(4 * sizeof(Vertex), D3DUSAGE_WRITEONLY, 0,
                                                  D3DPOOL_DEFAULT, &vb_, nullptr),
                      D3D_OK);
        }
        // Direct3D 9 puts pixel centres on whole coordinates and texel centres on halves. With tw
        // = 64 over 64 pixels, column 0 samples 0.5/64 and column 63 samples 63.5/64, both exact
        // texel centres. Without the shift the linear filter would mix neighbouring texels.
        const float u0 = 0.5f / tw, u1 = 1 + 0.5f / tw, v0 = 0.5f / th, v1 = 1 + 0.5f / th;
        const Vertex q[4] = {{l, t, z, 0, 0, 1, u0, v0},
                             {r, t, z, 0, 0, 1, u1, v0},
                             {r, b, z, 0, 0, 1, u1, v1},
                             {l, b, z, 0, 0, 1, u0, v1}};
        void* p = nullptr;
        ASSERT_EQ(vb_->Lock(0, 0 + sizeof q, &p, 0), D3D_OK);
        std::memcpy(p, q, sizeof q);
        vb_->Unlock();
        device_->SetStreamSource(0, vb_, 0, sizeof(Vertex));
        // The fan makes two triangles that share the diagonal from top left to bottom right. A
        // failed ASSERT leaves only Quad; the calling test goes on.
        ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2), D3D_OK);
    }

    // One unit becomes one pixel with the origin in the middle: x = -32 lands on column 0 and y =
    // 16 on row 0. With the planes at 0 and 1, z is the depth value itself.
    void Ortho() {
        D3DXMATRIX proj, id;
        D3DXMatrixOrthoLH(&proj, float(W), float(H), 0, 1);
        D3DXMatrixIdentity(&id);
        device_->SetTransform(D3DTS_PROJECTION, &proj);
        device_->SetTransform(D3DTS_VIEW, &id);
        device_->SetTransform(D3DTS_WORLD, &id);
    }

    // The render target read back through a system-memory surface.
    std::vector<uint32_t> ReadBack(const char* picture) {
        IDirect3DSurface9 *rt = nullptr, *copy = nullptr;
        device_->GetRenderTarget(0, &rt);
        // GetRenderTargetData needs a system-memory surface of the target's own size and format,
        // so these arguments must follow the back buffer in MakeDevice.
        device_->CreateOffscreenPlainSurface(W, H, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy,
                                             nullptr);
        EXPECT_EQ(device_->GetRenderTargetData(rt, copy), D3D_OK);
        D3DLOCKED_RECT lr{};
        copy->LockRect(&lr, nullptr, D3DLOCK_READONLY);
        std::vector<uint32_t> out(W * H);
        for (UINT y = 0; y < H; ++y)
            std::memcpy(&out[y * W], static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, W * 4);
        copy->UnlockRect();
        // The picture for eyes, opaque.
        auto s = hx::gfx::Surface::Create(W, H);
        // Only the saved picture is made opaque; the returned pixels keep the alpha that the tests
        // check.
        for (UINT i = 0; i < W * H; ++i)
            s->SetPixel(int(i % W), int(i / W), out[i] | 0xFF000000u);
        s->WritePng(std::string("d3d9_") + picture + ".png");
        copy->Release();
        rt->Release();
        return out;
    }

    HMODULE module_ = nullptr;
    IDirect3D9* (*create_)(UINT) = nullptr;
    IDirect3D9* d3d_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
    // Holds the caller's reference from Texture, for TearDown to release. A test with a second
    // texture must release that one itself.
    IDirect3DTexture9* texture_ = nullptr;
    IDirect3DVertexBuffer9* vb_ = nullptr;
};

uint32_t Checker(UINT x, UINT y) {
    // Cells of 4 by 4 pixels, one kind flat, the other carrying its position: (9, 2) gives
    // 0xFF2940C2. A shift by 8 columns would keep the checker but move red by 8. Within 64 by 32
    // neither sum carries into the next channel.
    return ((x / 4 + y / 4) % 2) ? 0xFFFF8000u : 0xFF2040C0u + (x << 16) + y;
}

TEST_F(D3D9Test, TexturedQuadReproducesItsTexture) {
    // One below D3D_SDK_VERSION, which is 32: a version mismatch must yield null.
    EXPECT_EQ(create_(31), nullptr);
    D3DDISPLAYMODE mode{};
    ASSERT_EQ(d3d_->GetAdapterDisplayMode(0, &mode), D3D_OK);
    EXPECT_EQ(d3d_->CheckDeviceType(0, D3DDEVTYPE_HAL, mode.Format, D3DFMT_A8R8G8B8, TRUE), D3D_OK);
    EXPECT_EQ(d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, mode.Format, D3DUSAGE_DEPTHSTENCIL,
                                      D3DRTYPE_SURFACE, D3DFMT_D16),
              D3D_OK);
    ASSERT_EQ(MakeDevice(), D3D_OK);
    States();
    texture_ = Texture(W, H, Checker);
    device_->SetTexture(0, texture_);
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    Ortho();
    // Fills the target exactly. Its z of 1 equals the cleared depth and still passes, as the
    // default comparison is less-or-equal.
    Quad(-float(W) / 2, float(H) / 2, float(W) / 2, -float(H) / 2, 1, W, H);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    const auto px = ReadBack("texture");
    for (UINT y = 0; y < H; ++y)
        for (UINT x = 0; x < W; ++x) {
            const uint32_t want = Checker(x, y), got = px[y * W + x];
            // Each channel is compared alone with room for a rounding step of 1. Alpha counts too,
            // so a pixel left at the clear value of 0 fails.
            for (int sh : {0, 8, 16, 24})
                ASSERT_NEAR(int(got >> sh & 255), int(want >> sh & 255), 1) << x << "," << y;
        }
}

TEST_F(D3D9Test, TurnedQuadLandsOnItsProjectedCorners) {
    ASSERT_EQ(MakeDevice(), D3D_OK);
    States();
    texture_ = Texture(8, 8, [](UINT, UINT) { return 0xFFFFFFFFu; });
    device_->SetTexture(0, texture_);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    device_->BeginScene();
    // The angle is 12 degrees. With the eye 1 / tan6 away, about 9.51, the plane z = 0 shows y
    // from -1 to 1 and, at the 2:1 aspect, x from -2 to 2.
    const float fov = 0.20943952f, tan6 = std::tan(fov / 2);
    D3DXMATRIX proj, view, rot, scale, world;
    D3DXMatrixPerspectiveFovLH(&proj, fov, float(W) / float(H), 1, float(H) / (2 * tan6));
    const D3DXVECTOR3 eye(0, 0, -1 / tan6), at(0, 0, 0), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    const float angle = 40 * 3.14159265f / 180, s = 1 - 40 * 0.2f / 90;
    D3DXMatrixRotationX(&rot, angle);
    D3DXMatrixScaling(&scale, s, s, 1);
    // Vectors are rows, so the left matrix applies first: turn, then scale. The top edge moves to
    // z = sin 40°, about 0.64, away from the eye at negative z.
    D3DXMatrixMultiply(&world, &rot, &scale);
    device_->SetTransform(D3DTS_PROJECTION, &proj);
    device_->SetTransform(D3DTS_VIEW, &view);
    device_->SetTransform(D3DTS_WORLD, &world);
    const float hw = 1.5f, hh = 1;  // a quad the view shows whole
    Quad(-hw, hh, hw, -hh, 0, 8, 8);
    device_->EndScene();
    const auto px = ReadBack("turned");
    // The corners through world, view and projection, to the viewport.
    D3DXMATRIX wv, wvp;
    D3DXMatrixMultiply(&wv, &world, &view);
    D3DXMatrixMultiply(&wvp, &wv, &proj);
    float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
    const float corners[4][2] = {{-hw, hh}, {hw, hh}, {hw, -hh}, {-hw, -hh}};
    for (const auto& c : corners) {
        // The corners have z = 0 and w = 1, so the third row drops out and the fourth is added
        // whole. The top left corner comes out near (11.5, 5.5), the bottom left near (8.6, 28.0).
        const float x = c[0] * wvp._11 + c[1] * wvp._21 + wvp._41;
        const float y = c[0] * wvp._12 + c[1] * wvp._22 + wvp._42;
        const float w = c[0] * wvp._14 + c[1] * wvp._24 + wvp._44;
        const float sx = (1 + x / w) * W / 2, sy = (1 - y / w) * H / 2;
        minX = std::min(minX, sx);
        maxX = std::max(maxX, sx);
        minY = std::min(minY, sy);
        maxY = std::max(maxY, sy);
    }
    // Starts as an empty box that the first lit pixel replaces. Lit means nonzero alpha, as the
    // clear left 0 and the texture is opaque.
    int dx0 = W, dx1 = -1, dy0 = H, dy1 = -1;
    for (UINT y = 0; y < H; ++y)
        for (UINT x = 0; x < W; ++x)
            if (px[y * W + x] >> 24) {
                dx0 = std::min(dx0, int(x));
                dx1 = std::max(dx1, int(x));
                dy0 = std::min(dy0, int(y));
                dy1 = std::max(dy1, int(y));
            }
    // Must hold before the rows are counted: with nothing drawn, dy0 would still be H and index
    // past the end of px.
    ASSERT_GE(dx1, 0);
    // Lit pixels are whole numbers and the projected edges are not, so a gap of up to one pixel is
    // allowed.
    EXPECT_NEAR(dx0, minX, 1.0);
    EXPECT_NEAR(dx1, maxX, 1.0);
    EXPECT_NEAR(dy0, minY, 1.0);
    EXPECT_NEAR(dy1, maxY, 1.0);
    // Turned away at the top: the top edge is narrower than the bottom.
    int top = 0, bottom = 0;
    for (UINT x = 0; x < W; ++x) {
        top += (px[dy0 * W + x] >> 24) != 0;
        bottom += (px[dy1 * W + x] >> 24) != 0;
    }
    EXPECT_LT(top, bottom);
}

TEST_F(D3D9Test, AlphaBlendingAndDepthOrder) {
    ASSERT_EQ(MakeDevice(), D3D_OK);
    States();
    texture_ = Texture(4, 4, [](UINT, UINT) { return 0x80FF0000u; });
    IDirect3DTexture9* opaque = Texture(4, 4, [](UINT, UINT) { return 0xFF00FF00u; });
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FF, 1.0f, 0);
    device_->BeginScene();
    Ortho();
    // Depth: the near quad (z 0.2) drawn first keeps the far one (z 0.8) out where they meet.
    device_->SetTexture(0, opaque);
    // Covers columns 0 to 31. The next quad spans 16 to 47, so the two meet in 16 to 31.
    Quad(-32, 16, 0, -16, 0.2f, 4, 4);
    device_->SetTexture(0, texture_);
    Quad(-16, 16, 16, -16, 0.8f, 4, 4);
    // Half-transparent red over the blue clear colour on the right.
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    Quad(16, 16, 32, -16, 0.5f, 4, 4);
    device_->EndScene();
    opaque->Release();
    const auto px = ReadBack("blend");
    EXPECT_EQ(px[16 * W + 8], 0xFF00FF00u);   // near quad
    EXPECT_EQ(px[16 * W + 24], 0xFF00FF00u);  // near quad over where the far one is
    EXPECT_EQ(px[16 * W + 40], 0x80FF0000u);  // far quad alone, not blended
    // The quad's diagonal, from (48, 0) to (64, 32), passes through this very pixel. Source alpha
    // 0x80 gives red 255 * 128 / 255 = 128 and blue 255 * 127 / 255 = 127; a second blend would
    // lift red to about 192.
    const uint32_t b = px[16 * W + 56];
    EXPECT_NEAR(int(b >> 16 & 255), 128, 2);
    EXPECT_NEAR(int(b & 255), 127, 2);
    // Each pixel of the blended quad is blended once, its diagonal too.
    for (UINT y = 0; y < H; ++y)
        EXPECT_NEAR(int(px[y * W + 56] >> 16 & 255), 128, 2) << y;
    for (UINT y = 0; y < H; ++y)
        for (UINT x = 48; x < W; ++x)
            ASSERT_EQ(px[y * W + x], b) << x << "," << y;
}

TEST_F(D3D9Test, SurfaceDcsAndTheFailureSwitches) {
    ASSERT_EQ(MakeDevice(), D3D_OK);
    IDirect3DSurface9* s = nullptr;
    ASSERT_EQ(device_->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &s,
                                                   nullptr),
              D3D_OK);
    HDC dc = nullptr;
    ASSERT_EQ(s->GetDC(&dc), D3D_OK);
    RECT r{0, 0, 8, 8};
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    D3DLOCKED_RECT lr{};
    EXPECT_EQ(s->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL);  // not while the DC is out
    ASSERT_EQ(s->ReleaseDC(dc), D3D_OK);
    ASSERT_EQ(s->LockRect(&lr, nullptr, 0), D3D_OK);
    // The fill must leave alpha at 0xFF as well as the colour. Pixel 9 lies right of the 8-pixel
    // rectangle and keeps its 0.
    EXPECT_EQ(static_cast<uint32_t*>(lr.pBits)[0], 0xFFFFFFFFu);
    EXPECT_EQ(static_cast<uint32_t*>(lr.pBits)[9], 0u);
    s->UnlockRect();
    s->Release();
    EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2),
              D3DERR_INVALIDCALL);  // outside a scene

    D3DCAPS9 caps{};
    ASSERT_EQ(d3d_->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_EQ(caps.TextureCaps & D3DPTEXTURECAPS_POW2, 0u);
    EXPECT_TRUE(caps.Caps3 & D3DCAPS3_COPY_TO_VIDMEM);
    EXPECT_GE(caps.MaxTextureWidth, W);
    HxSetD3D9PowerOfTwoTexturesOnly(true);
    // Asked of the device that already exists, so the switch must show in its caps without a new
    // device.
    device_->GetDeviceCaps(&caps);
    EXPECT_TRUE(caps.TextureCaps & D3DPTEXTURECAPS_POW2);
    EXPECT_FALSE(caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL);
    device_->Release();
    // Cleared so that TearDown doesn't release it twice, and so that the last check proves the
    // failed CreateDevice stored no pointer.
    device_ = nullptr;
    HxSetD3D9CreateDeviceFails(true);
    EXPECT_EQ(MakeDevice(), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(device_, nullptr);
}

}  // namespace
