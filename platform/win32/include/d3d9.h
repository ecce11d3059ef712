// Direct3D 9 of the simulated computer: a software device of the calls a layered dialog's
// animation uses (lit, textured, alpha-blended triangles with a 16-bit depth buffer), served by
// the built-in "D3D9.DLL". Structures hold the members those calls use.
#pragma once

#include <unknwn.h>
#include <windows.h>

// Declares the constants, structures and COM interfaces with which a program drives a Direct3D 9
// device. Direct3DCreate9 gives the IDirect3D9, its CreateDevice gives the device, and the device
// creates the vertex buffers, textures and surfaces, each of which leads back to it through
// GetDevice. Transforms, lights, render states, texture and stream source are set on the device,
// stay in force until changed, and govern the DrawPrimitive calls made between BeginScene and
// EndScene. The interfaces derive from IUnknown, so what a Create or Get call hands out is a
// counted reference that the caller must Release.
#define D3D_SDK_VERSION 32

// A8R8G8B8 and X8R8G8B8 take 4 bytes a pixel and differ only in whether the top byte means alpha;
// D16 takes 2 bytes of depth and has no stencil bits.
typedef enum _D3DFORMAT {
    D3DFMT_UNKNOWN = 0,
    D3DFMT_A8R8G8B8 = 21,
    D3DFMT_X8R8G8B8 = 22,
    D3DFMT_D16 = 80,
} D3DFORMAT;
typedef enum _D3DDEVTYPE { D3DDEVTYPE_HAL = 1, D3DDEVTYPE_REF = 2, D3DDEVTYPE_SW = 3 } D3DDEVTYPE;
typedef enum _D3DRESOURCETYPE {
    D3DRTYPE_SURFACE = 1,
    D3DRTYPE_TEXTURE = 3,
    D3DRTYPE_VERTEXBUFFER = 6
} D3DRESOURCETYPE;
// The pool decides which copies are allowed: in Direct3D 9 UpdateSurface goes from SYSTEMMEM to
// DEFAULT, and GetRenderTargetData goes the other way.
typedef enum _D3DPOOL {
    D3DPOOL_DEFAULT = 0,
    D3DPOOL_MANAGED = 1,
    D3DPOOL_SYSTEMMEM = 2,
    D3DPOOL_SCRATCH = 3
} D3DPOOL;
typedef enum _D3DSWAPEFFECT {
    D3DSWAPEFFECT_DISCARD = 1,
    D3DSWAPEFFECT_FLIP = 2,
    D3DSWAPEFFECT_COPY = 3
} D3DSWAPEFFECT;
typedef enum _D3DMULTISAMPLE_TYPE { D3DMULTISAMPLE_NONE = 0 } D3DMULTISAMPLE_TYPE;
typedef enum _D3DPRIMITIVETYPE {
    D3DPT_TRIANGLELIST = 4,
    D3DPT_TRIANGLESTRIP = 5,
    D3DPT_TRIANGLEFAN = 6
} D3DPRIMITIVETYPE;
// A vertex is a row vector multiplied by world, then view, then projection, so the three matrices
// may be set in any order before a draw.
typedef enum _D3DTRANSFORMSTATETYPE {
    D3DTS_VIEW = 2,
    D3DTS_PROJECTION = 3,
    D3DTS_WORLD = 256
} D3DTRANSFORMSTATETYPE;
// SetRenderState takes a plain DWORD for each of these, so the state alone decides whether the
// value is read as a BOOL, a colour, or one of the D3DCMP, D3DBLEND or D3DCULL numbers.
typedef enum _D3DRENDERSTATETYPE {
    D3DRS_ZENABLE = 7,
    D3DRS_ZWRITEENABLE = 14,
    D3DRS_ALPHATESTENABLE = 15,
    D3DRS_SRCBLEND = 19,
    D3DRS_DESTBLEND = 20,
    D3DRS_CULLMODE = 22,
    D3DRS_ZFUNC = 23,
    D3DRS_ALPHABLENDENABLE = 27,
    D3DRS_LIGHTING = 137,
    D3DRS_AMBIENT = 139,
    D3DRS_NORMALIZENORMALS = 143,
} D3DRENDERSTATETYPE;
// The operation combines the stage's two arguments, separately for colour and alpha. With
// MODULATE, a texture value of 0.5 and a diffuse value of 0.5 give 0.25.
typedef enum _D3DTEXTURESTAGESTATETYPE {
    D3DTSS_COLOROP = 1,
    D3DTSS_COLORARG1 = 2,
    D3DTSS_COLORARG2 = 3,
    D3DTSS_ALPHAOP = 4,
    D3DTSS_ALPHAARG1 = 5,
    D3DTSS_ALPHAARG2 = 6,
} D3DTEXTURESTAGESTATETYPE;
typedef enum _D3DSAMPLERSTATETYPE {
    D3DSAMP_ADDRESSU = 1,
    D3DSAMP_ADDRESSV = 2,
    D3DSAMP_MAGFILTER = 5,
    D3DSAMP_MINFILTER = 6,
    D3DSAMP_MIPFILTER = 7,
} D3DSAMPLERSTATETYPE;
typedef enum _D3DLIGHTTYPE {
    D3DLIGHT_POINT = 1,
    D3DLIGHT_SPOT = 2,
    D3DLIGHT_DIRECTIONAL = 3
} D3DLIGHTTYPE;

// These groups share numbers: 1 is D3DZB_TRUE, D3DCULL_NONE, D3DCMP_NEVER and D3DBLEND_ZERO alike.
// A constant from the wrong group therefore compiles and quietly means something else.
#define D3DZB_FALSE 0
#define D3DZB_TRUE 1
#define D3DCULL_NONE 1
#define D3DCULL_CW 2
#define D3DCULL_CCW 3
#define D3DCMP_NEVER 1
#define D3DCMP_LESS 2
#define D3DCMP_EQUAL 3
#define D3DCMP_LESSEQUAL 4
#define D3DCMP_ALWAYS 8
#define D3DBLEND_ZERO 1
#define D3DBLEND_ONE 2
#define D3DBLEND_SRCALPHA 5
#define D3DBLEND_INVSRCALPHA 6
#define D3DTOP_DISABLE 1
#define D3DTOP_SELECTARG1 2
#define D3DTOP_SELECTARG2 3
#define D3DTOP_MODULATE 4
#define D3DTA_DIFFUSE 0
#define D3DTA_CURRENT 1
#define D3DTA_TEXTURE 2
#define D3DTEXF_NONE 0
#define D3DTEXF_POINT 1
#define D3DTEXF_LINEAR 2
#define D3DTADDRESS_WRAP 1
#define D3DTADDRESS_CLAMP 3

// The bits describe the vertex layout in a fixed order: position, normal, texture coordinates. All
// three together make 0x112, and such a vertex takes 12 + 12 + 8 = 32 bytes, which is the stride
// to give SetStreamSource.
#define D3DFVF_XYZ 0x002
#define D3DFVF_NORMAL 0x010
#define D3DFVF_TEX1 0x100
#define D3DUSAGE_RENDERTARGET 0x00000001L
#define D3DUSAGE_DEPTHSTENCIL 0x00000002L
#define D3DUSAGE_WRITEONLY 0x00000008L
#define D3DCREATE_SOFTWARE_VERTEXPROCESSING 0x00000020L
#define D3DCREATE_HARDWARE_VERTEXPROCESSING 0x00000040L
#define D3DPRESENT_INTERVAL_IMMEDIATE 0x80000000L
#define D3DPRESENTFLAG_LOCKABLE_BACKBUFFER 0x00000001
#define D3DCLEAR_TARGET 0x00000001L
#define D3DCLEAR_ZBUFFER 0x00000002L
#define D3DCLEAR_STENCIL 0x00000004L
// READONLY is the caller's promise not to write; DISCARD gives up the old contents, so everything
// still needed must be written again.
#define D3DLOCK_READONLY 0x00000010L
#define D3DLOCK_DISCARD 0x00002000L
#define D3DADAPTER_DEFAULT 0

#define D3DPTEXTURECAPS_POW2 0x00000002L
#define D3DPTEXTURECAPS_SQUAREONLY 0x00000020L
#define D3DPTEXTURECAPS_NONPOW2CONDITIONAL 0x00000100L
#define D3DCAPS3_COPY_TO_VIDMEM 0x00000100L
#define D3DDEVCAPS_HWTRANSFORMANDLIGHT 0x00010000L
#define D3DVTXPCAPS_DIRECTIONALLIGHTS 0x00000008L

// The error codes have their top bit set, so FAILED is true for them and SUCCEEDED for D3D_OK.
#define D3D_OK S_OK
#define D3DERR_NOTAVAILABLE HX_HRESULT(0x8876086A)
#define D3DERR_INVALIDCALL HX_HRESULT(0x8876086C)
#define D3DERR_OUTOFVIDEOMEMORY HX_HRESULT(0x8876017C)

typedef DWORD D3DCOLOR;
// Each channel is cut to 8 bits before it is shifted, so it cannot spill into its neighbour: 256
// becomes 0. D3DCOLOR_ARGB(128, 255, 0, 0) gives 0x80FF0000.
#define D3DCOLOR_ARGB(a, r, g, b) \
    ((D3DCOLOR)((((a)&0xff) << 24) | (((r)&0xff) << 16) | (((g)&0xff) << 8) | ((b)&0xff)))

// Both members of the union name the same 16 floats, row by row, and the names count from 1 while
// the indexes count from 0: _43 is m[3][2]. With row vectors the translation sits in _41, _42 and
// _43.
typedef struct _D3DMATRIX {
    union {
        struct {
            float _11, _12, _13, _14;
            float _21, _22, _23, _24;
            float _31, _32, _33, _34;
            float _41, _42, _43, _44;
        };
        float m[4][4];
    };
} D3DMATRIX;
typedef struct _D3DVECTOR {
    float x, y, z;
} D3DVECTOR;
typedef struct _D3DCOLORVALUE {
    float r, g, b, a;
} D3DCOLORVALUE;
typedef struct _D3DVIEWPORT9 {
    DWORD X, Y, Width, Height;
    float MinZ, MaxZ;
} D3DVIEWPORT9;
// Type decides which members count: a directional light uses Direction but not Position or Range,
// and Theta and Phi, in radians, belong to spot lights.
typedef struct _D3DLIGHT9 {
    D3DLIGHTTYPE Type;
    D3DCOLORVALUE Diffuse, Specular, Ambient;
    D3DVECTOR Position, Direction;
    float Range, Falloff, Attenuation0, Attenuation1, Attenuation2, Theta, Phi;
} D3DLIGHT9;
typedef struct _D3DMATERIAL9 {
    D3DCOLORVALUE Diffuse, Ambient, Specular, Emissive;
    float Power;
} D3DMATERIAL9;
typedef struct _D3DDISPLAYMODE {
    UINT Width, Height, RefreshRate;
    D3DFORMAT Format;
} D3DDISPLAYMODE;
// CreateDevice takes this by non-const pointer, since Direct3D may write back the values it chose.
// AutoDepthStencilFormat matters only when EnableAutoDepthStencil is set.
typedef struct _D3DPRESENT_PARAMETERS_ {
    UINT BackBufferWidth, BackBufferHeight;
    D3DFORMAT BackBufferFormat;
    UINT BackBufferCount;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    DWORD MultiSampleQuality;
    D3DSWAPEFFECT SwapEffect;
    HWND hDeviceWindow;
    BOOL Windowed;
    BOOL EnableAutoDepthStencil;
    D3DFORMAT AutoDepthStencilFormat;
    DWORD Flags;
    UINT FullScreen_RefreshRateInHz;
    UINT PresentationInterval;
} D3DPRESENT_PARAMETERS;
typedef struct _D3DSURFACE_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    DWORD MultiSampleQuality;
    UINT Width, Height;
} D3DSURFACE_DESC;
// Pitch is the step between rows in bytes and may exceed the width times the pixel size. With a
// Pitch of 512, row 3 starts 1536 bytes after pBits.
typedef struct _D3DLOCKED_RECT {
    INT Pitch;
    void* pBits;
} D3DLOCKED_RECT;
typedef struct _D3DCAPS9 {
    D3DDEVTYPE DeviceType;
    UINT AdapterOrdinal;
    DWORD Caps, Caps2, Caps3, PresentationIntervals;
    DWORD DevCaps;
    DWORD TextureCaps;
    DWORD MaxTextureWidth, MaxTextureHeight;
    DWORD VertexProcessingCaps;
    DWORD MaxActiveLights;
} D3DCAPS9;

// Needed here because IDirect3DResource9 refers to the device, while the device's own methods
// refer to the resources.
struct IDirect3DDevice9;

struct IDirect3DResource9 : IUnknown {
    virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
};

struct IDirect3DSurface9 : IDirect3DResource9 {
    virtual HRESULT GetDesc(D3DSURFACE_DESC* desc) = 0;
    // A null rect locks the whole surface. The pointer in locked may be used only until
    // UnlockRect.
    virtual HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
    virtual HRESULT UnlockRect() = 0;
    // A DC drawing on the surface's pixels, one at a time.
    virtual HRESULT GetDC(HDC* phdc) = 0;
    // Takes the DC that GetDC gave; until this is called the surface cannot give out another.
    virtual HRESULT ReleaseDC(HDC hdc) = 0;
};

struct IDirect3DBaseTexture9 : IDirect3DResource9 {
    virtual DWORD GetLevelCount() = 0;
};

struct IDirect3DTexture9 : IDirect3DBaseTexture9 {
    virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
    virtual HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) = 0;
    virtual HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
    virtual HRESULT UnlockRect(UINT level) = 0;
};

struct IDirect3DVertexBuffer9 : IDirect3DResource9 {
    // Offset and size are in bytes, and in Direct3D 9 zero for both locks the whole buffer. The
    // pointer ends with Unlock, which must come before drawing from the buffer.
    virtual HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
    virtual HRESULT Unlock() = 0;
};

// The methods are a selection, so their virtual table slots are not those of the Windows SDK's
// interface; callers and implementation must both be built against this declaration.
struct IDirect3DDevice9 : IUnknown {
    virtual HRESULT GetDeviceCaps(D3DCAPS9* caps) = 0;
    virtual HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                       IDirect3DVertexBuffer9** vb, HANDLE* shared) = 0;
    virtual HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage,
                                  D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture,
                                  HANDLE* shared) = 0;
    virtual HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format,
                                                D3DPOOL pool, IDirect3DSurface9** surface,
                                                HANDLE* shared) = 0;
    virtual HRESULT UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect,
                                  IDirect3DSurface9* destination, const POINT* destPoint) = 0;
    virtual HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget,
                                        IDirect3DSurface9* destination) = 0;
    virtual HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) = 0;
    virtual HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) = 0;
    // A count of 0 with null rects clears the whole viewport. The usual z is 1.0, the farthest
    // depth, so that anything drawn afterwards passes a LESSEQUAL test.
    virtual HRESULT Clear(DWORD count, const void* rects, DWORD flags, D3DCOLOR color, float z,
                          DWORD stencil) = 0;
    virtual HRESULT BeginScene() = 0;
    virtual HRESULT EndScene() = 0;
    virtual HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) = 0;
    virtual HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) = 0;
    virtual HRESULT SetViewport(const D3DVIEWPORT9* viewport) = 0;
    virtual HRESULT GetViewport(D3DVIEWPORT9* viewport) = 0;
    virtual HRESULT SetMaterial(const D3DMATERIAL9* material) = 0;
    virtual HRESULT SetLight(DWORD index, const D3DLIGHT9* light) = 0;
    virtual HRESULT LightEnable(DWORD index, BOOL enable) = 0;
    virtual HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
    virtual HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) = 0;
    virtual HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type,
                                         DWORD value) = 0;
    virtual HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) = 0;
    virtual HRESULT SetFVF(DWORD fvf) = 0;
    virtual HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* data, UINT offset,
                                    UINT stride) = 0;
    // The third argument counts triangles, not vertices. A list reads 3 vertices for each, a strip
    // or fan 2 more than the count: two triangles need 6 vertices as a list but 4 as a strip.
    virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) = 0;
};

struct IDirect3D9 : IUnknown {
    virtual UINT GetAdapterCount() = 0;
    virtual HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) = 0;
    virtual HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                    D3DFORMAT backBufferFormat, BOOL windowed) = 0;
    virtual HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                      DWORD usage, D3DRESOURCETYPE resourceType,
                                      D3DFORMAT checkFormat) = 0;
    virtual HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) = 0;
    virtual HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow,
                                 DWORD behaviorFlags, D3DPRESENT_PARAMETERS* params,
                                 IDirect3DDevice9** device) = 0;
};

// Null for any SDK version but D3D_SDK_VERSION.
IDirect3D9* Direct3DCreate9(UINT sdkVersion);
