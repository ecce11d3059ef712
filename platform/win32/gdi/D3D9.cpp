// The software Direct3D 9: surfaces, textures and vertex buffers in memory, and a rasteriser of
// lit, textured, alpha-blended triangles with a 16-bit depth buffer and perspective-correct
// texture coordinates. Pixel centres sit on integer screen coordinates, as Direct3D 9 puts them.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include <d3d9.h>
#include <d3dx9.h>
#include <hxd3d9.h>
#include <hxgdi.h>

namespace {

// Implements the Direct3D 9 interfaces on the CPU and supplies the D3DX matrix helpers that go
// with them. Direct3DCreate9 gives a Direct3D object, whose CreateDevice checks the parameters and
// makes a Device; the device makes surfaces, textures and vertex buffers and keeps the bound ones
// alive by reference counts. A draw goes from DrawPrimitive through Transform, DrawTriangle
// (clipping) and Rasterise, which calls Sample when a texture is bound. Draws need BeginScene
// first and an unlocked vertex buffer. Matrices act on row vectors throughout, so a product reads
// left to right in the order the transforms apply.
std::atomic<bool> g_createDeviceFails{false};
// Affects only the capability bits reported by GetDeviceCaps. Texture creation does not consult
// it, so other sizes are still accepted while it is set.
std::atomic<bool> g_powerOfTwoOnly{false};

// Limits texture, plain surface and back buffer sides, and is also the maximum reported in the
// caps.
constexpr UINT kMaxTextureSide = 8192;

template <typename Base>
class RefCounted : public Base {
public:
    HRESULT QueryInterface(REFIID riid, void** out) override {
        if (!out)
            return E_POINTER;
        // Only IUnknown is answered; a query for the object's own Direct3D interface gets
        // E_NOINTERFACE.
        if (riid == IID_IUnknown) {
            *out = static_cast<IUnknown*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The count is kept in a local because the object, and refs_ with it, may be gone by the
        // return.
        const ULONG n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }
    // Virtual, so that the delete in Release runs the derived destructor and lets go of what that
    // class holds.
    virtual ~RefCounted() = default;

private:
    // Starts at one: whoever creates the object owns that reference and must release it or hand it
    // on.
    std::atomic<ULONG> refs_{1};
};

class Device;

// Pixels are 32-bit A8R8G8B8 words as stored (straight alpha), in a drawing-core surface so
// that a DC can draw on them.
class Surface final : public RefCounted<IDirect3DSurface9> {
public:
    Surface(Device* device, std::shared_ptr<hx::gfx::Surface> s, D3DPOOL pool, DWORD usage)
        : device_(device), surface_(std::move(s)), pool_(pool), usage_(usage) {}
    ~Surface() override {
        // A DC that was handed out and not returned goes with the surface.
        if (dc_)
            DeleteDC(dc_);
    }
    HRESULT GetDevice(IDirect3DDevice9** d) override;
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override {
        if (!desc)
            return D3DERR_INVALIDCALL;
        *desc = {
            D3DFMT_A8R8G8B8,         D3DRTYPE_SURFACE,        usage_, pool_, D3DMULTISAMPLE_NONE, 0,
            UINT(surface_->Width()), UINT(surface_->Height())};
        return D3D_OK;
    }
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* r, DWORD) override {
        // A lock and a DC exclude each other, and neither nests, so there is one writer from
        // outside at a time.
        if (!locked || locked_ || dc_)
            return D3DERR_INVALIDCALL;
        RECT all{0, 0, surface_->Width(), surface_->Height()};
        if (!r)
            r = &all;
        // Empty and inverted rectangles are refused too, not just those reaching outside the
        // surface.
        if (r->left < 0 || r->top < 0 || r->right > all.right || r->bottom > all.bottom ||
            r->left >= r->right || r->top >= r->bottom)
            return D3DERR_INVALIDCALL;
        // Pending drawing is flushed before the pixel pointer is handed out; the matching
        // MarkDirty waits for UnlockRect, when the caller has finished writing.
        surface_->Flush();
        locked->Pitch = surface_->Stride();
        // Row gives a pointer to 32-bit pixels, so adding left steps over whole pixels: a left of
        // 10 moves 40 bytes.
        locked->pBits = surface_->Row(r->top) + r->left;
        locked_ = true;
        return D3D_OK;
    }
    HRESULT UnlockRect() override {
        if (!locked_)
            return D3DERR_INVALIDCALL;
        locked_ = false;
        surface_->MarkDirty();
        return D3D_OK;
    }
    HRESULT GetDC(HDC* phdc) override {
        if (!phdc || dc_ || locked_)
            return D3DERR_INVALIDCALL;
        // If no DC could be made, dc_ stays null, so the surface does not count as busy and can
        // still be locked.
        dc_ = HxCreateSurfaceDC(surface_);
        *phdc = dc_;
        return dc_ ? D3D_OK : D3DERR_INVALIDCALL;
    }
    HRESULT ReleaseDC(HDC hdc) override {
        if (!dc_ || hdc != dc_)
            return D3DERR_INVALIDCALL;
        DeleteDC(dc_);
        dc_ = nullptr;
        return D3D_OK;
    }

    hx::gfx::Surface& Pixels() { return *surface_; }
    D3DPOOL Pool() const { return pool_; }
    // Device::UpdateSurface asks this before copying, so that a copy does not run under an open
    // lock or DC.
    bool Busy() const { return locked_ || dc_; }

private:
    // Not counted. The device owns its back buffer, so a counted pointer back from that surface
    // would form a cycle and neither would ever be freed.
    Device* device_;
    std::shared_ptr<hx::gfx::Surface> surface_;
    D3DPOOL pool_;
    DWORD usage_;
    bool locked_ = false;
    HDC dc_ = nullptr;
};

class Texture final : public RefCounted<IDirect3DTexture9> {
public:
    // Takes over the reference the surface was created with, without adding one; the destructor
    // gives it back.
    explicit Texture(Surface* level) : level_(level) {}
    ~Texture() override { level_->Release(); }
    HRESULT GetDevice(IDirect3DDevice9** d) override { return level_->GetDevice(d); }
    DWORD GetLevelCount() override { return 1; }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override {
        if (level != 0)
            return D3DERR_INVALIDCALL;
        const HRESULT hr = level_->GetDesc(desc);
        // The level describes itself as a plain surface, so the type is corrected once the call
        // has filled the structure.
        if (SUCCEEDED(hr))
            desc->Type = D3DRTYPE_TEXTURE;
        return hr;
    }
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** s) override {
        if (level != 0 || !s)
            return D3DERR_INVALIDCALL;
        // The caller gets its own reference, so the level may outlive the texture.
        level_->AddRef();
        *s = level_;
        return D3D_OK;
    }
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* r, DWORD flags) override {
        return level == 0 ? level_->LockRect(locked, r, flags) : D3DERR_INVALIDCALL;
    }
    HRESULT UnlockRect(UINT level) override {
        return level == 0 ? level_->UnlockRect() : D3DERR_INVALIDCALL;
    }

    // Adds no reference, unlike GetSurfaceLevel; use the pointer only while the texture is held.
    Surface* Level() { return level_; }

private:
    Surface* level_;
};

class VertexBuffer final : public RefCounted<IDirect3DVertexBuffer9> {
public:
    VertexBuffer(Device* d, UINT length) : device_(d), data_(length) {}
    HRESULT GetDevice(IDirect3DDevice9** d) override;
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD) override {
        // Checking offset first keeps the subtraction from wrapping. With 96 bytes and an offset
        // of 64, a size of 40 fails because only 32 remain. A size of 0 passes and gives the
        // pointer at offset.
        if (!data || locked_ || offset > data_.size() || size > data_.size() - offset)
            return D3DERR_INVALIDCALL;
        *data = data_.data() + offset;
        locked_ = true;
        return D3D_OK;
    }
    HRESULT Unlock() override {
        if (!locked_)
            return D3DERR_INVALIDCALL;
        locked_ = false;
        return D3D_OK;
    }
    const std::vector<uint8_t>& Data() const { return data_; }
    // DrawPrimitive refuses a locked buffer, so vertices are not read while the caller may be
    // writing them.
    bool Locked() const { return locked_; }

private:
    Device* device_;
    std::vector<uint8_t> data_;
    bool locked_ = false;
};

struct Vec4 {
    float x, y, z, w;
};

// Row vector times matrix. A fourth component of 1 picks up the translation in _41 to _43, while 0
// leaves it out, which is how positions and normals can share this function.
Vec4 Mul(const float v[4], const D3DMATRIX& m) {
    Vec4 r;
    r.x = v[0] * m._11 + v[1] * m._21 + v[2] * m._31 + v[3] * m._41;
    r.y = v[0] * m._12 + v[1] * m._22 + v[2] * m._32 + v[3] * m._42;
    r.z = v[0] * m._13 + v[1] * m._23 + v[2] * m._33 + v[3] * m._43;
    r.w = v[0] * m._14 + v[1] * m._24 + v[2] * m._34 + v[3] * m._44;
    return r;
}

D3DMATRIX Identity() {
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1;
    return m;
}

// The result is built in a zeroed local, which the += needs and which lets callers store it over
// either operand. Applying the product equals applying a first and then b.
D3DMATRIX MatMul(const D3DMATRIX& a, const D3DMATRIX& b) {
    D3DMATRIX r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}

// A vertex after transform and lighting, in clip space.
struct ClipVertex {
    Vec4 pos;
    float u, v;
    float r, g, b, a;
};

// t = 0 gives p and t = 1 gives q. Position and attributes move together, so a vertex cut out of
// an edge keeps matching texture coordinates and colour.
ClipVertex Lerp(const ClipVertex& p, const ClipVertex& q, float t) {
    auto l = [t](float a, float b) { return a + (b - a) * t; };
    return {{l(p.pos.x, q.pos.x), l(p.pos.y, q.pos.y), l(p.pos.z, q.pos.z), l(p.pos.w, q.pos.w)},
            l(p.u, q.u),
            l(p.v, q.v),
            l(p.r, q.r),
            l(p.g, q.g),
            l(p.b, q.b),
            l(p.a, q.a)};
}

class Device final : public RefCounted<IDirect3DDevice9> {
public:
    Device(IDirect3D9* d3d, const D3DPRESENT_PARAMETERS& pp) : d3d_(d3d) {
        // Keeps the parent alive, since GetDeviceCaps forwards to it; released last in the
        // destructor.
        d3d_->AddRef();
        auto s = hx::gfx::Surface::Create(int(pp.BackBufferWidth), int(pp.BackBufferHeight));
        // When the pixel store cannot be created, backBuffer_ stays null and Ready reports it.
        // CreateDevice must check that before giving the device out.
        if (s)
            backBuffer_ = new Surface(this, s, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET);
        target_ = backBuffer_;
        // The back buffer is held twice, as backBuffer_ and as the current target, so
        // SetRenderTarget can drop the second reference without destroying it.
        if (target_)
            target_->AddRef();
        if (pp.EnableAutoDepthStencil && s) {
            depthWidth_ = s->Width();
            depthHeight_ = s->Height();
            // 0xFFFF is the farthest depth, so with the default less-or-equal test a first draw
            // passes everywhere.
            depth_.assign(size_t(depthWidth_) * depthHeight_, 0xFFFF);
        }
        viewport_ = {0, 0, pp.BackBufferWidth, pp.BackBufferHeight, 0, 1};
        world_ = view_ = projection_ = Identity();
        // States not set here stay 0 from the array's initialiser, which leaves alpha blending off
        // and the ambient light black.
        renderState_[D3DRS_ZENABLE] = pp.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
        renderState_[D3DRS_ZWRITEENABLE] = TRUE;
        renderState_[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
        renderState_[D3DRS_CULLMODE] = D3DCULL_CCW;
        renderState_[D3DRS_LIGHTING] = TRUE;
        renderState_[D3DRS_SRCBLEND] = D3DBLEND_ONE;
        renderState_[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
        colorOp_ = D3DTOP_MODULATE;
        alphaOp_ = D3DTOP_SELECTARG1;
        material_.Diffuse = {1, 1, 1, 1};
    }
    ~Device() override {
        if (texture_)
            texture_->Release();
        if (stream_)
            stream_->Release();
        if (target_)
            target_->Release();
        if (backBuffer_)
            backBuffer_->Release();
        d3d_->Release();
    }
    bool Ready() const { return backBuffer_ != nullptr; }

    HRESULT GetDeviceCaps(D3DCAPS9* caps) override {
        return d3d_->GetDeviceCaps(0, D3DDEVTYPE_HAL, caps);
    }

    HRESULT CreateVertexBuffer(UINT length, DWORD, DWORD, D3DPOOL, IDirect3DVertexBuffer9** vb,
                               HANDLE* shared) override {
        // A length of zero or above 64 MiB is refused. The usage, format and pool arguments are
        // accepted without effect.
        if (!vb || shared || length == 0 || length > (64u << 20))
            return D3DERR_INVALIDCALL;
        *vb = new VertexBuffer(this, length);
        return D3D_OK;
    }

    HRESULT CreateTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture9** tex, HANDLE* shared) override {
        // A level count of 0 or 1 gives a single level. Both formats are stored the same way, as
        // 32-bit words.
        if (!tex || shared || levels > 1 ||
            (format != D3DFMT_A8R8G8B8 && format != D3DFMT_X8R8G8B8))
            return D3DERR_INVALIDCALL;
        Surface* s = NewSurface(w, h, pool, usage);
        if (!s)
            return D3DERR_OUTOFVIDEOMEMORY;
        *tex = new Texture(s);
        return D3D_OK;
    }

    HRESULT CreateOffscreenPlainSurface(UINT w, UINT h, D3DFORMAT format, D3DPOOL pool,
                                        IDirect3DSurface9** out, HANDLE* shared) override {
        if (!out || shared || (format != D3DFMT_A8R8G8B8 && format != D3DFMT_X8R8G8B8))
            return D3DERR_INVALIDCALL;
        Surface* s = NewSurface(w, h, pool, 0);
        if (!s)
            return D3DERR_OUTOFVIDEOMEMORY;
        *out = s;
        return D3D_OK;
    }

    // A system-memory surface into a default-pool one, as the runtime requires.
    HRESULT UpdateSurface(IDirect3DSurface9* src, const RECT* srcRect, IDirect3DSurface9* dst,
                          const POINT* at) override {
        // The casts are unchecked, so surfaces passed to the device must have been made by this
        // implementation.
        auto* s = static_cast<Surface*>(src);
        auto* d = static_cast<Surface*>(dst);
        if (!s || !d || s == d || s->Pool() != D3DPOOL_SYSTEMMEM || d->Pool() != D3DPOOL_DEFAULT ||
            s->Busy() || d->Busy())
            return D3DERR_INVALIDCALL;
        hx::gfx::Surface& sp = s->Pixels();
        hx::gfx::Surface& dp = d->Pixels();
        const RECT r = srcRect ? *srcRect : RECT{0, 0, sp.Width(), sp.Height()};
        const POINT p = at ? *at : POINT{0, 0};
        // The copy is refused rather than clipped when it does not fit: a 32 wide piece placed at
        // x = 40 of a 64 wide surface needs 72 columns and fails.
        if (r.left < 0 || r.top < 0 || r.right > sp.Width() || r.bottom > sp.Height() ||
            r.left >= r.right || r.top >= r.bottom || p.x < 0 || p.y < 0 ||
            p.x + (r.right - r.left) > dp.Width() || p.y + (r.bottom - r.top) > dp.Height())
            return D3DERR_INVALIDCALL;
        Copy(sp, r, dp, p);
        return D3D_OK;
    }

    HRESULT GetRenderTargetData(IDirect3DSurface9* rt, IDirect3DSurface9* dst) override {
        auto* s = static_cast<Surface*>(rt);
        auto* d = static_cast<Surface*>(dst);
        // No scaling is done, so the destination must match the source size exactly.
        if (!s || !d || d->Pool() != D3DPOOL_SYSTEMMEM || d->Busy() ||
            s->Pixels().Width() != d->Pixels().Width() ||
            s->Pixels().Height() != d->Pixels().Height())
            return D3DERR_INVALIDCALL;
        Copy(s->Pixels(), RECT{0, 0, s->Pixels().Width(), s->Pixels().Height()}, d->Pixels(),
             POINT{0, 0});
        return D3D_OK;
    }

    HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** out) override {
        if (index != 0 || !out || !target_)
            return D3DERR_INVALIDCALL;
        // The caller receives a reference of its own and has to release it.
        target_->AddRef();
        *out = target_;
        return D3D_OK;
    }

    HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override {
        auto* s = static_cast<Surface*>(surface);
        if (index != 0 || !s || s->Pool() != D3DPOOL_DEFAULT)
            return D3DERR_INVALIDCALL;
        // The new reference is taken before the old one is dropped, so that setting the current
        // target again cannot destroy it in between.
        s->AddRef();
        if (target_)
            target_->Release();
        target_ = s;
        // The viewport always resets to the whole new target, so a smaller viewport must be set
        // after this call. Without the reset the old one could reach past the edge of a smaller
        // surface.
        viewport_ = {0, 0, DWORD(s->Pixels().Width()), DWORD(s->Pixels().Height()), 0, 1};
        return D3D_OK;
    }

    HRESULT Clear(DWORD count, const void* rects, DWORD flags, D3DCOLOR color, float z,
                  DWORD) override {
        if (count != 0 || rects || !target_)
            return D3DERR_INVALIDCALL;  // whole-viewport clears only
        // Asking for a depth clear on a device without a depth buffer fails before any pixel
        // changes.
        if ((flags & D3DCLEAR_ZBUFFER) && depth_.empty())
            return D3DERR_INVALIDCALL;
        hx::gfx::Surface& s = target_->Pixels();
        s.Flush();
        const int x0 = int(viewport_.X), y0 = int(viewport_.Y);
        // Limited to the viewport and the target, with exclusive right and bottom bounds.
        const int x1 = std::min(s.Width(), int(viewport_.X + viewport_.Width));
        const int y1 = std::min(s.Height(), int(viewport_.Y + viewport_.Height));
        // The same rounding as in Rasterise, so a cleared depth and a drawn depth of equal value
        // compare as equal: 0.5 becomes 32768 in both.
        const uint16_t zv = uint16_t(std::lround(std::clamp(z, 0.f, 1.f) * 65535));
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                if (flags & D3DCLEAR_TARGET)
                    s.Row(y)[x] = color;
                if ((flags & D3DCLEAR_ZBUFFER) && x < depthWidth_ && y < depthHeight_)
                    depth_[size_t(y) * depthWidth_ + x] = zv;
            }
        s.MarkDirty();
        return D3D_OK;
    }

    HRESULT BeginScene() override {
        // Scenes do not nest; a second BeginScene without EndScene fails and leaves the first one
        // open.
        if (inScene_)
            return D3DERR_INVALIDCALL;
        inScene_ = true;
        return D3D_OK;
    }
    HRESULT EndScene() override {
        if (!inScene_)
            return D3DERR_INVALIDCALL;
        inScene_ = false;
        return D3D_OK;
    }

    HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* m) override {
        D3DMATRIX* slot = Slot(state);
        // Slot returns null for a transform other than world, view or projection, and those are
        // refused.
        if (!slot || !m)
            return D3DERR_INVALIDCALL;
        *slot = *m;
        return D3D_OK;
    }
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* m) override {
        D3DMATRIX* slot = Slot(state);
        if (!slot || !m)
            return D3DERR_INVALIDCALL;
        *m = *slot;
        return D3D_OK;
    }
    HRESULT SetViewport(const D3DVIEWPORT9* v) override {
        // The sums are taken in 64 bits so that a huge X plus Width cannot wrap into range. The
        // negated comparisons also reject NaN, for which a plain MinZ < 0 would be false.
        if (!v || !target_ || v->Width == 0 || v->Height == 0 ||
            uint64_t(v->X) + v->Width > uint64_t(target_->Pixels().Width()) ||
            uint64_t(v->Y) + v->Height > uint64_t(target_->Pixels().Height()) || !(v->MinZ >= 0) ||
            !(v->MaxZ <= 1) || v->MinZ > v->MaxZ)
            return D3DERR_INVALIDCALL;
        viewport_ = *v;
        return D3D_OK;
    }
    HRESULT GetViewport(D3DVIEWPORT9* v) override {
        if (!v)
            return D3DERR_INVALIDCALL;
        *v = viewport_;
        return D3D_OK;
    }
    HRESULT SetMaterial(const D3DMATERIAL9* m) override {
        if (!m)
            return D3DERR_INVALIDCALL;
        material_ = *m;
        return D3D_OK;
    }
    HRESULT SetLight(DWORD index, const D3DLIGHT9* l) override {
        if (index != 0 || !l || l->Type != D3DLIGHT_DIRECTIONAL)
            return D3DERR_INVALIDCALL;  // one directional light
        // Stores the light without switching it on; LightEnable does that separately.
        light_ = *l;
        return D3D_OK;
    }
    HRESULT LightEnable(DWORD index, BOOL enable) override {
        if (index != 0)
            return D3DERR_INVALIDCALL;
        lightOn_ = enable;
        return D3D_OK;
    }
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override {
        // The state number indexes the array directly. Any state below 256 is stored and reported
        // as success, whether or not drawing reads it.
        if (DWORD(state) >= renderState_.size())
            return D3DERR_INVALIDCALL;
        renderState_[state] = value;
        return D3D_OK;
    }
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* t) override {
        if (stage != 0)
            return D3DERR_INVALIDCALL;
        // Add before release, as in SetRenderTarget, because the same texture may be bound again.
        // A null pointer unbinds.
        if (t)
            t->AddRef();
        if (texture_)
            texture_->Release();
        texture_ = static_cast<Texture*>(t);
        return D3D_OK;
    }
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override {
        if (stage != 0)
            return stage < 8 ? D3D_OK : D3DERR_INVALIDCALL;  // later stages stay disabled
        // Only the two operations are kept. Arguments are fixed in Rasterise: the first is the
        // texture and the second the lit colour, so other stage settings succeed without effect.
        if (type == D3DTSS_COLOROP)
            colorOp_ = value;
        else if (type == D3DTSS_ALPHAOP)
            alphaOp_ = value;
        return D3D_OK;
    }
    HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override {
        if (sampler != 0)
            return D3DERR_INVALIDCALL;
        // Magnification and minification share one flag, as do the u and v addressing below, so
        // the latest call of either kind decides for both.
        if (type == D3DSAMP_MAGFILTER || type == D3DSAMP_MINFILTER)
            linear_ = value == D3DTEXF_LINEAR;
        else if (type == D3DSAMP_ADDRESSU || type == D3DSAMP_ADDRESSV)
            clamp_ = value == D3DTADDRESS_CLAMP;
        return D3D_OK;
    }
    HRESULT SetFVF(DWORD fvf) override {
        fvf_ = fvf;
        return D3D_OK;
    }
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* data, UINT offset,
                            UINT stride) override {
        if (stream != 0)
            return D3DERR_INVALIDCALL;
        // The buffer stays referenced while bound, so the caller may release its own pointer.
        // Offset and stride are not checked until DrawPrimitive.
        if (data)
            data->AddRef();
        if (stream_)
            stream_->Release();
        stream_ = static_cast<VertexBuffer*>(data);
        streamOffset_ = offset;
        stride_ = stride;
        return D3D_OK;
    }

    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) override;

private:
    Surface* NewSurface(UINT w, UINT h, D3DPOOL pool, DWORD usage) {
        // Null covers a zero side, one above 8192 and a failed allocation alike. Otherwise the
        // caller owns the one reference.
        if (w == 0 || h == 0 || w > kMaxTextureSide || h > kMaxTextureSide)
            return nullptr;
        auto s = hx::gfx::Surface::Create(int(w), int(h));
        return s ? new Surface(this, s, pool, usage) : nullptr;
    }
    static void Copy(hx::gfx::Surface& s, RECT r, hx::gfx::Surface& d, POINT p) {
        // Both sides are flushed before their rows are touched directly, and the destination is
        // marked dirty once it is written. The callers have already checked the rectangle, since
        // nothing here does.
        s.Flush();
        d.Flush();
        for (LONG y = r.top; y < r.bottom; ++y)
            std::memcpy(d.Row(p.y + (y - r.top)) + p.x, s.Row(y) + r.left,
                        size_t(r.right - r.left) * 4);
        d.MarkDirty();
    }
    D3DMATRIX* Slot(D3DTRANSFORMSTATETYPE s) {
        switch (s) {
            case D3DTS_WORLD:
                return &world_;
            case D3DTS_VIEW:
                return &view_;
            case D3DTS_PROJECTION:
                return &projection_;
            default:
                return nullptr;
        }
    }
    ClipVertex Transform(const float* v) const;
    void DrawTriangle(const ClipVertex& a, const ClipVertex& b, const ClipVertex& c);
    void Rasterise(const ClipVertex (&v)[3]);
    void Sample(float u, float v, float out[4]) const;

    IDirect3D9* d3d_;
    Surface* backBuffer_ = nullptr;
    Surface* target_ = nullptr;
    std::vector<uint16_t> depth_;
    int depthWidth_ = 0, depthHeight_ = 0;
    // Lies inside target_: SetViewport checks it and SetRenderTarget resets it. Rasterise relies
    // on this when it writes to rows.
    D3DVIEWPORT9 viewport_{};
    D3DMATRIX world_, view_, projection_;
    // Indexed by the D3DRS_ number itself.
    std::array<DWORD, 256> renderState_{};
    D3DMATERIAL9 material_{};
    D3DLIGHT9 light_{};
    BOOL lightOn_ = FALSE;
    Texture* texture_ = nullptr;
    VertexBuffer* stream_ = nullptr;
    UINT streamOffset_ = 0, stride_ = 0;
    DWORD fvf_ = 0;
    DWORD colorOp_, alphaOp_;
    bool linear_ = false, clamp_ = false, inScene_ = false;
    // World, view and projection combined. DrawPrimitive refreshes it before calling Transform, so
    // it may be stale between draws.
    D3DMATRIX wvp_{};
};

HRESULT Surface::GetDevice(IDirect3DDevice9** d) {
    if (!d)
        return D3DERR_INVALIDCALL;
    device_->AddRef();
    *d = device_;
    return D3D_OK;
}

HRESULT VertexBuffer::GetDevice(IDirect3DDevice9** d) {
    if (!d)
        return D3DERR_INVALIDCALL;
    device_->AddRef();
    *d = device_;
    return D3D_OK;
}

ClipVertex Device::Transform(const float* v) const {
    // The vertex is eight floats: position in 0-2, normal in 3-5, texture coordinates in 6-7.
    // DrawPrimitive admits no other format.
    const float pos[4] = {v[0], v[1], v[2], 1};
    ClipVertex out{};
    out.pos = Mul(pos, wvp_);
    out.u = v[6];
    out.v = v[7];
    // With lighting off the vertex is opaque white, as this vertex format carries no colour, and a
    // modulated texture shows unchanged.
    float r = 1, g = 1, b = 1, a = 1;
    if (renderState_[D3DRS_LIGHTING]) {
        // Diffuse light of the one directional light on the normal in world space.
        const float n4[4] = {v[3], v[4], v[5], 0};
        Vec4 n = Mul(n4, world_);
        const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        // Without D3DRS_NORMALIZENORMALS the length stays as transformed, so a world matrix that
        // scales also changes the brightness. A zero normal is left alone to avoid dividing by
        // zero.
        if (renderState_[D3DRS_NORMALIZENORMALS] && len > 0) {
            n.x /= len;
            n.y /= len;
            n.z /= len;
        }
        float k = 0;
        if (lightOn_) {
            const D3DVECTOR& d = light_.Direction;
            const float dl = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            if (dl > 0)
                k = std::max(0.f, -(n.x * d.x + n.y * d.y + n.z * d.z) / dl);
        }
        const D3DCOLOR amb = renderState_[D3DRS_AMBIENT];
        r = material_.Diffuse.r * light_.Diffuse.r * k +
            material_.Ambient.r * float((amb >> 16) & 255) / 255;
        g = material_.Diffuse.g * light_.Diffuse.g * k +
            material_.Ambient.g * float((amb >> 8) & 255) / 255;
        b = material_.Diffuse.b * light_.Diffuse.b * k +
            material_.Ambient.b * float(amb & 255) / 255;
        a = material_.Diffuse.a;
    }
    // Diffuse and ambient parts can add up to more than 1, so the sum is limited before it is
    // interpolated.
    out.r = std::clamp(r, 0.f, 1.f);
    out.g = std::clamp(g, 0.f, 1.f);
    out.b = std::clamp(b, 0.f, 1.f);
    out.a = std::clamp(a, 0.f, 1.f);
    return out;
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) {
    if (!inScene_ || !stream_ || stream_->Locked() || !target_ || count == 0)
        return D3DERR_INVALIDCALL;
    // Position, normal and one texture coordinate pair take 32 bytes. A larger stride is fine; the
    // extra bytes are skipped.
    if (fvf_ != (D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1) || stride_ < 32)
        return D3DERR_INVALIDCALL;
    if (type != D3DPT_TRIANGLEFAN && type != D3DPT_TRIANGLELIST && type != D3DPT_TRIANGLESTRIP)
        return D3DERR_INVALIDCALL;
    // A list uses three vertices per triangle, while strips and fans add one each after the first
    // two: 4 triangles need 12 or 6.
    const uint64_t vertices =
        type == D3DPT_TRIANGLELIST ? uint64_t(count) * 3 : uint64_t(count) + 2;
    const auto& data = stream_->Data();
    // The last vertex needs just its 32 bytes, not a whole stride: 4 vertices with a stride of 36
    // end at 3 * 36 + 32 = 140.
    const uint64_t end = uint64_t(streamOffset_) + (uint64_t(start) + vertices - 1) * stride_ + 32;
    if (end > data.size())
        return D3DERR_INVALIDCALL;
    // Must come before the loop, because Transform reads wvp_.
    wvp_ = MatMul(MatMul(world_, view_), projection_);
    std::vector<ClipVertex> v;
    v.reserve(size_t(vertices));
    for (uint64_t i = 0; i < vertices; ++i) {
        float f[8];
        // Copied out because offset and stride are arbitrary byte counts and need not leave the
        // floats aligned.
        std::memcpy(f, data.data() + streamOffset_ + (start + i) * stride_, sizeof f);
        v.push_back(Transform(f));
    }
    // The flush before and MarkDirty after bracket the direct pixel writes of the whole batch.
    target_->Pixels().Flush();
    for (UINT t = 0; t < count; ++t) {
        if (type == D3DPT_TRIANGLEFAN)
            DrawTriangle(v[0], v[t + 1], v[t + 2]);
        else if (type == D3DPT_TRIANGLELIST)
            DrawTriangle(v[3 * t], v[3 * t + 1], v[3 * t + 2]);
        else if (t % 2 == 0)
            DrawTriangle(v[t], v[t + 1], v[t + 2]);
        else
            DrawTriangle(v[t + 1], v[t], v[t + 2]);
    }
    target_->Pixels().MarkDirty();
    return D3D_OK;
}

// Clips against the near plane (z >= 0) and the w > 0 half-space, then rasterises the fan.
void Device::DrawTriangle(const ClipVertex& a, const ClipVertex& b, const ClipVertex& c) {
    // Each clip can add one vertex to a convex polygon, so three may become five. If nothing is
    // left, the clip and fan loops simply do not run.
    std::vector<ClipVertex> poly{a, b, c}, next;
    auto clip = [&](auto dist) {
        next.clear();
        for (size_t i = 0; i < poly.size(); ++i) {
            const ClipVertex& p = poly[i];
            const ClipVertex& q = poly[(i + 1) % poly.size()];
            const float dp = dist(p), dq = dist(q);
            if (dp >= 0)
                next.push_back(p);
            // The edge crosses the plane, so one distance is negative and the other is not, and
            // the divisor cannot be zero. Distances 3 and -1 give t = 3 / 4.
            if ((dp >= 0) != (dq >= 0))
                next.push_back(Lerp(p, q, dp / (dp - dq)));
        }
        poly.swap(next);
    };
    clip([](const ClipVertex& v) { return v.pos.z; });
    // Keeps w at about 1e-6 or more, since Rasterise divides by it. The viewport's sides need no
    // clipping here; the pixel bounds in Rasterise take care of them.
    clip([](const ClipVertex& v) { return v.pos.w - 1e-6f; });
    for (size_t i = 1; i + 1 < poly.size(); ++i) {
        const ClipVertex tri[3] = {poly[0], poly[i], poly[i + 1]};
        Rasterise(tri);
    }
}

void Device::Sample(float u, float v, float out[4]) const {
    hx::gfx::Surface& t = texture_->Level()->Pixels();
    const int w = t.Width(), h = t.Height();
    auto texel = [&](int x, int y, float* c) {
        if (clamp_) {
            x = std::clamp(x, 0, w - 1);
            y = std::clamp(y, 0, h - 1);
        } else {
            // The remainder of a negative number is negative in C++, so the width is added and
            // reduced once more: for w = 4, x = -1 becomes 3.
            x = ((x % w) + w) % w;
            y = ((y % h) + h) % h;
        }
        const uint32_t p = t.Row(y)[x];
        // The stored word is alpha, red, green, blue from the top byte down; the result is in the
        // order red, green, blue, alpha, from 0 to 1.
        c[0] = float((p >> 16) & 255) / 255;
        c[1] = float((p >> 8) & 255) / 255;
        c[2] = float(p & 255) / 255;
        c[3] = float(p >> 24) / 255;
    };
    // Texel centres lie at half coordinates. With w = 4, u = 0.5 gives x = 1.5, midway between the
    // centres of texels 1 and 2.
    const float x = u * float(w) - 0.5f, y = v * float(h) - 0.5f;
    if (!linear_) {
        // Adding the half back picks the texel that contains the point: 1.5 + 0.5 selects texel 2.
        texel(int(std::floor(x + 0.5f)), int(std::floor(y + 0.5f)), out);
        return;
    }
    // floor rather than a plain cast, which would round -0.25 up to 0; floor gives -1 and a
    // fraction of 0.75, and texel then wraps or clamps the index.
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const float fx = x - float(x0), fy = y - float(y0);
    float c00[4], c10[4], c01[4], c11[4];
    texel(x0, y0, c00);
    texel(x0 + 1, y0, c10);
    texel(x0, y0 + 1, c01);
    texel(x0 + 1, y0 + 1, c11);
    for (int i = 0; i < 4; ++i)
        out[i] =
            (c00[i] * (1 - fx) + c10[i] * fx) * (1 - fy) + (c01[i] * (1 - fx) + c11[i] * fx) * fy;
}

void Device::Rasterise(const ClipVertex (&v)[3]) {
    hx::gfx::Surface& s = target_->Pixels();
    struct Screen {
        float x, y, z, invW, u, v, r, g, b, a;  // the last six divided by w
    } p[3];
    for (int i = 0; i < 3; ++i) {
        const float iw = 1.0f / v[i].pos.w;
        // Maps -1..1 onto the viewport: with X = 0 and a width of 640, clip x = 0 lands on 320.
        // The y line subtracts instead, because clip y points up and rows run down.
        p[i].x = float(viewport_.X) + (1 + v[i].pos.x * iw) * float(viewport_.Width) / 2;
        p[i].y = float(viewport_.Y) + (1 - v[i].pos.y * iw) * float(viewport_.Height) / 2;
        p[i].z = viewport_.MinZ + v[i].pos.z * iw * (viewport_.MaxZ - viewport_.MinZ);
        // Attributes divided by w are linear on the screen, and so is 1/w. Rasterise interpolates
        // both and divides at each pixel. Halfway between u = 0 at w = 1 and u = 1 at w = 3 this
        // gives (1/6) / (2/3) = 0.25, not 0.5.
        p[i].invW = iw;
        p[i].u = v[i].u * iw;
        p[i].v = v[i].v * iw;
        p[i].r = v[i].r * iw;
        p[i].g = v[i].g * iw;
        p[i].b = v[i].b * iw;
        p[i].a = v[i].a * iw;
    }
    // Twice the signed area. The corners (0,0), (10,0), (0,10) give 100, clockwise on the screen,
    // and survive the default counter-clockwise culling.
    const float area =
        (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y);
    // Drops slivers and, through the negated test, NaN. The weights below divide by this value.
    if (!(std::abs(area) > 1e-12f))
        return;
    // Screen y runs down: a positive area is clockwise as seen.
    const DWORD cull = renderState_[D3DRS_CULLMODE];
    if ((cull == D3DCULL_CW && area > 0) || (cull == D3DCULL_CCW && area < 0))
        return;
    const int vx0 = int(viewport_.X), vy0 = int(viewport_.Y);
    // Inclusive, unlike the bounds in Clear, hence the minus one.
    const int vx1 = int(viewport_.X + viewport_.Width) - 1,
              vy1 = int(viewport_.Y + viewport_.Height) - 1;
    // Only integer positions are pixel centres, so a span from 2.3 to 5.7 covers pixels 3 to 5.
    const int x0 = std::max(vx0, int(std::ceil(std::min({p[0].x, p[1].x, p[2].x}))));
    const int x1 = std::min(vx1, int(std::floor(std::max({p[0].x, p[1].x, p[2].x}))));
    const int y0 = std::max(vy0, int(std::ceil(std::min({p[0].y, p[1].y, p[2].y}))));
    const int y1 = std::min(vy1, int(std::floor(std::max({p[0].y, p[1].y, p[2].y}))));
    constexpr float kEdge = 1e-6f;
    bool take[3];
    for (int i = 0; i < 3; ++i) {
        const Screen& j = p[(i + 1) % 3];
        const Screen& k = p[(i + 2) % 3];
        // Dividing by the signed area makes the weights positive inside for both windings, so
        // unculled back faces work too. For (0,0), (10,0), (0,10) the left edge has gx = 0.1 and
        // the top edge gx = 0, gy = 0.1, so both are taken; the slanted edge has gx = -0.1 and is
        // not.
        const float gx = (j.y - k.y) / area,
                    gy = (k.x - j.x) / area;      // the weight's gradient, inwards
        take[i] = gx > 0 || (gx == 0 && gy > 0);  // outward towards -x, or -y: a left or top edge
    }
    // A device created without a depth buffer skips the test and the write, whatever the render
    // states say.
    const bool depthOn = renderState_[D3DRS_ZENABLE] && !depth_.empty();
    const bool depthWrite = renderState_[D3DRS_ZWRITEENABLE];
    const DWORD zfunc = renderState_[D3DRS_ZFUNC];
    const bool blend = renderState_[D3DRS_ALPHABLENDENABLE];
    for (int y = y0; y <= y1; ++y) {
        uint32_t* row = s.Row(y);
        for (int x = x0; x <= x1; ++x) {
            // Barycentric weights at the pixel centre (integer coordinates in Direct3D 9).
            const float px = float(x), py = float(y);
            float w0 = ((p[1].x - px) * (p[2].y - py) - (p[2].x - px) * (p[1].y - py)) / area;
            float w1 = ((p[2].x - px) * (p[0].y - py) - (p[0].x - px) * (p[2].y - py)) / area;
            // Derived from the other two so that the three add up to 1.
            float w2 = 1 - w0 - w1;
            // A pixel on an edge belongs to the triangle whose left or top edge it is (the edge's
            // outward normal points to -x, or to -y when it is horizontal): two triangles sharing
            // an edge draw it once.
            const float w[3] = {w0, w1, w2};
            bool inside = true;
            // Weights within 1e-6 of zero count as lying on the edge, where take decides. In the
            // triangle above, (0,5) is drawn and (5,5) on the slanted edge is left to its
            // neighbour.
            for (int i = 0; i < 3 && inside; ++i)
                inside = w[i] > kEdge || (w[i] >= -kEdge && take[i]);
            if (!inside)
                continue;
            // Depth was already divided by w per vertex and is linear on the screen, so it needs
            // no division by iw, unlike the attributes.
            const float z = w0 * p[0].z + w1 * p[1].z + w2 * p[2].z;
            const size_t di = size_t(y) * size_t(depthWidth_) + size_t(x);
            const uint16_t zq = uint16_t(std::lround(std::clamp(z, 0.f, 1.f) * 65535));
            if (depthOn) {
                const uint16_t cur = depth_[di];
                const bool pass = zfunc == D3DCMP_ALWAYS      ? true
                                  : zfunc == D3DCMP_LESS      ? zq < cur
                                  : zfunc == D3DCMP_LESSEQUAL ? zq <= cur
                                  : zfunc == D3DCMP_EQUAL     ? zq == cur
                                  : zfunc == D3DCMP_NEVER     ? false
                                                              : zq <= cur;
                // Rejected before any texture sampling, so hidden pixels cost little.
                if (!pass)
                    continue;
            }
            const float iw = w0 * p[0].invW + w1 * p[1].invW + w2 * p[2].invW;
            auto attr = [&](float Screen::*m) {
                return (w0 * p[0].*m + w1 * p[1].*m + w2 * p[2].*m) / iw;
            };
            float diffuse[4] = {attr(&Screen::r), attr(&Screen::g), attr(&Screen::b),
                                attr(&Screen::a)};
            float tex[4] = {1, 1, 1, 1};
            if (texture_)
                Sample(attr(&Screen::u), attr(&Screen::v), tex);
            float c[4];
            // Without a texture, tex is white: selecting the first argument gives white, and the
            // other operations give the lit colour.
            for (int i = 0; i < 3; ++i)
                c[i] = colorOp_ == D3DTOP_SELECTARG1                ? tex[i]
                       : colorOp_ == D3DTOP_SELECTARG2 || !texture_ ? diffuse[i]
                                                                    : tex[i] * diffuse[i];
            // Alpha differs from colour in one case: with no texture, selecting the first argument
            // falls back to the lit alpha.
            c[3] = alphaOp_ == D3DTOP_SELECTARG1                ? (texture_ ? tex[3] : diffuse[3])
                   : alphaOp_ == D3DTOP_SELECTARG2 || !texture_ ? diffuse[3]
                                                                : tex[3] * diffuse[3];
            uint32_t& dst = row[x];
            if (blend) {
                // The pixel already in the target, unpacked into the same red, green, blue, alpha
                // order as c.
                const float d[4] = {float((dst >> 16) & 255) / 255, float((dst >> 8) & 255) / 255,
                                    float(dst & 255) / 255, float(dst >> 24) / 255};
                auto factor = [&](DWORD mode, bool src) {
                    switch (mode) {
                        case D3DBLEND_ZERO:
                            return 0.f;
                        case D3DBLEND_SRCALPHA:
                            return c[3];
                        case D3DBLEND_INVSRCALPHA:
                            return 1 - c[3];
                        default:
                            return src ? 1.f : 1.f;
                    }
                };
                // Both factors are fixed before the loop, because it overwrites c[3], which they
                // depend on.
                const float fs = factor(renderState_[D3DRS_SRCBLEND], true);
                const float fd = factor(renderState_[D3DRS_DESTBLEND], false);
                for (int i = 0; i < 4; ++i)
                    c[i] = c[i] * fs + d[i] * fd;
            }
            // Blending may push a sum above 1; the clamp keeps it from spilling into the
            // neighbouring byte.
            auto q = [](float f) { return uint32_t(std::lround(std::clamp(f, 0.f, 1.f) * 255)); };
            dst = q(c[3]) << 24 | q(c[0]) << 16 | q(c[1]) << 8 | q(c[2]);
            // There is no alpha test, so a fully transparent pixel that passed still records its
            // depth and can hide later draws behind it.
            if (depthOn && depthWrite)
                depth_[di] = zq;
        }
    }
}

class Direct3D final : public RefCounted<IDirect3D9> {
public:
    UINT GetAdapterCount() override { return 1; }
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override {
        if (adapter != 0 || !mode)
            return D3DERR_INVALIDCALL;
        // A memory DC is created just to ask for the screen size. The leading colons reach the GDI
        // function, which the method of the same name would otherwise hide.
        HDC dc = CreateCompatibleDC(nullptr);
        mode->Width = UINT(::GetDeviceCaps(dc, HORZRES));
        mode->Height = UINT(::GetDeviceCaps(dc, VERTRES));
        DeleteDC(dc);
        mode->RefreshRate = 60;
        mode->Format = D3DFMT_X8R8G8B8;
        return D3D_OK;
    }
    HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display, D3DFORMAT back,
                            BOOL) override {
        if (adapter != 0 || type != D3DDEVTYPE_HAL)
            return D3DERR_INVALIDCALL;
        // The display must be X8R8G8B8; the back buffer may carry alpha or not.
        return display == D3DFMT_X8R8G8B8 && (back == D3DFMT_A8R8G8B8 || back == D3DFMT_X8R8G8B8)
                   ? D3D_OK
                   : D3DERR_NOTAVAILABLE;
    }
    HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT, DWORD usage,
                              D3DRESOURCETYPE, D3DFORMAT check) override {
        if (adapter != 0 || type != D3DDEVTYPE_HAL)
            return D3DERR_INVALIDCALL;
        // D16 is the single depth format, matching the 16-bit buffer in Device.
        if (usage & D3DUSAGE_DEPTHSTENCIL)
            return check == D3DFMT_D16 ? D3D_OK : D3DERR_NOTAVAILABLE;
        return check == D3DFMT_A8R8G8B8 || check == D3DFMT_X8R8G8B8 ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override {
        if (adapter != 0 || type != D3DDEVTYPE_HAL || !caps)
            return D3DERR_INVALIDCALL;
        *caps = {};
        caps->DeviceType = D3DDEVTYPE_HAL;
        caps->Caps3 = D3DCAPS3_COPY_TO_VIDMEM;
        caps->PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE;
        caps->DevCaps = D3DDEVCAPS_HWTRANSFORMANDLIGHT;
        caps->TextureCaps = g_powerOfTwoOnly ? D3DPTEXTURECAPS_POW2 : 0;
        caps->MaxTextureWidth = caps->MaxTextureHeight = kMaxTextureSide;
        caps->VertexProcessingCaps = D3DVTXPCAPS_DIRECTIONALLIGHTS;
        caps->MaxActiveLights = 1;
        return D3D_OK;
    }
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND, DWORD flags,
                         D3DPRESENT_PARAMETERS* pp, IDirect3DDevice9** out) override {
        if (!out)
            return D3DERR_INVALIDCALL;
        *out = nullptr;
        if (adapter != 0 || type != D3DDEVTYPE_HAL || !pp ||
            !(flags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING)))
            return D3DERR_INVALIDCALL;
        // The forced failure comes after the basic argument checks and before the back buffer
        // ones, so a bad buffer size is reported as unavailable while it is set.
        if (g_createDeviceFails)
            return D3DERR_NOTAVAILABLE;
        // The window is not consulted, so zero sizes are refused instead of being taken from it.
        if (pp->BackBufferWidth == 0 || pp->BackBufferHeight == 0 ||
            pp->BackBufferWidth > kMaxTextureSide || pp->BackBufferHeight > kMaxTextureSide ||
            (pp->BackBufferFormat != D3DFMT_A8R8G8B8 && pp->BackBufferFormat != D3DFMT_X8R8G8B8) ||
            (pp->EnableAutoDepthStencil && pp->AutoDepthStencilFormat != D3DFMT_D16))
            return D3DERR_INVALIDCALL;
        auto* d = new Device(this, *pp);
        if (!d->Ready()) {
            // Drops the only reference, which destroys the device and returns its hold on this
            // object.
            d->Release();
            return D3DERR_OUTOFVIDEOMEMORY;
        }
        *out = d;
        return D3D_OK;
    }
};

}  // namespace

// Null on a version mismatch; otherwise the caller owns the single reference.
IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
    if (sdkVersion != D3D_SDK_VERSION)
        return nullptr;
    return new Direct3D();
}

// Read at each CreateDevice call, so devices that already exist carry on unaffected.
void HxSetD3D9CreateDeviceFails(bool fail) {
    g_createDeviceFails = fail;
}
void HxSetD3D9PowerOfTwoTexturesOnly(bool only) {
    g_powerOfTwoOnly = only;
}
void HxResetD3D9() {
    g_createDeviceFails = false;
    g_powerOfTwoOnly = false;
}

// --- D3DX ----------------------------------------------------------------------------------------
D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out) {
    *out = D3DXMATRIX();
    // Just the diagonal is written, so the default matrix has to be all zeros.
    out->_11 = out->_22 = out->_33 = out->_44 = 1;
    return out;
}

D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b) {
    const D3DMATRIX r = MatMul(*a, *b);  // out may be a or b
    static_cast<D3DMATRIX&>(*out) = r;
    return out;
}

D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* out, float sx, float sy, float sz) {
    // The other builders start from the identity and overwrite a few cells, so cells they do not
    // mention keep its values.
    D3DXMatrixIdentity(out);
    out->_11 = sx;
    out->_22 = sy;
    out->_33 = sz;
    return out;
}

// With row vectors a positive angle turns +y towards +z: at a quarter turn (0, 1, 0) becomes (0,
// 0, 1).
D3DXMATRIX* D3DXMatrixRotationX(D3DXMATRIX* out, float angle) {
    D3DXMatrixIdentity(out);
    const float c = std::cos(angle), s = std::sin(angle);
    out->_22 = c;
    out->_23 = s;
    out->_32 = -s;
    out->_33 = c;
    return out;
}

D3DXMATRIX* D3DXMatrixOrthoLH(D3DXMATRIX* out, float w, float h, float zn, float zf) {
    D3DXMatrixIdentity(out);
    out->_11 = 2 / w;
    out->_22 = 2 / h;
    // Maps depth zn..zf to 0..1, so the two must differ. With 1 and 5, z = 3 gives 3 / 4 - 1 / 4 =
    // 0.5.
    out->_33 = 1 / (zf - zn);
    out->_43 = zn / (zn - zf);
    return out;
}

D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, float fovy, float aspect, float zn,
                                       float zf) {
    *out = D3DXMATRIX();
    // fovy is the full vertical angle in radians; at 90 degrees the scale is 1.
    const float yScale = 1 / std::tan(fovy / 2);
    out->_11 = yScale / aspect;
    out->_22 = yScale;
    out->_33 = zf / (zf - zn);
    // Copies view depth into w, which produces the perspective when Rasterise divides by it. _44
    // has to stay 0, so this function does not start from the identity.
    out->_34 = 1;
    // With zn = 1 and zf = 5, _33 is 1.25 and this is -1.25: z = 1 gives 0, z = 5 gives 5 / 5 = 1,
    // and z = 2 already gives 0.625, so precision gathers near the viewer.
    out->_43 = -zn * zf / (zf - zn);
    return out;
}

D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                               const D3DXVECTOR3* up) {
    auto sub = [](const D3DVECTOR& a, const D3DVECTOR& b) {
        return D3DVECTOR{a.x - b.x, a.y - b.y, a.z - b.z};
    };
    auto norm = [](D3DVECTOR v) {
        const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        // A zero vector is returned unchanged instead of being divided by its length.
        return l > 0 ? D3DVECTOR{v.x / l, v.y / l, v.z / l} : v;
    };
    auto cross = [](const D3DVECTOR& a, const D3DVECTOR& b) {
        return D3DVECTOR{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    auto dot = [](const D3DVECTOR& a, const D3DVECTOR& b) {
        return a.x * b.x + a.y * b.y + a.z * b.z;
    };
    const D3DVECTOR z = norm(sub(*at, *eye));
    // up must not be parallel to the viewing direction, and eye must differ from at; otherwise the
    // cross product is zero and the axes collapse.
    const D3DVECTOR x = norm(cross(*up, z));
    // Needs no normalising, as z and x are already perpendicular unit vectors.
    const D3DVECTOR y = cross(z, x);
    D3DXMatrixIdentity(out);
    // The camera axes go into the columns, so that multiplying a row vector takes its dot product
    // with each axis.
    out->_11 = x.x;
    out->_12 = y.x;
    out->_13 = z.x;
    out->_21 = x.y;
    out->_22 = y.y;
    out->_23 = z.y;
    out->_31 = x.z;
    out->_32 = y.z;
    out->_33 = z.z;
    // Moves the eye to the origin. An eye at (0, 0, -5) looking at the origin gives _43 = 5, so
    // the origin lies 5 units ahead.
    out->_41 = -dot(x, *eye);
    out->_42 = -dot(y, *eye);
    out->_43 = -dot(z, *eye);
    return out;
}
