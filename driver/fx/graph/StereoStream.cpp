/*
 * Pulls interleaved stereo PCM from a data source, one block at a time, into a private buffer and
 * hands it to the render chain. Init fixes the role, block size and buffer and then takes a
 * manager slot, so it has to succeed before frames are pulled. In the mixed role the Read calls
 * pass a small spreading function to PullMixed; in the direct role ReadStereo goes to
 * Deinterleave, which applies the gains. The `valid` flags are shared with the other inputs of the
 * chain: zero means the channels hold nothing and are overwritten, non-zero means add. Lifetime
 * runs through the inner unknown, whose final release deletes the whole object.
 */
#include "driver/fx/graph/StereoStream.h"

#include <cstring>

#include "driver/fx/support/DbToLinearQ10.h"
#include "driver/fx/interfaces/EffectParamBlock.h"
#include "driver/fx/interfaces/IStreamManager.h"

namespace {

// About -3 dB. Read8 sends each channel to both a surround and a back output, and two copies at
// this weight carry about the power of one at full level: 2 x 0.7079 x 0.7079 = 1.002.
constexpr float kSideWeight = 0.7079f;

// Adds (or, for a pair without data yet, writes) one channel.
void Put(float* out, const SHORT* in, ULONG frames, bool add) {
    // A null output means the caller does not want that channel; the others are still served.
    if (!out) {
        return;
    }
    for (ULONG i = 0; i < frames; ++i) {
        // The step of two picks one channel: `in` points at the first left sample, or one further
        // for right. Values keep their 16-bit scale and are not normalised to 1.0.
        const float v = float(in[2 * i]);
        out[i] = add ? out[i] + v : v;
    }
}

// The clamp has to come before the cast, because converting a double outside the target type's
// range is undefined. With 16-bit limits 40000.0 gives 32767, and -0.9 gives 0.
template <class T>
T Saturate(double v, double lo, double hi) {
    if (v < lo) {
        v = lo;
    } else if (v > hi) {
        v = hi;
    }
    return T(v);  // truncation toward zero
}

}  // namespace

CStereoStream::CStereoStream() : m_Unknown(this) {}

CStereoStream::~CStereoStream() {
    // Out of the slot and the chain first: nothing may pull from the buffer once it is freed.
    if (m_bRegistered && m_pManager) {
        // Mirrors the choice of slot in Init. A stream whose Init failed before it got a slot, or
        // one orphaned by its manager, skips this and only frees its buffer.
        if (m_nRole == kStereoRoleMixed) {
            m_pManager->DetachStereoInputA(this);
        } else {
            m_pManager->DetachStereoInputB(this);
        }
    }
    AlignedFree(m_pBuffer);
    m_pBuffer = nullptr;
}

HRESULT CStereoStream::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    // The object contains two IUnknown bases, one per interface. COM identity needs the same
    // pointer for every IUnknown request, so the control interface is the fixed answer.
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IVoiceControl)) {
        *ppv = static_cast<IVoiceControl*>(this);
    } else if (IsEqualGUID(riid, IID_IDspGraph)) {
        *ppv = static_cast<IDspGraph*>(this);
    } else {
        return E_NOINTERFACE;
    }
    m_Unknown.AddRef();
    return S_OK;
}

// The three public IUnknown methods go to the controlling unknown, so that an aggregate shows one
// identity and one count. NonDelegatingQueryInterface is the end of that path for the object
// itself.
HRESULT CStereoStream::QueryInterface(REFIID riid, void** ppv) {
    return m_Unknown.GetOuterUnknown()->QueryInterface(riid, ppv);
}

ULONG CStereoStream::AddRef() {
    return m_Unknown.GetOuterUnknown()->AddRef();
}

ULONG CStereoStream::Release() {
    return m_Unknown.GetOuterUnknown()->Release();
}

// `*out` stays untouched on E_INVALIDARG and is null when the allocation or the slot fails. If
// only the final attach fails, it already holds a counted reference, which the caller still has to
// release.
HRESULT CStereoStream::Init(IUnknown** out, IStreamDataSource* source, IStreamManager* manager,
                            ULONG role, const WAVEFORMATEX* format) {
    if (!out || !source || !manager || !format) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    m_pSource = source;
    m_pManager = manager;
    m_pParams = manager->ParamBlock();
    // Any value other than the mixed role is taken as direct.
    m_nRole = role == kStereoRoleMixed ? kStereoRoleMixed : kStereoRoleDirect;
    m_nBits = format->wBitsPerSample;

    const ULONG rate = format->nSamplesPerSec;
    // The block lasts about 2.67 ms at 48000, 96000 and 192000 Hz alike. Any rate above 48000
    // other than 96000 gets 512 frames, 88200 included.
    m_nBlockFrames = rate <= 48000 ? 128 : rate == 96000 ? 256 : 512;
    // The mixed role is treated as 16-bit whatever the format says, since its pulls read SHORT
    // pairs. At 128 frames the buffer is 128 x 4 + 8 = 520 bytes, or 1032 for wider samples;
    // packed 24-bit frames use only 6 of their 8 bytes.
    const bool narrow = m_nRole == kStereoRoleMixed || m_nBits == 16;
    m_nBufferBytes = SIZE_T(m_nBlockFrames) * (narrow ? 4 : 8) + 8;
    m_pBuffer = static_cast<BYTE*>(AlignedAlloc(m_nBufferBytes));
    if (!m_pBuffer) {
        return E_OUTOFMEMORY;
    }
    std::memset(m_pBuffer, 0, m_nBufferBytes);

    // The source, buffer and block size are all set by now, so a pull that arrives through the
    // slot finds them ready.
    const HRESULT slot = m_nRole == kStereoRoleMixed ? manager->SetStereoInputA(this)
                                                     : manager->SetStereoInputB(this);
    if (FAILED(slot)) {
        return slot;
    }
    // Set only once the slot is held, so the destructor never detaches a stream that was refused.
    m_bRegistered = true;

    IVoiceControl* control = static_cast<IVoiceControl*>(this);
    control->AddRef();
    *out = control;
    return m_pSource->AttachControl(control);
}

// --- Pulls -------------------------------------------------------------------------------------

void CStereoStream::Fetch(ULONG frames) {
    // There is no bounds check here: the buffer holds m_nBlockFrames frames, and both pulling
    // loops cap their count before they call.
    m_pSource->ReadFrames(m_pBuffer, frames);
}

// `spread` receives the block's samples, the offset of the block in the outputs and its frame
// count. With 128-frame blocks a request for 300 frames makes three calls, at offsets 0, 128 and
// 256 with 128, 128 and 44 frames.
template <class Spread>
HRESULT CStereoStream::PullMixed(ULONG frames, Spread spread) {
    // STATUS_NOT_IMPLEMENTED is negative, so it also counts as a failure to SUCCEEDED, and the
    // multichannel reads then leave their flags alone.
    if (m_nRole != kStereoRoleMixed || !m_pBuffer) {
        return STATUS_NOT_IMPLEMENTED;
    }
    // The buffer holds one block: longer requests go in pieces.
    ULONG done = 0;
    while (done < frames) {
        const ULONG n = frames - done < m_nBlockFrames ? frames - done : m_nBlockFrames;
        Fetch(n);
        spread(reinterpret_cast<const SHORT*>(m_pBuffer), done, n);
        done += n;
    }
    return S_OK;
}

HRESULT CStereoStream::ReadStereo(float* left, float* right, LONG* valid, ULONG frames,
                                  ULONG pass) {
    // Reports success but leaves `*valid` as it was, so the caller does not take the untouched
    // channels for data.
    if (!m_pBuffer) {
        return S_OK;
    }
    // The float pointers are really integer arrays in this role. The samples are overwritten,
    // never added, whatever `*valid` held.
    if (m_nRole == kStereoRoleDirect) {
        Deinterleave(left, right, frames);
        if (valid) {
            *valid = 1;
        }
        return S_OK;
    }
    // Read once before the pull and set only after it, so each block of a long request is treated
    // the same way. Without a flag the samples are overwritten.
    const bool add = valid && *valid != 0;
    const HRESULT hr = PullMixed(frames, [&](const SHORT* s, ULONG at, ULONG n) {
        Put(left ? left + at : nullptr, s, n, add);
        Put(right ? right + at : nullptr, s + 1, n, add);
    });
    if (valid) {
        *valid = 1;
    }
    return hr;
}

// The second pair receives the same samples at full level, but its own flag decides between adding
// and writing.
HRESULT CStereoStream::Read4(float* left, float* right, LONG* valid, float* left2, float* right2,
                             LONG* valid2, ULONG frames, ULONG pass) {
    const bool add = valid && *valid != 0;
    const bool add2 = valid2 && *valid2 != 0;
    const HRESULT hr = PullMixed(frames, [&](const SHORT* s, ULONG at, ULONG n) {
        Put(left ? left + at : nullptr, s, n, add);
        Put(right ? right + at : nullptr, s + 1, n, add);
        Put(left2 ? left2 + at : nullptr, s, n, add2);
        Put(right2 ? right2 + at : nullptr, s + 1, n, add2);
    });
    if (SUCCEEDED(hr)) {
        for (LONG* v : {valid, valid2}) {
            if (v) {
                *v = 1;
            }
        }
    }
    return hr;
}

// Front and surround get full-level copies of the pair and the centre gets their average; each
// pair follows its own flag.
HRESULT CStereoStream::Read6(float* left, float* right, LONG* frontValid, float* centre, float* lfe,
                             LONG* centreValid, float* surroundLeft, float* surroundRight,
                             LONG* surroundValid, ULONG frames, ULONG pass) {
    const bool addFront = frontValid && *frontValid != 0;
    const bool addCentre = centreValid && *centreValid != 0;
    const bool addSurround = surroundValid && *surroundValid != 0;
    const HRESULT hr = PullMixed(frames, [&](const SHORT* s, ULONG at, ULONG n) {
        Put(left ? left + at : nullptr, s, n, addFront);
        Put(right ? right + at : nullptr, s + 1, n, addFront);
        Put(surroundLeft ? surroundLeft + at : nullptr, s, n, addSurround);
        Put(surroundRight ? surroundRight + at : nullptr, s + 1, n, addSurround);
        for (ULONG i = 0; i < n; ++i) {
            // Integer halving rounds toward minus infinity: 3 and -4 give -1.
            const float c = float((LONG(s[2 * i]) + LONG(s[2 * i + 1])) >> 1);
            if (centre) {
                centre[at + i] = addCentre ? centre[at + i] + c : c;
            }
            // The LFE channel is not the stream's: a pair without data gets silence there.
            if (lfe && !addCentre) {
                // centreValid covers centre and LFE together. Without this write, the next input
                // would see the flag at 1 and add to whatever the LFE array held before.
                lfe[at + i] = 0.0f;
            }
        }
    });
    if (SUCCEEDED(hr)) {
        for (LONG* v : {frontValid, centreValid, surroundValid}) {
            if (v) {
                *v = 1;
            }
        }
    }
    return hr;
}

// Unlike Read6, the surround channels are attenuated here and the back channels get the same
// signal. For left 10000 and right 2000, front left gets 10000, surround left and back left 7079
// each, and the centre 6000.
HRESULT CStereoStream::Read8(float* left, float* right, LONG* frontValid, float* centre, float* lfe,
                             LONG* centreValid, float* surroundLeft, float* surroundRight,
                             LONG* surroundValid, float* backLeft, float* backRight,
                             LONG* backValid, ULONG frames, ULONG pass) {
    const bool addFront = frontValid && *frontValid != 0;
    const bool addCentre = centreValid && *centreValid != 0;
    const bool addSurround = surroundValid && *surroundValid != 0;
    const bool addBack = backValid && *backValid != 0;
    const HRESULT hr = PullMixed(frames, [&](const SHORT* s, ULONG at, ULONG n) {
        Put(left ? left + at : nullptr, s, n, addFront);
        Put(right ? right + at : nullptr, s + 1, n, addFront);
        for (ULONG i = 0; i < n; ++i) {
            const float l = float(s[2 * i]);
            const float r = float(s[2 * i + 1]);
            const float sl = kSideWeight * l;
            const float sr = kSideWeight * r;
            const float c = float((LONG(s[2 * i]) + LONG(s[2 * i + 1])) >> 1);
            const ULONG k = at + i;
            if (surroundLeft) {
                surroundLeft[k] = addSurround ? surroundLeft[k] + sl : sl;
            }
            if (surroundRight) {
                surroundRight[k] = addSurround ? surroundRight[k] + sr : sr;
            }
            if (backLeft) {
                backLeft[k] = addBack ? backLeft[k] + sl : sl;
            }
            if (backRight) {
                backRight[k] = addBack ? backRight[k] + sr : sr;
            }
            if (centre) {
                centre[k] = addCentre ? centre[k] + c : c;
            }
            if (lfe && !addCentre) {
                lfe[k] = 0.0f;
            }
        }
    });
    if (SUCCEEDED(hr)) {
        for (LONG* v : {frontValid, centreValid, surroundValid, backValid}) {
            if (v) {
                *v = 1;
            }
        }
    }
    return hr;
}

void CStereoStream::Deinterleave(PVOID left, PVOID right, ULONG frames) {
    // The gains are worked out anew on each call, so a volume or master level change is heard from
    // the next pull. A channel gain of 1.0 with a Q10 level of 512 gives 0.5.
    double gl = m_afGain[0];
    double gr = m_afGain[1];
    if (m_pParams) {
        // The two master levels, as Q10 gains of the channel level record's first two words.
        gl = gl * DbToLinearQ10(m_pParams->m_aChannelLevelDb[0]) / 1024.0;
        gr = gr * DbToLinearQ10(m_pParams->m_aChannelLevelDb[1]) / 1024.0;
    }
    // The exact comparison works because 1.0 x 1024 / 1024 is exact in double. At unity the
    // samples are copied unchanged, without arithmetic.
    const bool unity = gl == 1.0 && gr == 1.0;
    ULONG done = 0;
    while (done < frames) {
        const ULONG n = frames - done < m_nBlockFrames ? frames - done : m_nBlockFrames;
        Fetch(n);
        if (m_nBits == 16) {
            const SHORT* s = reinterpret_cast<const SHORT*>(m_pBuffer);
            SHORT* l = static_cast<SHORT*>(left) + done;
            SHORT* r = static_cast<SHORT*>(right) + done;
            for (ULONG i = 0; i < n; ++i) {
                l[i] = unity ? s[2 * i] : Saturate<SHORT>(s[2 * i] * gl, -32768.0, 32767.0);
                r[i] = unity ? s[2 * i + 1] : Saturate<SHORT>(s[2 * i + 1] * gr, -32768.0, 32767.0);
            }
        } else if (m_nBits == 24) {
            const BYTE* s = m_pBuffer;
            LONG* l = static_cast<LONG*>(left) + done;
            LONG* r = static_cast<LONG*>(right) + done;
            for (ULONG i = 0; i < n; ++i) {
                LONG v[2];
                for (int c = 0; c < 2; ++c) {
                    // A packed frame is six bytes, three per channel, lowest byte first.
                    const BYTE* p = s + 6 * i + 3 * c;
                    // Placing the top byte in bits 24 to 31 puts the sample's sign into the sign
                    // bit of the LONG.
                    const LONG x = LONG(ULONG(p[0]) << 8 | ULONG(p[1]) << 16 | ULONG(p[2]) << 24);
                    // The 24-bit value in the upper three bytes, as the device takes it.
                    const double g = c == 0 ? gl : gr;
                    // The shift down restores the signed 24-bit value, so the clamp works at
                    // 24-bit limits; the shift back up is done unsigned because the value may be
                    // negative. For x = 0x40000000 and gain 0.5: 4194304 becomes 2097152, stored
                    // as 0x20000000.
                    v[c] = unity ? x
                                 : LONG(ULONG(Saturate<LONG>((x >> 8) * g, -8388608.0, 8388607.0))
                                        << 8);
                }
                l[i] = v[0];
                r[i] = v[1];
            }
        } else {
            // Any depth other than 16 or 24 bits is read as 32-bit samples, eight bytes per frame.
            const LONG* s = reinterpret_cast<const LONG*>(m_pBuffer);
            LONG* l = static_cast<LONG*>(left) + done;
            LONG* r = static_cast<LONG*>(right) + done;
            for (ULONG i = 0; i < n; ++i) {
                l[i] =
                    unity ? s[2 * i] : Saturate<LONG>(s[2 * i] * gl, -2147483648.0, 2147483647.0);
                r[i] = unity ? s[2 * i + 1]
                             : Saturate<LONG>(s[2 * i + 1] * gr, -2147483648.0, 2147483647.0);
            }
        }
        done += n;
    }
}

// --- Graph input and control ---------------------------------------------------------------------

HRESULT CStereoStream::Connect(IDspNode* node) {
    // A second node is ignored although the call returns S_OK; to change nodes, pass null first.
    if (!node) {
        m_pNode = nullptr;
    } else if (!m_pNode) {
        m_pNode = node;
    }
    return S_OK;
}

HRESULT CStereoStream::SetChannelVolume(LONG channel, ULONG volume) {
    // The channel is checked before it is used as an index, so a rejected call changes neither
    // gain.
    if (channel < 0 || channel > 1 || volume > 65535) {
        return E_INVALIDARG;
    }
    // Only Deinterleave applies these gains, so they act in the direct role. 65535 gives exactly
    // 1.0, which keeps the unity copy possible.
    m_afGain[channel] = double(volume) / 65535.0;
    return S_OK;
}
