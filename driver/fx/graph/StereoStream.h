// CStereoStream: a stereo input of the render chain for a stream that needs no resampling.
// In the mixed role (16-bit stereo at 44100 or 48000 Hz) its frames are added into the chain's
// float channels; in the direct role (stereo at the output rate in the device's sample size)
// they are split into two integer arrays with the channel gains and the two master levels.
//
// The wave stream that created it holds the reference that owns it; the stream manager's slot
// and the render chain only borrow it, and its destructor takes it out of both (under the render
// gate) before the memory goes.
#pragma once

#include <wdm.h>

#include "driver/fx/support/FilterUnknown.h"
#include "driver/fx/interfaces/IDspGraph.h"
#include "driver/fx/interfaces/IStreamDataSource.h"
#include "driver/fx/interfaces/IVoiceControl.h"

class IStreamManager;
class CEffectParamBlock;

constexpr ULONG kStereoRoleDirect = 0;
constexpr ULONG kStereoRoleMixed = 1;

class CStereoStream : public IDspGraph, public IVoiceControl, public CAlignedNew {
public:
    CStereoStream();
    virtual ~CStereoStream();

    CStereoStream(const CStereoStream&) = delete;
    CStereoStream& operator=(const CStereoStream&) = delete;

    // Binds the stream to its data source and the stream manager in `role`, allocates its
    // buffer, takes the role's slot and attaches to the data source; `*out` receives the control
    // interface with one reference. E_OUTOFMEMORY, the slot's refusal, or the attach result.
    HRESULT Init(IUnknown** out, IStreamDataSource* source, IStreamManager* manager, ULONG role,
                 const WAVEFORMATEX* format);

    // The inner unknown: IUnknown and IVoiceControl give the control interface, IDspGraph the
    // graph input.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv);
    CFilterUnknown* InnerUnknown() { return &m_Unknown; }

    // IUnknown of both interfaces.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IDspGraph (graph input). Connect (slot 4) stores the chain's node once; null clears it.
    HRESULT Connect(IDspNode* node) override;
    // Slot 9: mixed role: both channels into one float pair; direct role: the deinterleave into
    // two integer arrays (16-bit samples into SHORT arrays, wider ones into LONG arrays).
    HRESULT ReadStereo(float* left, float* right, LONG* valid, ULONG frames, ULONG pass) override;
    // Slots 10, 20 and 21 (mixed role): the stereo pair spread over four, six or eight outputs.
    HRESULT Read4(float* left, float* right, LONG* valid, float* left2, float* right2, LONG* valid2,
                  ULONG frames, ULONG pass) override;
    HRESULT Read6(float* left, float* right, LONG* frontValid, float* centre, float* lfe,
                  LONG* centreValid, float* surroundLeft, float* surroundRight, LONG* surroundValid,
                  ULONG frames, ULONG pass) override;
    HRESULT Read8(float* left, float* right, LONG* frontValid, float* centre, float* lfe,
                  LONG* centreValid, float* surroundLeft, float* surroundRight, LONG* surroundValid,
                  float* backLeft, float* backRight, LONG* backValid, ULONG frames,
                  ULONG pass) override;

    // IVoiceControl: play and stop do nothing; the channel gains (channel 0 or 1).
    HRESULT Play() override { return S_OK; }
    HRESULT Stop() override { return S_OK; }
    HRESULT Start(ULONG, ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT SetFrequency(ULONG) override { return E_NOTIMPL; }
    HRESULT SetVolume(ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT GetPlayPosition(ULONG*) override { return E_NOTIMPL; }
    HRESULT ControlUnused9() override { return E_NOTIMPL; }
    HRESULT ControlUnused10() override { return E_NOTIMPL; }
    HRESULT ControlUnused11() override { return E_NOTIMPL; }
    HRESULT IsAttached() override { return S_OK; }
    // Gain = volume / 65535.0. E_INVALIDARG for another channel or a volume above 65535.
    HRESULT SetChannelVolume(LONG channel, ULONG volume) override;
    HRESULT Update(ULONG) override { return E_NOTIMPL; }

    // The stream manager is closing for good: the stream no longer reaches it.
    void OrphanFromManager() { m_pManager = nullptr; }

    ULONG Role() const { return m_nRole; }
    ULONG BitsPerSample() const { return m_nBits; }
    ULONG BlockFrames() const { return m_nBlockFrames; }
    SIZE_T BufferBytes() const { return m_nBufferBytes; }
    double LeftGain() const { return m_afGain[0]; }
    double RightGain() const { return m_afGain[1]; }
    IDspNode* AttachedNode() const { return m_pNode; }

private:
    class CInnerUnknown : public CFilterUnknown {
    public:
        explicit CInnerUnknown(CStereoStream* owner) : m_pOwner(owner) {}
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            return m_pOwner->NonDelegatingQueryInterface(riid, ppv);
        }

    protected:
        void Destroy() override { delete m_pOwner; }
        void* DeletingDestructor(ULONG flags) override {
            return AlignedDeletingDestructor(m_pOwner, flags);
        }

    private:
        CStereoStream* m_pOwner;
    };

    // Reads `frames` (at most one block) from the data source into the buffer.
    void Fetch(ULONG frames);
    // The mixed-role pulls: each block of the stream spread by `spread` (pairs in/out).
    template <class Spread>
    HRESULT PullMixed(ULONG frames, Spread spread);
    void Deinterleave(PVOID left, PVOID right, ULONG frames);

    IStreamManager* m_pManager = nullptr;
    CEffectParamBlock* m_pParams = nullptr;
    IDspNode* m_pNode = nullptr;  // the chain's node, borrowed
    IStreamDataSource* m_pSource = nullptr;
    BYTE* m_pBuffer = nullptr;
    SIZE_T m_nBufferBytes = 0;
    ULONG m_nBlockFrames = 0;
    ULONG m_nBits = 0;
    ULONG m_nRole = kStereoRoleDirect;
    double m_afGain[2] = {1.0, 1.0};
    bool m_bRegistered = false;
    CInnerUnknown m_Unknown;
};
