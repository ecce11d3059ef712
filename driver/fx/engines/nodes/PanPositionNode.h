// CPanPositionNode: the control and pan side of a position node (CPositionNode adds the buffers
// and the rendering). It takes new gains, delays and azimuths from the voice, keeps the words in
// force and hands every real change to the render path as a crossfade request.
//
// Gain words are 16.16 (0xFFFF at start): 0 left, 1 right, 2 left rear, 3 right rear,
// 4 centre, 5 low frequency, 6 and 7 the back pair (in plain mode one per channel).
#pragma once

#include <mmreg.h>

#include "driver/fx/support/FilterUnknown.h"
#include "driver/fx/interfaces/IDspGraph.h"
#include "driver/fx/interfaces/IDspNode.h"
#include "driver/fx/interfaces/IDspPanner.h"
#include "driver/fx/interfaces/IMixSource.h"
#include "driver/fx/interfaces/IVoiceControl.h"

class CRateAdaptNode;

class CPanPositionNode : public CFilterUnknown,
                         public IVoiceControl,
                         public IDspNode,
                         public IDspGraph,
                         public IDspPanner {
public:
    static constexpr ULONG kGainWords = 8;
    static constexpr ULONG kMaxDelay = 64;  // the input history

    // Parameter states of the render path.
    static constexpr LONG kSettled = 0;
    static constexpr LONG kApplyAtOnce = 1;
    static constexpr LONG kCrossfade = 2;

    CPanPositionNode() = default;
    // Releases the connection it holds.
    ~CPanPositionNode() override;

    // IUnknown: IUnknown, IDspNode and IVoiceControl give the control table, IDspPanner the
    // pan table.
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return CFilterUnknown::AddRef(); }
    ULONG Release() override { return CFilterUnknown::Release(); }

    // Control (IVoiceControl): start (the new words become current at once) and stop, through
    // the connection to the mix bus.
    HRESULT Play() override;
    HRESULT Stop() override;
    HRESULT Start(ULONG a, ULONG b, ULONG c) override { return S_OK; }
    HRESULT SetFrequency(ULONG hz) override { return E_NOTIMPL; }
    // Gain words 0 and 1.
    HRESULT SetVolume(ULONG word0, ULONG word1) override;
    // The mixing node's downstream fill, in frames.
    HRESULT GetPlayPosition(ULONG* position) override;
    // 9 and 10 set and clear the paused flag.
    HRESULT ControlUnused9() override;
    HRESULT ControlUnused10() override;
    HRESULT ControlUnused11() override { return E_NOTIMPL; }
    HRESULT IsAttached() override { return 1; }
    // One gain word (channel 0 to 7, or -1 for all); E_INVALIDARG for another index.
    HRESULT SetChannelVolume(LONG channel, ULONG volume) override;
    HRESULT Update(ULONG full) override { return E_NOTIMPL; }

    // IDspNode: slot 3 starts, slot 8 reports the position.
    HRESULT Reset() override { return Play(); }
    ULONG QueuedFrames() override;

    // IDspGraph: the connection to the mix bus (held with a reference; null releases it).
    HRESULT Connect(IDspNode* connection) override;

    // IDspPanner. Delays beyond the input history are held at kMaxDelay.
    HRESULT SetAzimuth(LONG azimuth, LONG elevation, ULONG leftDelay, ULONG rightDelay,
                       ULONG leftLevel, ULONG rightLevel, ULONG frontLevel,
                       ULONG rearLevel) override;

    bool Is3d() const { return m_b3d != 0; }
    bool IsActive() const { return m_bActive != 0; }
    bool IsPaused() const { return m_bPaused != 0; }
    ULONG OutputChannels() const { return m_nOutputs; }
    ULONG BlockFrames() const { return m_nBlockFrames; }
    ULONG CrossfadeFrames() const { return m_nFadeFrames; }
    ULONG ExtraDelay() const;
    LONG ParameterState() const { return m_nState; }
    ULONG GainWord(ULONG i) const { return m_anGain[i]; }
    ULONG NewGainWord(ULONG i) const { return m_anNewGain[i]; }
    ULONG Delay(ULONG ear) const { return m_anDelay[ear]; }
    IDspNode* Connection() const { return m_pConnection; }

protected:
    // Binds the node and connects it: to the source (its Attach), then to the mixing node's
    // bus for the stream rate (first pass flag 0, second 1); a failing mixing-node connection
    // detaches from the source again and is returned.
    HRESULT InitBase(CRateAdaptNode* mixer, IMixSource* source, const WaveFormatRecord& format,
                     bool threeD, ULONG outputs, const float* rising, const float* falling);
    // Compares the new words (and in 3D mode the delays) with those in force; a real change
    // makes them current and asks the render path for a crossfade.
    void TakeNewParameters();

    CRateAdaptNode* m_pMixer = nullptr;  // outlives the node
    IMixSource* m_pSource = nullptr;     // holds the node
    IDspNode* m_pConnection = nullptr;
    WaveFormatRecord m_Format = {};
    ULONG m_nSourceChannels = 0;

    LONG m_b3d = 0;
    LONG m_bExtra = 0;
    LONG m_bActive = 0;
    LONG m_bPaused = 0;
    ULONG m_nRate = 0;
    ULONG m_nRateCapped = 0;
    ULONG m_nOutputs = 0;
    ULONG m_nBlockFrames = 0;
    ULONG m_nFadeFrames = 0;

    volatile LONG m_nState = kSettled;
    ULONG m_anGain[kGainWords] = {};
    ULONG m_anNewGain[kGainWords] = {};
    ULONG m_anVolume[2] = {};
    ULONG m_anDelay[2] = {};
    ULONG m_anNewDelay[2] = {};

    const float* m_pfRise = nullptr;
    const float* m_pfFall = nullptr;
};
