// CVoice: the resamplers. Every member follows one scheme: the source buffer is topped up to
// ((step x n + fraction) >> 16) + 4 frames, each output frame interpolates linearly between
// two source frames at a 16.16 position, and the consumed frames leave the front of the buffer.
// 8- and 16-bit sources stay raw in the buffer and interpolate in integers; 24- and 32-bit
// sources are converted to float as they arrive and interpolate in float. Everything comes out
// at full scale 32768.0.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <ipp.h>

#include "driver/fx/graph/Voice.h"
#include "driver/fx/engines/positional/3dSource.h"
#include "driver/fx/engines/reverb/Eax2Buffer.h"
#include "driver/fx/support/StageMarks.h"

namespace {

constexpr float kInv65536 = 1.0f / 65536.0f;

// Voice output of each source channel in the direct layout (the seventh channel of a
// seven-channel source goes to both 6 and 7).
constexpr LONG kMap6[6] = {0, 1, 4, 5, 2, 3};
constexpr LONG kMap7[7] = {0, 1, 4, 5, 2, 3, 6};
constexpr LONG kMap8[8] = {0, 1, 4, 5, 6, 7, 2, 3};

// Frames of one pass of the pull: each source channel is made planar for the pass, then goes to
// its outputs.
constexpr ULONG kPassFrames = 32;

// The output a voice channel writes, or null.
inline float* Target(float* const* out, ULONG outputs, LONG index, ULONG at) {
    return index >= 0 && ULONG(index) < outputs && out[index] ? out[index] + at : nullptr;
}

inline void Put(float* dst, const float* v, ULONG n) {
    if (dst) {
        memcpy(dst, v, n * sizeof(float));
    }
}

// The source samples of every channel as floats at full scale 32768, frame by frame from
// `first`: 8-bit unsigned, 16-bit, or already float.
template <int Bits>
inline float SourceSample(const BYTE* buffer, SIZE_T i) {
    if (Bits == 8) {
        return float((LONG(buffer[i]) - 128) * 256);
    } else if (Bits == 16) {
        return float(reinterpret_cast<const SHORT*>(buffer)[i]);
    } else {
        return reinterpret_cast<const float*>(buffer)[i];
    }
}

// The frames at consecutive source positions (no interpolation), channel by channel.
template <int Bits>
void CopyPlanar(const BYTE* buffer, ULONG channels, ULONG first, ULONG n, float (*v)[kPassFrames],
                ULONG count) {
    if (Bits == 16 && channels == 2) {
        const SHORT* s = reinterpret_cast<const SHORT*>(buffer) + SIZE_T(first) * 2;
        ULONG i = 0;
#if defined(__SSE2__)
        for (; i + 4 <= n; i += 4) {
            // Four frames: L R L R L R L R, each widened to 32 bits by sign.
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i));
            const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
            const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16);
            const __m128 a = _mm_cvtepi32_ps(lo);  // L0 R0 L1 R1
            const __m128 b = _mm_cvtepi32_ps(hi);  // L2 R2 L3 R3
            _mm_storeu_ps(v[0] + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_ps(v[1] + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        }
#endif
        for (; i < n; ++i) {
            v[0][i] = float(s[2 * i]);
            v[1][i] = float(s[2 * i + 1]);
        }
        return;
    }
    for (ULONG c = 0; c < count; ++c) {
        for (ULONG i = 0; i < n; ++i) {
            v[c][i] = SourceSample<Bits>(buffer, SIZE_T(first + i) * channels + c);
        }
    }
}

// Linear interpolation at the 16.16 positions p, p + step, ...: integers in 64 bits (the
// mapped member shifts, the direct one divides), floats scaled by 1 / 65536.
template <int Bits>
void InterpolatePlanar(const BYTE* buffer, ULONG channels, ULONGLONG p, ULONG step, bool mapped,
                       ULONG n, float (*v)[kPassFrames], ULONG count) {
    for (ULONG i = 0; i < n; ++i, p += step) {
        const SIZE_T k = SIZE_T(p >> 16);
        const LONG t = LONG(p & 0xFFFF);
        for (ULONG c = 0; c < count; ++c) {
            const float x0 = SourceSample<Bits>(buffer, k * channels + c);
            if (t == 0) {
                v[c][i] = x0;
                continue;
            }
            const float x1 = SourceSample<Bits>(buffer, (k + 1) * channels + c);
            if (Bits <= 16) {
                const LONGLONG sum = LONGLONG(t) * LONG(x1) + LONGLONG(65536 - t) * LONG(x0);
                v[c][i] = mapped ? float(sum >> 16) : float(sum / 65536);
            } else {
                v[c][i] = (float(t) * x1 + float(65536 - t) * x0) * kInv65536;
            }
        }
    }
}

// Frames of a 16-bit stereo source as they are into left and right (either may be null) and
// their mean into mono (or none), four at a time where the processor allows.
#if defined(__x86_64__)
// CopyStereo16 eight frames at a time (the same conversions and sums); returns the frames done.
__attribute__((target("avx2"))) ULONG CopyStereo16Wide(const SHORT* s, float* mono, float* left,
                                                       float* right, ULONG n) {
    const __m256 half = _mm256_set1_ps(0.5f);
    ULONG i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * i));
        // Frames 0-3 and 4-7, each L R L R ... widened by sign.
        const __m256 a = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(x)));
        const __m256 b = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(x, 1)));
        // Per half: L0 L1 L4 L5 | L2 L3 L6 L7, then put in frame order.
        const __m256 l = _mm256_castpd_ps(_mm256_permute4x64_pd(
            _mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), 0xD8));
        const __m256 r = _mm256_castpd_ps(_mm256_permute4x64_pd(
            _mm256_castps_pd(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))), 0xD8));
        if (left) {
            _mm256_storeu_ps(left + i, l);
        }
        if (right) {
            _mm256_storeu_ps(right + i, r);
        }
        if (mono) {
            _mm256_storeu_ps(mono + i, _mm256_mul_ps(_mm256_add_ps(l, r), half));
        }
    }
    return i;
}
#else
ULONG CopyStereo16Wide(const SHORT*, float*, float*, float*, ULONG) {
    return 0;
}
#endif

void CopyStereo16(const SHORT* s, float* mono, float* left, float* right, ULONG n, bool wide) {
    ULONG i = wide ? CopyStereo16Wide(s, mono, left, right, n) : 0;
#if defined(__SSE2__)
    const __m128 half = _mm_set1_ps(0.5f);
    for (; i + 4 <= n; i += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i));
        const __m128 a = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16));
        const __m128 b = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16));
        const __m128 l = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 r = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        if (left) {
            _mm_storeu_ps(left + i, l);
        }
        if (right) {
            _mm_storeu_ps(right + i, r);
        }
        if (mono) {
            _mm_storeu_ps(mono + i, _mm_mul_ps(_mm_add_ps(l, r), half));
        }
    }
#endif
    for (; i < n; ++i) {
        const float l = float(s[2 * i]);
        const float r = float(s[2 * i + 1]);
        if (left) {
            left[i] = l;
        }
        if (right) {
            right[i] = r;
        }
        if (mono) {
            mono[i] = (l + r) * 0.5f;
        }
    }
}

template <int Bits>
void SourcePlanar(const BYTE* buffer, ULONG channels, bool copy, ULONGLONG p, ULONG step,
                  bool mapped, ULONG n, float (*v)[kPassFrames], ULONG count) {
    if (copy) {
        CopyPlanar<Bits>(buffer, channels, ULONG(p >> 16), n, v, count);
    } else {
        InterpolatePlanar<Bits>(buffer, channels, p, step, mapped, n, v, count);
    }
}

}  // namespace

CVoice::~CVoice() {
    AlignedFree(m_pMonoMix);
    m_pMonoMix = nullptr;
}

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

ULONG CVoice::Fill(ULONG n) {
    const ULONG channels = m_InputFormat.Format.nChannels;
    const ULONGLONG need64 = ((ULONGLONG(m_nStep) * n + m_nFraction) >> 16) + 4;
    if (need64 > m_nSourceCapacity) {
        return 0;
    }
    const ULONG need = ULONG(need64);
    if (m_nSourceFrames < need) {
        const ULONG missing = need - m_nSourceFrames;
        BYTE* at = m_pSourceBuffer + SIZE_T(m_nSourceFrames) * channels * m_nSampleBytes;
        m_pSource->ReadFrames(at, missing);
        const ULONG count = missing * channels;
        float* f = reinterpret_cast<float*>(at);
        switch (m_InputFormat.Format.wBitsPerSample) {
            case 24:
                // Packed samples widen in place, from the end backwards.
                for (ULONG i = count; i-- > 0;) {
                    const BYTE* p = at + 3 * SIZE_T(i);
                    const LONG v =
                        LONG(ULONG(p[0]) << 8 | ULONG(p[1]) << 16 | ULONG(p[2]) << 24) >> 8;
                    f[i] = float(v) / 256.0f;
                }
                break;
            case 32: {
                const LONG* s = reinterpret_cast<const LONG*>(at);
                for (ULONG i = 0; i < count; ++i) {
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

void CVoice::Consume(ULONG frames) {
    if (frames >= m_nSourceFrames) {
        m_nSourceFrames = 0;
        return;
    }
    const SIZE_T frameBytes = SIZE_T(m_InputFormat.Format.nChannels) * m_nSampleBytes;
    std::memmove(m_pSourceBuffer, m_pSourceBuffer + frames * frameBytes,
                 (m_nSourceFrames - frames) * frameBytes);
    m_nSourceFrames -= frames;
}

HRESULT CVoice::Pull(float* const* outputs, ULONG frames) {
    CFxStageScope mark(EFxStage::Voices);
    if (!outputs) {
        return E_INVALIDARG;
    }
    // The source buffer holds one block at most: longer requests go in pieces.
    ULONG done = 0;
    while (done < frames) {
        const ULONG block = m_nBlockSize ? m_nBlockSize : frames;
        const ULONG n = frames - done < block ? frames - done : block;
        float* at[kMaxChannels];
        const ULONG outs = m_OutputFormat.Format.nChannels;
        for (ULONG c = 0; c < kMaxChannels; ++c) {
            at[c] = c < outs && outputs[c] ? outputs[c] + done : nullptr;
        }
        const Resampler resample = SelectResampler();
        const HRESULT hr = resample ? (this->*resample)(at, n) : PullBlock(at, n);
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

CVoice::Resampler CVoice::SelectResampler() const {
    const ULONG channels = m_InputFormat.Format.nChannels;
    const ULONG bits = m_InputFormat.Format.wBitsPerSample;
    if (channels == 1) {
        return bits == 8 ? &CVoice::ResampleMono8
                         : (bits == 16 ? &CVoice::ResampleMono16 : &CVoice::ResampleMono32);
    }
    if (!m_bDirectLayout) {
        return bits == 16 ? &CVoice::ResampleMapped16
                          : (bits > 16 ? &CVoice::ResampleMapped32 : nullptr);
    }
    if (bits == 8) {
        return nullptr;
    }
    const bool wide = bits > 16;
    switch (channels) {
        case 4:
            return wide ? &CVoice::Resample4Ch32 : &CVoice::Resample4Ch16;
        case 6:
            return wide ? &CVoice::Resample6Ch32 : &CVoice::Resample6Ch16;
        case 7:
        case 8:
            return wide ? &CVoice::Resample8Ch32 : &CVoice::Resample8Ch16;
        default:
            return nullptr;
    }
}

CVoice::StereoResampler CVoice::SelectStereoResampler() const {
    const ULONG bits = m_InputFormat.Format.wBitsPerSample;
    return bits == 8 ? &CVoice::ResampleStereo8
                     : (bits == 16 ? &CVoice::ResampleStereo16 : &CVoice::ResampleStereo32);
}

HRESULT CVoice::ResampleMono8(float* const* out, ULONG n) {
    return PullBlock(out, n);
}

HRESULT CVoice::ResampleMono16(float* const* out, ULONG n) {
    return PullBlock(out, n);
}

HRESULT CVoice::ResampleMono32(float* const* out, ULONG n) {
    return PullBlock(out, n);
}

HRESULT CVoice::Resample4Ch16(float* const* out, ULONG n) {
    return PullBlock(out, n);
}

HRESULT CVoice::Resample6Ch16(float* const* out, ULONG n) {
    return PullBlock(out, n);
}

HRESULT CVoice::Resample8Ch16(float* const* out, ULONG n) {
    return PullBlock(out, n);
}

HRESULT CVoice::Resample4Ch32(float* const* out, ULONG n) {
    return PullBlock(out, n);
}

HRESULT CVoice::Resample6Ch32(float* const* out, ULONG n) {
    return PullBlock(out, n);
}

HRESULT CVoice::Resample8Ch32(float* const* out, ULONG n) {
    return PullBlock(out, n);
}

HRESULT CVoice::ResampleMapped16(float* const* out, ULONG n) {
    return PullBlock(out, n);
}

HRESULT CVoice::ResampleMapped32(float* const* out, ULONG n) {
    return PullBlock(out, n);
}

HRESULT CVoice::ResampleStereo8(float* mono, float* left, float* right, ULONG n) {
    return PullStereoBlock(mono, left, right, n);
}

HRESULT CVoice::ResampleStereo16(float* mono, float* left, float* right, ULONG n) {
    return PullStereoBlock(mono, left, right, n);
}

HRESULT CVoice::ResampleStereo32(float* mono, float* left, float* right, ULONG n) {
    return PullStereoBlock(mono, left, right, n);
}

void CVoice::SourceFrames(ULONGLONG p, bool copy, bool mapped, ULONG n, float (*v)[32],
                          ULONG count) const {
    const ULONG channels = m_InputFormat.Format.nChannels;
    switch (m_InputFormat.Format.wBitsPerSample) {
        case 8:
            SourcePlanar<8>(m_pSourceBuffer, channels, copy, p, m_nStep, mapped, n, v, count);
            break;
        case 16:
            SourcePlanar<16>(m_pSourceBuffer, channels, copy, p, m_nStep, mapped, n, v, count);
            break;
        default:
            SourcePlanar<32>(m_pSourceBuffer, channels, copy, p, m_nStep, mapped, n, v, count);
            break;
    }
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
    if (!m_pSourceBuffer || !m_pSource || channels == 0 || channels > kMaxChannels) {
        return S_OK;
    }
    UpdateStep();
    if (Fill(n) == 0) {
        return S_OK;
    }

    const bool copy = m_nFraction == 0 && m_nStep == 0x10000;
    const bool integer = m_InputFormat.Format.wBitsPerSample <= 16;
    // The mapped 16-bit member shifts instead of dividing; its -1 entries take half by a
    // further shift.
    const bool mapped = !m_bDirectLayout;
    ULONGLONG p = m_nFraction;
    for (ULONG at = 0; at < n; at += kPassFrames) {
        const ULONG m = n - at < kPassFrames ? n - at : kPassFrames;
        float v[kMaxChannels][kPassFrames];
        SourceFrames(copy ? ULONGLONG(at) << 16 : p, copy, mapped, m, v, channels);
        p += ULONGLONG(m_nStep) * m;
        if (mapped) {
            for (ULONG c = 0; c < channels && c < kMapEntries; ++c) {
                const LONG index = m_aChannelMap[c];
                if (index >= 0) {
                    Put(Target(out, outs, index, at), v[c], m);
                    continue;
                }
                float half[kPassFrames];
                for (ULONG i = 0; i < m; ++i) {
                    half[i] = integer ? float(LONG(v[c][i]) >> 1) : v[c][i] * 0.5f;
                }
                Put(Target(out, outs, 2, at), half, m);
                Put(Target(out, outs, 3, at), half, m);
            }
        } else if (channels <= 4) {
            for (ULONG c = 0; c < channels; ++c) {
                Put(Target(out, outs, LONG(c), at), v[c], m);
            }
        } else if (channels == 6) {
            for (ULONG c = 0; c < 6; ++c) {
                Put(Target(out, outs, kMap6[c], at), v[c], m);
            }
        } else if (outs == 6) {
            // Seven or eight channels folded into six outputs.
            for (ULONG c = 0; c < 4; ++c) {
                Put(Target(out, outs, kMap6[c], at), v[c], m);
            }
            float* l = Target(out, outs, 2, at);
            float* r = Target(out, outs, 3, at);
            for (ULONG i = 0; i < m; ++i) {
                if (channels == 8) {
                    if (l) {
                        l[i] = kFoldSide * v[6][i] + kFoldNear * v[4][i] + kFoldFar * v[5][i];
                    }
                    if (r) {
                        r[i] = kFoldSide * v[7][i] + kFoldNear * v[5][i] + kFoldFar * v[4][i];
                    }
                } else {
                    if (l) {
                        l[i] = kFoldSide * v[4][i] + (kFoldNear + kFoldFar) * v[6][i];
                    }
                    if (r) {
                        r[i] = kFoldSide * v[5][i] + (kFoldNear + kFoldFar) * v[6][i];
                    }
                }
            }
        } else if (channels == 7) {
            for (ULONG c = 0; c < 7; ++c) {
                Put(Target(out, outs, kMap7[c], at), v[c], m);
            }
            Put(Target(out, outs, 7, at), v[6], m);
        } else {
            for (ULONG c = 0; c < 8; ++c) {
                Put(Target(out, outs, kMap8[c], at), v[c], m);
            }
        }
    }
    if (copy) {
        Consume(n);
    } else {
        m_nFraction = ULONG(p & 0xFFFF);
        Consume(ULONG(p >> 16));
    }
    return S_OK;
}

HRESULT CVoice::PullStereo(float* mono, float* left, float* right, ULONG frames) {
    CFxStageScope mark(EFxStage::Voices);
    ULONG done = 0;
    while (done < frames) {
        const ULONG block = m_nBlockSize ? m_nBlockSize : frames;
        const ULONG n = frames - done < block ? frames - done : block;
        float* m = mono ? mono + done : nullptr;
        const StereoResampler resample = SelectStereoResampler();
        const HRESULT hr =
            (this->*resample)(m, left ? left + done : nullptr, right ? right + done : nullptr, n);
        if (FAILED(hr)) {
            return hr;
        }
        if (m_p3dSource && m_b3dActive && m) {
            float* one[1] = {m};
            Render3d(one, 1, n);
        }
        done += n;
    }
    return S_OK;
}

HRESULT CVoice::PullStereoBlock(float* mono, float* left, float* right, ULONG n) {
    // Without frames to read the outputs are silence; with them every frame is written below.
    const auto silence = [&] {
        for (float* out : {mono, left, right}) {
            if (out) {
                std::memset(out, 0, n * sizeof(float));
            }
        }
        return S_OK;
    };
    const ULONG channels = m_InputFormat.Format.nChannels;
    if (!m_pSourceBuffer || !m_pSource || channels == 0 || channels > kMaxChannels) {
        return silence();
    }
    UpdateStep();
    if (Fill(n) == 0) {
        return silence();
    }
    const bool copy = m_nFraction == 0 && m_nStep == 0x10000;
    if (copy && channels == 2 && m_InputFormat.Format.wBitsPerSample == 16) {
        // A 16-bit stereo source at the mix rate: straight from its frames into the outputs.
        CopyStereo16(reinterpret_cast<const SHORT*>(m_pSourceBuffer), mono, left, right, n,
                     m_bWide);
        Consume(n);
        return S_OK;
    }
    // Channels 0 and 1 (a mono source twice); integers interpolate with a division.
    const ULONG count = channels > 1 ? 2 : 1;
    ULONGLONG p = m_nFraction;
    for (ULONG at = 0; at < n; at += kPassFrames) {
        const ULONG m = n - at < kPassFrames ? n - at : kPassFrames;
        float v[kMaxChannels][kPassFrames];
        SourceFrames(copy ? ULONGLONG(at) << 16 : p, copy, false, m, v, count);
        p += ULONGLONG(m_nStep) * m;
        const float* l = v[0];
        const float* r = v[count - 1];
        Put(left ? left + at : nullptr, l, m);
        Put(right ? right + at : nullptr, r, m);
        if (mono) {
            for (ULONG i = 0; i < m; ++i) {
                mono[at + i] = (l[i] + r[i]) * 0.5f;
            }
        }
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
    const float scale = channels == 4 ? 0.5f : 0.25f;
    float* sum = m_pMonoMix;
    std::memset(sum, 0, n * sizeof(float));
    // Channel by channel, each sample's sum in channel order; the low-frequency output (5)
    // stays out of the mono signal.
    for (ULONG c = 0; c < outs && c < kMaxChannels; ++c) {
        if (c != 5 && o[c]) {
            for (ULONG i = 0; i < n; ++i) {
                sum[i] += o[c][i];
            }
        }
    }
    for (ULONG i = 0; i < n; ++i) {
        sum[i] *= scale;
    }
}

void CVoice::Render3d(float* const* outputs, ULONG channels, ULONG n) {
    if (m_pEaxBuffer) {
        m_pEaxBuffer->ApplyPending();
    }
    if (channels > 2) {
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
