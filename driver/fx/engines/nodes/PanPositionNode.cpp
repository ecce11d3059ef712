/*
 * Holds the gain words and ear delays of one source and ties that source to the mixer's bus for
 * its sample rate. The setters write only the pending set, m_anNewGain and m_anNewDelay, and then
 * offer it to TakeNewParameters. While the node is active, a large enough change is copied to the
 * current set and marked for a crossfade. While it is stopped, changes wait until Play takes them
 * over at once. InitBase has to succeed before the node is played.
 */
#include "driver/fx/engines/nodes/PanPositionNode.h"

#include "driver/fx/engines/nodes/HalfBandStage.h"
#include "driver/fx/engines/nodes/PanLawGains.h"
#include "driver/fx/engines/nodes/RateAdaptNode.h"

namespace {

constexpr ULONG kUnityWord = 0xFFFF;

// A gain word counts as unchanged within 1 of the current one, unless it crosses zero.
bool SameWord(ULONG now, ULONG next) {
    // A step such as 1 to 0 has to count as a change despite its size, or a channel meant to be
    // silent would keep its last faint gain.
    if ((now == 0) != (next == 0)) {
        return false;
    }
    return (now > next ? now - next : next - now) <= 1;
}

ULONG Product16(ULONG a, ULONG b) {
    // Two words of 0xFFFF give 0xFFFE, so each product of unity words loses one step.
    const ULONG64 v = (ULONG64(a) * b) >> 16;
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : ULONG(v);
}

ULONG Fraction90(ULONG level, ULONG num) {
    return ULONG(ULONG64(level) * num / 90);
}

LONG WrapAzimuth(LONG a) {
    a %= 360;
    if (a > 180) {
        a -= 360;
    } else if (a < -180) {
        a += 360;
    }
    return a;
}

}  // namespace

CPanPositionNode::~CPanPositionNode() {
    if (m_pConnection) {
        m_pConnection->Release();
        m_pConnection = nullptr;
    }
}

HRESULT CPanPositionNode::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    // Several bases derive from IUnknown, so the identity pointer is fixed to the CFilterUnknown
    // path and is the same for every query.
    if (IsEqualGUID(riid, IID_IUnknown)) {
        *ppv = static_cast<IUnknown*>(static_cast<CFilterUnknown*>(this));
    } else if (IsEqualGUID(riid, IID_IVoiceControl)) {
        *ppv = static_cast<IVoiceControl*>(this);
    } else if (IsEqualGUID(riid, IID_IDspNode)) {
        *ppv = static_cast<IDspNode*>(this);
    } else if (IsEqualGUID(riid, IID_IDspPanner)) {
        *ppv = static_cast<IDspPanner*>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

HRESULT CPanPositionNode::InitBase(CRateAdaptNode* mixer, IMixSource* source,
                                   const WaveFormatRecord& format, bool threeD, ULONG outputs,
                                   const float* rising, const float* falling) {
    m_pMixer = mixer;
    m_pSource = source;
    m_Format = format;
    m_nSourceChannels = format.Format.nChannels;
    m_b3d = threeD ? 1 : 0;
    m_bExtra = threeD || outputs > 3 ? 1 : 0;
    m_bActive = 0;
    m_bPaused = 0;
    m_nRate = format.Format.nSamplesPerSec;
    m_nRateCapped = m_nRate < 44100 ? m_nRate : 44100;
    m_nOutputs = outputs < 2 ? 2 : outputs;
    // A 3D source needs separate front and rear pairs, hence at least four outputs even when fewer
    // were asked for.
    if (m_bExtra && m_nOutputs < 4) {
        m_nOutputs = 4;
    }
    m_nBlockFrames = MixBlockFrames(m_nRate);
    // Half a block on either branch: 48000 Hz gives 128 of 256 frames, 44100 Hz gives 64 of 128.
    m_nFadeFrames = m_nRate > 44100 ? m_nRate / 375 : m_nBlockFrames / 2;
    m_anVolume[0] = m_anVolume[1] = kUnityWord;
    for (ULONG i = 0; i < kGainWords; ++i) {
        m_anGain[i] = m_anNewGain[i] = kUnityWord;
    }
    m_anDelay[0] = m_anDelay[1] = 0;
    m_anNewDelay[0] = m_anNewDelay[1] = 0;
    // Only the pointers are kept, so the ramp tables must outlive the node.
    m_pfRise = rising;
    m_pfFall = falling;

    // The fields above are filled before the node's interfaces are handed out. If the mixer then
    // refuses the connection, the source is given null in place of this node.
    HRESULT hr = source->Attach(static_cast<IVoiceControl*>(this));
    if (FAILED(hr)) {
        return hr;
    }
    hr = mixer->ConnectForRate(static_cast<IDspGraph*>(this), m_nRate, 0, 1);
    if (FAILED(hr)) {
        source->Attach(nullptr);
        return hr;
    }
    return S_OK;
}

ULONG CPanPositionNode::ExtraDelay() const {
    // About 0.73 ms at 44100, 22050 and 11025 Hz alike; rates above 44100 count as 44100 and also
    // get 32.
    return m_nRateCapped >= 44100 ? 32 : m_nRateCapped >= 22050 ? 16 : 8;
}

HRESULT CPanPositionNode::Play() {
    // A repeated Play on an active node changes nothing, so it neither cuts a running crossfade
    // short nor resets the connection.
    if (!m_bActive) {
        for (ULONG i = 0; i < kGainWords; ++i) {
            m_anGain[i] = m_anNewGain[i];
        }
        if (m_b3d) {
            m_anDelay[0] = m_anNewDelay[0];
            m_anDelay[1] = m_anNewDelay[1];
        }
        m_nState = kApplyAtOnce;
        m_bActive = 1;
        if (m_pConnection) {
            m_pConnection->Reset();
        }
    }
    return S_OK;
}

HRESULT CPanPositionNode::Stop() {
    if (m_pConnection) {
        m_pConnection->Stop();
    }
    m_bActive = 0;
    return S_OK;
}

HRESULT CPanPositionNode::SetVolume(ULONG word0, ULONG word1) {
    m_anVolume[0] = word0;
    m_anVolume[1] = word1;
    // These are the same words SetAzimuth computes, so the later of the two calls decides them.
    m_anNewGain[0] = word0;
    m_anNewGain[1] = word1;
    TakeNewParameters();
    return S_OK;
}

HRESULT CPanPositionNode::GetPlayPosition(ULONG* position) {
    if (!position) {
        return E_POINTER;
    }
    *position = QueuedFrames();
    return S_OK;
}

ULONG CPanPositionNode::QueuedFrames() {
    return m_pMixer ? m_pMixer->ForwardStatus() : 0;
}

HRESULT CPanPositionNode::ControlUnused9() {
    // Only the flag moves; the active state and the gains stay, so clearing it needs no new Play.
    m_bPaused = 1;
    return S_OK;
}

HRESULT CPanPositionNode::ControlUnused10() {
    m_bPaused = 0;
    return S_OK;
}

HRESULT CPanPositionNode::SetChannelVolume(LONG channel, ULONG volume) {
    if (channel == -1) {
        for (ULONG i = 0; i < kGainWords; ++i) {
            m_anNewGain[i] = volume;
        }
    } else if (channel >= 0 && ULONG(channel) < kGainWords) {
        m_anNewGain[channel] = volume;
    } else {
        return E_INVALIDARG;
    }
    TakeNewParameters();
    return S_OK;
}

HRESULT CPanPositionNode::Connect(IDspNode* connection) {
    // The new reference is taken before the old one is dropped, so connecting the same node again
    // cannot destroy it. Null just disconnects.
    if (connection) {
        connection->AddRef();
    }
    if (m_pConnection) {
        m_pConnection->Release();
    }
    m_pConnection = connection;
    return S_OK;
}

HRESULT CPanPositionNode::SetAzimuth(LONG azimuth, LONG elevation, ULONG leftDelay,
                                     ULONG rightDelay, ULONG leftLevel, ULONG rightLevel,
                                     ULONG frontLevel, ULONG rearLevel) {
    const LONG a = WrapAzimuth(azimuth);
    if (m_b3d) {
        // The share of the nearer ear, in 90ths: 1/2 ahead and behind, all of it from 45 to
        // 135 degrees to a side.
        ULONG num;
        if (a < 0) {
            // At -30 degrees num is 75, so the left level keeps 75/90 and the right 15/90. The
            // branches meet without a jump: -45 and -135 both give 90, and -180 gives 45, as 180
            // does on the other side.
            num = a > -45 ? ULONG(45 - a) : a > -135 ? 90 : ULONG(a + 225);
            leftLevel = Fraction90(leftLevel, num);
            rightLevel = Fraction90(rightLevel, 90 - num);
        } else {
            num = a <= 44 ? ULONG(a + 45) : a < 135 ? 90 : ULONG(225 - a);
            rightLevel = Fraction90(rightLevel, num);
            leftLevel = Fraction90(leftLevel, 90 - num);
        }
    }
    ULONG w[kGainWords];
    for (ULONG i = 0; i < kGainWords; ++i) {
        // Starting from the pending words keeps those not computed below, such as the centre in a
        // four-output layout or word 5.
        w[i] = m_anNewGain[i];
    }
    w[0] = Product16(frontLevel, leftLevel);
    w[1] = Product16(frontLevel, rightLevel);
    w[2] = Product16(rearLevel, leftLevel);
    w[3] = Product16(rearLevel, rightLevel);
    if (m_b3d) {
        if (m_nOutputs == 6) {
            // The wrapped azimuth picks the ahead or behind case; elevation goes in as given
            // because the pan law folds it itself. The front words must already be in w, since
            // they are read and lowered in place.
            PanLawGains(a, elevation, &w[0], &w[1], &w[4]);
        } else if (m_nOutputs == 8) {
            PanLawGains6(a, elevation, &w[0], &w[1], &w[4], &w[2], &w[3], &w[6], &w[7]);
        }
    }
    for (ULONG i = 0; i < kGainWords; ++i) {
        m_anNewGain[i] = w[i];
    }
    m_anNewDelay[0] = leftDelay < kMaxDelay ? leftDelay : kMaxDelay;
    m_anNewDelay[1] = rightDelay < kMaxDelay ? rightDelay : kMaxDelay;
    TakeNewParameters();
    return S_OK;
}

void CPanPositionNode::TakeNewParameters() {
    if (!m_bActive) {
        return;
    }
    bool changed = false;
    for (ULONG i = 0; i < kGainWords; ++i) {
        // Word 5 travels with the others but does not start a crossfade of its own.
        if (i != 5 && !SameWord(m_anGain[i], m_anNewGain[i])) {
            changed = true;
        }
    }
    if (m_b3d && (m_anDelay[0] != m_anNewDelay[0] || m_anDelay[1] != m_anNewDelay[1])) {
        changed = true;
    }
    // Steps too small to count stay pending, and the current words do not follow them. A slow
    // drift therefore adds up: from 1000, a move to 1001 is held back and 1002 is taken.
    if (!changed) {
        return;
    }
    for (ULONG i = 0; i < kGainWords; ++i) {
        m_anGain[i] = m_anNewGain[i];
    }
    if (m_b3d) {
        m_anDelay[0] = m_anNewDelay[0];
        m_anDelay[1] = m_anNewDelay[1];
    }
    // A start not yet applied keeps its state, so the latest values take effect at once instead of
    // fading from gains that were never heard.
    if (m_nState != kApplyAtOnce) {
        m_nState = kCrossfade;
    }
}
