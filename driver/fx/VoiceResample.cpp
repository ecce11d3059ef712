// CVoice: the resamplers. Every member follows one scheme: the source buffer is topped up to
// ((step x n + fraction) >> 16) + 4 frames, each output frame interpolates linearly between
// two source frames at a 16.16 position, and the consumed frames leave the front of the buffer.
// 8- and 16-bit sources stay raw in the buffer and interpolate in integers; 24- and 32-bit
// sources are converted to float as they arrive and interpolate in float. Everything comes out
// at full scale 32768.0.
#include <cstring>

#include "driver/fx/Voice.h"
#include "driver/fx/engines/3dSource.h"
#include "driver/fx/engines/Eax2Buffer.h"

namespace {

// A power of two, so this factor is exact in float.
constexpr float kInv65536 = 1.0f / 65536.0f;

// Voice output of each source channel in the direct layout (the seventh channel of a
// seven-channel source goes to both 6 and 7).
constexpr LONG kMap6[6] = {0, 1, 4, 5, 2, 3};
constexpr LONG kMap7[7] = {0, 1, 4, 5, 2, 3, 6};
constexpr LONG kMap8[8] = {0, 1, 4, 5, 6, 7, 2, 3};

// Stores one sample through pointers already advanced to the current frame, hence the index 0. A
// negative index, one past the output count or a null output drops the sample, so the mapping code
// need not check which outputs exist.
inline void Write(float* const* out, ULONG outputs, LONG index, float v) {
    if (index >= 0 && ULONG(index) < outputs && out[index]) {
        out[index][0] = v;
    }
}

}  // namespace

CVoice::~CVoice() {
    AlignedFree(m_pMonoMix);
    m_pMonoMix = nullptr;
}

// Safe to repeat: an existing buffer is kept. Render3d skips sources of more than two channels
// until this has succeeded, and its limit of 128 frames is the size allocated here, so the two
// numbers must change together.
bool CVoice::AllocMixBuffer() {
    if (!m_pMonoMix) {
        m_pMonoMix = static_cast<float*>(AlignedAlloc(128 * sizeof(float)));
        if (!m_pMonoMix) {
            return false;
        }
        std::memset(m_pMonoMix, 0, 128 * sizeof(float));
    }
    return true;
}

// Returns the frames the buffer must hold for n outputs, or 0 when they exceed its capacity, in
// which case nothing is read. The four extra frames cover the right-hand neighbour of the last
// position. With step 0x18000, fraction 0x8000 and n = 4, the sum is 6.5, so 6 + 4 = 10 frames are
// needed; the last output sits at position 5.0.
ULONG CVoice::Fill(ULONG n) {
    const ULONG channels = m_InputFormat.Format.nChannels;
    const ULONGLONG need64 = ((ULONGLONG(m_nStep) * n + m_nFraction) >> 16) + 4;
    if (need64 > m_nSourceCapacity) {
        return 0;
    }
    const ULONG need = ULONG(need64);
    if (m_nSourceFrames < need) {
        const ULONG missing = need - m_nSourceFrames;
        // New frames go behind those left over from the previous block. The offset uses the stored
        // sample size, which has to be 4 for 24- and 32-bit sources because they are kept as
        // floats.
        BYTE* at = m_pSourceBuffer + SIZE_T(m_nSourceFrames) * channels * m_nSampleBytes;
        m_pSource->ReadFrames(at, missing);
        const ULONG count = missing * channels;
        float* f = reinterpret_cast<float*>(at);
        switch (m_InputFormat.Format.wBitsPerSample) {
            case 24:
                // Packed samples widen in place, from the end backwards.
                for (ULONG i = count; i-- > 0;) {
                    // Float i covers bytes 4i to 4i + 3, while the samples below i end before byte
                    // 3i, so going backwards overwrites only what is already converted. Going
                    // forwards, float 0 would destroy the first byte of sample 1.
                    const BYTE* p = at + 3 * SIZE_T(i);
                    // The three bytes fill the top of the word so that the shift back extends the
                    // sign: 00 00 80 becomes -8388608, and the division by 256 gives -32768.
                    const LONG v =
                        LONG(ULONG(p[0]) << 8 | ULONG(p[1]) << 16 | ULONG(p[2]) << 24) >> 8;
                    f[i] = float(v) / 256.0f;
                }
                break;
            case 32: {
                const LONG* s = reinterpret_cast<const LONG*>(at);
                for (ULONG i = 0; i < count; ++i) {
                    // Integer and float have the same size, so each sample is read before its own
                    // slot is overwritten and the direction does not matter.
                    f[i] = float(s[i]) / 65536.0f;
                }
                break;
            }
            default:
                break;
        }
        m_nSourceFrames = need;
    }
    return need;
}

// Drops frames from the front once a block is rendered. After a block filled by Fill at least four
// frames remain, and the next block starts from them instead of asking the source again.
void CVoice::Consume(ULONG frames) {
    if (frames >= m_nSourceFrames) {
        m_nSourceFrames = 0;
        return;
    }
    const SIZE_T frameBytes = SIZE_T(m_InputFormat.Format.nChannels) * m_nSampleBytes;
    // The ranges can overlap, which memmove allows and memcpy does not.
    std::memmove(m_pSourceBuffer, m_pSourceBuffer + frames * frameBytes,
                 (m_nSourceFrames - frames) * frameBytes);
    m_nSourceFrames -= frames;
}

float CVoice::Sample(ULONG frame, ULONG channel) const {
    const ULONG channels = m_InputFormat.Format.nChannels;
    const SIZE_T i = SIZE_T(frame) * channels + channel;
    switch (m_InputFormat.Format.wBitsPerSample) {
        case 8:
            // 8-bit samples are unsigned around 128: byte 0 gives -32768, 128 gives 0 and 255
            // gives 32512.
            return float((LONG(m_pSourceBuffer[i]) - 128) * 256);
        case 16:
            return float(reinterpret_cast<const SHORT*>(m_pSourceBuffer)[i]);
        default:
            return reinterpret_cast<const float*>(m_pSourceBuffer)[i];
    }
}

// Cuts the request into blocks and runs the 3D stage on each one right after it is resampled. A
// failure ends the loop at once; blocks finished before it stay in the outputs and their source
// frames are already consumed.
HRESULT CVoice::Pull(float* const* outputs, ULONG frames) {
    if (!outputs) {
        return E_INVALIDARG;
    }
    // The source buffer holds one block at most: longer requests go in pieces.
    ULONG done = 0;
    while (done < frames) {
        // A block size of 0 means the whole request is one piece.
        const ULONG block = m_nBlockSize ? m_nBlockSize : frames;
        const ULONG n = frames - done < block ? frames - done : block;
        float* at[kMaxChannels];
        const ULONG outs = m_OutputFormat.Format.nChannels;
        for (ULONG c = 0; c < kMaxChannels; ++c) {
            // Outputs beyond the format's channel count become null here, so later code only has
            // to test the pointer.
            at[c] = c < outs && outputs[c] ? outputs[c] + done : nullptr;
        }
        const HRESULT hr = PullBlock(at, n);
        if (FAILED(hr)) {
            return hr;
        }
        if (m_p3dSource && m_b3dActive) {
            Render3d(at, m_InputFormat.Format.nChannels, n);
        }
        done += n;
    }
    return S_OK;
}

HRESULT CVoice::PullBlock(float* const* out, ULONG n) {
    const ULONG outs = m_OutputFormat.Format.nChannels;
    const ULONG channels = m_InputFormat.Format.nChannels;
    // Outputs the voice does not feed stay silent, never stale.
    for (ULONG c = 0; c < outs && c < kMaxChannels; ++c) {
        if (out[c]) {
            std::memset(out[c], 0, n * sizeof(float));
        }
    }
    // A voice without a source succeeds with silence, and so does a block too large for the source
    // buffer; the fraction then stays as it was.
    if (!m_pSourceBuffer || !m_pSource || channels == 0 || channels > kMaxChannels) {
        return S_OK;
    }
    // Must run before Fill, so that the frame count and the loop below use the same step.
    UpdateStep();
    if (Fill(n) == 0) {
        return S_OK;
    }

    // At exactly one source frame per output and no fraction, output i is source frame i and no
    // interpolation is needed.
    const bool copy = m_nFraction == 0 && m_nStep == 0x10000;
    const bool integer = m_InputFormat.Format.wBitsPerSample <= 16;
    // The mapped 16-bit member shifts instead of dividing; its -1 entries take half by a
    // further shift.
    const bool mapped = !m_bDirectLayout;
    ULONGLONG p = m_nFraction;
    for (ULONG i = 0; i < n; ++i) {
        const ULONG k = copy ? i : ULONG(p >> 16);
        const LONG t = copy ? 0 : LONG(p & 0xFFFF);
        float v[kMaxChannels];
        float half[kMaxChannels];
        for (ULONG c = 0; c < channels; ++c) {
            const float x0 = Sample(k, c);
            if (t == 0) {
                v[c] = x0;
                // The shift rounds down where the float product would keep the half: -3 becomes
                // -2, not -1.5.
                half[c] = integer && mapped ? float(LONG(x0) >> 1) : x0 * 0.5f;
                continue;
            }
            const float x1 = Sample(k + 1, c);
            if (integer) {
                const LONGLONG sum = LONGLONG(t) * LONG(x1) + LONGLONG(65536 - t) * LONG(x0);
                // Shift and division differ for negative sums. With x0 = -1, x1 = -2 and t = 32768
                // the sum is -98304: the shift gives -2, the division -1.
                v[c] = mapped ? float(sum >> 16) : float(sum / 65536);
                half[c] = float(sum >> 17);
            } else {
                v[c] = (float(t) * x1 + float(65536 - t) * x0) * kInv65536;
                half[c] = v[c] * 0.5f;
            }
        }
        float* const o[kMaxChannels] = {out[0] ? out[0] + i : nullptr,
                                        outs > 1 && out[1] ? out[1] + i : nullptr,
                                        outs > 2 && out[2] ? out[2] + i : nullptr,
                                        outs > 3 && out[3] ? out[3] + i : nullptr,
                                        outs > 4 && out[4] ? out[4] + i : nullptr,
                                        outs > 5 && out[5] ? out[5] + i : nullptr,
                                        outs > 6 && out[6] ? out[6] + i : nullptr,
                                        outs > 7 && out[7] ? out[7] + i : nullptr};
        if (mapped) {
            // A negative map entry spreads the channel over outputs 2 and 3 at half level, so 1000
            // becomes 500 in each. Channels past kMapEntries are not written.
            for (ULONG c = 0; c < channels && c < kMapEntries; ++c) {
                const LONG m = m_aChannelMap[c];
                if (m >= 0) {
                    Write(o, outs, m, v[c]);
                } else {
                    Write(o, outs, 2, half[c]);
                    Write(o, outs, 3, half[c]);
                }
            }
        } else if (channels <= 4) {
            for (ULONG c = 0; c < channels; ++c) {
                Write(o, outs, LONG(c), v[c]);
            }
        } else if (channels == 6) {
            // Sources 4 and 5 go to outputs 2 and 3, and sources 2 and 3 to outputs 4 and 5.
            // Source 3 thus lands on output 5, which MixToMono leaves out.
            for (ULONG c = 0; c < 6; ++c) {
                Write(o, outs, kMap6[c], v[c]);
            }
        } else if (outs == 6) {
            // Seven or eight channels folded into six outputs.
            for (ULONG c = 0; c < 4; ++c) {
                Write(o, outs, kMap6[c], v[c]);
            }
            if (channels == 8) {
                // Outputs 2 and 3 are mirror images: each takes its own side channel, the nearer
                // of v[4] and v[5] at kFoldNear and the other at kFoldFar.
                Write(o, outs, 2, kFoldSide * v[6] + kFoldNear * v[4] + kFoldFar * v[5]);
                Write(o, outs, 3, kFoldSide * v[7] + kFoldNear * v[5] + kFoldFar * v[4]);
            } else {
                // The single channel v[6] stands in for both channels of the near and far pair, so
                // the two gains add up and both outputs get the same share.
                Write(o, outs, 2, kFoldSide * v[4] + (kFoldNear + kFoldFar) * v[6]);
                Write(o, outs, 3, kFoldSide * v[5] + (kFoldNear + kFoldFar) * v[6]);
            }
        } else if (channels == 7) {
            for (ULONG c = 0; c < 7; ++c) {
                Write(o, outs, kMap7[c], v[c]);
            }
            Write(o, outs, 7, v[6]);
        } else {
            for (ULONG c = 0; c < 8; ++c) {
                Write(o, outs, kMap8[c], v[c]);
            }
        }
        p += m_nStep;
    }
    if (copy) {
        Consume(n);
    } else {
        // Only whole frames leave the buffer; the rest of the position carries into the next
        // block, which keeps the output continuous. Three outputs at step 0x18000 from fraction 0
        // sit at 0, 1.5 and 3.0; p ends at 4.5, so four frames go and 0x8000 stays.
        m_nFraction = ULONG(p & 0xFFFF);
        Consume(ULONG(p >> 16));
    }
    return S_OK;
}

// Any of the three outputs may be null. This path shares the source buffer and fraction with Pull,
// so frames taken through one are gone for the other.
HRESULT CVoice::PullStereo(float* mono, float* left, float* right, ULONG frames) {
    ULONG done = 0;
    while (done < frames) {
        const ULONG block = m_nBlockSize ? m_nBlockSize : frames;
        const ULONG n = frames - done < block ? frames - done : block;
        float* m = mono ? mono + done : nullptr;
        const HRESULT hr =
            PullStereoBlock(m, left ? left + done : nullptr, right ? right + done : nullptr, n);
        if (FAILED(hr)) {
            return hr;
        }
        // The 3D stage works on the mono signal alone; left and right keep the plain resampled
        // sound.
        if (m_p3dSource && m_b3dActive && m) {
            float* one[1] = {m};
            Render3d(one, 1, n);
        }
        done += n;
    }
    return S_OK;
}

HRESULT CVoice::PullStereoBlock(float* mono, float* left, float* right, ULONG n) {
    for (float* out : {mono, left, right}) {
        if (out) {
            std::memset(out, 0, n * sizeof(float));
        }
    }
    const ULONG channels = m_InputFormat.Format.nChannels;
    if (!m_pSourceBuffer || !m_pSource || channels == 0 || channels > kMaxChannels) {
        return S_OK;
    }
    UpdateStep();
    if (Fill(n) == 0) {
        return S_OK;
    }
    const bool copy = m_nFraction == 0 && m_nStep == 0x10000;
    const bool integer = m_InputFormat.Format.wBitsPerSample <= 16;
    // A one-channel source feeds both sides, and the average below then returns the sample itself.
    // Channels after the second are ignored.
    const ULONG second = channels > 1 ? 1 : 0;
    ULONGLONG p = m_nFraction;
    for (ULONG i = 0; i < n; ++i) {
        const ULONG k = copy ? i : ULONG(p >> 16);
        const LONG t = copy ? 0 : LONG(p & 0xFFFF);
        float v[2];
        for (ULONG c = 0; c < 2; ++c) {
            const ULONG ch = c == 0 ? 0 : second;
            const float x0 = Sample(k, ch);
            if (t == 0) {
                v[c] = x0;
            } else if (integer) {
                const float x1 = Sample(k + 1, ch);
                v[c] = float((LONGLONG(t) * LONG(x1) + LONGLONG(65536 - t) * LONG(x0)) / 65536);
            } else {
                const float x1 = Sample(k + 1, ch);
                v[c] = (float(t) * x1 + float(65536 - t) * x0) * kInv65536;
            }
        }
        if (left) {
            left[i] = v[0];
        }
        if (right) {
            right[i] = v[1];
        }
        if (mono) {
            mono[i] = (v[0] + v[1]) * 0.5f;
        }
        p += m_nStep;
    }
    if (copy) {
        Consume(n);
    } else {
        m_nFraction = ULONG(p & 0xFFFF);
        Consume(ULONG(p >> 16));
    }
    return S_OK;
}

void CVoice::MixToMono(float* const* o, ULONG n) {
    const ULONG channels = m_InputFormat.Format.nChannels;
    const ULONG outs = m_OutputFormat.Format.nChannels;
    // The factor follows the source's channel count, not the number of outputs summed: four
    // outputs at 1000 from a four-channel source give 2000.
    const float scale = channels == 4 ? 0.5f : 0.25f;
    for (ULONG i = 0; i < n; ++i) {
        float sum = 0.0f;
        // The low-frequency output (5) stays out of the mono signal.
        for (ULONG c = 0; c < outs && c < kMaxChannels; ++c) {
            if (c != 5 && o[c]) {
                sum += o[c][i];
            }
        }
        m_pMonoMix[i] = sum * scale;
    }
}

// Pending settings are applied first so that this block already uses them, even if it then returns
// early. With more than two channels the result stays in m_pMonoMix and the outputs are left
// alone; otherwise the first output is replaced in place and a second one is not touched.
void CVoice::Render3d(float* const* outputs, ULONG channels, ULONG n) {
    if (m_pEaxBuffer) {
        m_pEaxBuffer->ApplyPending();
    }
    if (channels > 2) {
        // Without the mix buffer, or with a block longer than it, the 3D stage is skipped and the
        // outputs stand as they are.
        if (!m_pMonoMix || n > 128) {
            return;
        }
        MixToMono(outputs, n);
        m_p3dSource->Render(m_pMonoMix, m_pMonoMix, n);
        return;
    }
    if (outputs[0]) {
        m_p3dSource->Render(outputs[0], outputs[0], n);
    }
}
