// IIR filters: biquad cascades and single filters of any order, transposed direct form II with
// the state kept in double precision (low corner frequencies lose nothing to float rounding).
#include "platform/ipp/IirKernels.h"
#include "platform/ipp/IppInternal.h"

#include <cstring>
#include <new>

namespace {
// Runs recursive filters whose header, normalised taps and delay line sit in one block of memory.
// Init places that block in the caller's buffer and InitAlloc in memory it allocates; both check
// the taps before Build fills it in. ippsIIR_32f validates the state and passes it to Run, which
// carries the delay line over from call to call, so a signal may be split into blocks of any
// length. The other entry points read or replace parts of the same state.
constexpr uint32_t kIirMagic = 0x49495231;  // "IIR1"
constexpr int kMaxOrder = 1 << 16;
}  // namespace

struct IIRState_32f {
    uint32_t magic;
    // Set to 1 only by InitAlloc; ippsIIRFree_32f refuses a state that lives in a caller's buffer.
    int owned;
    bool biquad;
    int count;                 // sections (biquad) or order
    int nTaps;                 // floats of the caller's tap layout
    int nDly;                  // values of the delay line
    uint32_t coefOff, dlyOff;  // byte offsets of the normalised taps and the state (doubles)

    double* Coef() { return At(coefOff); }
    double* Dly() { return At(dlyOff); }

private:
    // Offsets count from the start of this object, so the taps and delay line must stay in the
    // same block as the header.
    double* At(uint32_t off) {
        return reinterpret_cast<double*>(reinterpret_cast<uint8_t*>(this) + off);
    }
};

namespace {

struct IirLayout {
    size_t coef, dly, total;
};

// Both the size queries and Build use this, so the reported size and the real placement agree.
// With a 32-byte header, order 3 has 7 taps (56 bytes) at 32, the delay line at 88 rounded up to
// 96, and a total of 120 rounded up to 128.
IirLayout Layout(bool biquad, int count) {
    // Normalised taps: per section b0 b1 b2 a1 a2; for one filter b0..bN a1..aN.
    const size_t nCoef =
        biquad ? 5 * static_cast<size_t>(count) : 2 * static_cast<size_t>(count) + 1;
    const size_t nDly = biquad ? 2 * static_cast<size_t>(count) : static_cast<size_t>(count);
    IirLayout l;
    l.coef = hxipp::AlignUp(sizeof(IIRState_32f), 16);
    l.dly = hxipp::AlignUp(l.coef + sizeof(double) * nCoef, 16);
    l.total = hxipp::AlignUp(l.dly + sizeof(double) * nDly, 16);
    return l;
}

// Rejects a zero a0, since StoreTaps divides by it. It is the fourth of the six floats of a
// section, or follows b0..bN in a single filter. The count is checked before it is used as an
// index.
IppStatus CheckTaps(const float* taps, bool biquad, int count) {
    IPP_BAD_PTR(taps);
    if (count < 1 || count > kMaxOrder)
        return ippStsIIROrderErr;
    if (biquad) {
        for (int s = 0; s < count; ++s)
            if (taps[6 * s + 3] == 0.0f)
                return ippStsDivByZeroErr;
    } else if (taps[count + 1] == 0.0f) {
        return ippStsDivByZeroErr;
    }
    return ippStsNoErr;
}

// Dividing by a0 here spares Run a division per sample, and a0 itself is dropped: six floats per
// section become five doubles.
void StoreTaps(IIRState_32f* s, const float* taps) {
    double* c = s->Coef();
    if (s->biquad) {
        for (int q = 0; q < s->count; ++q) {
            const float* t = taps + 6 * q;
            const double a0 = t[3];
            c[5 * q + 0] = t[0] / a0;
            c[5 * q + 1] = t[1] / a0;
            c[5 * q + 2] = t[2] / a0;
            c[5 * q + 3] = t[4] / a0;
            c[5 * q + 4] = t[5] / a0;
        }
    } else {
        const int N = s->count;
        const double a0 = taps[N + 1];
        for (int i = 0; i <= N; ++i)
            c[i] = taps[i] / a0;
        // Feedback taps follow the feedforward ones directly. For N = 2, taps[4] and taps[5] go to
        // c[3] and c[4], while a0 at taps[3] is skipped.
        for (int i = 1; i <= N; ++i)
            c[N + i] = taps[N + 1 + i] / a0;
    }
}

// A null dly clears the state, so the filter starts from silence.
void StoreDly(IIRState_32f* s, const float* dly) {
    double* d = s->Dly();
    for (int i = 0; i < s->nDly; ++i)
        d[i] = dly ? dly[i] : 0.0;
}

IIRState_32f* Build(void* mem, const float* taps, bool biquad, int count, const float* dly) {
    IirLayout l = Layout(biquad, count);
    // Value initialisation leaves owned at 0, which InitAlloc changes afterwards.
    IIRState_32f* s = new (mem) IIRState_32f{};
    s->magic = kIirMagic;
    s->biquad = biquad;
    s->count = count;
    s->nTaps = biquad ? 6 * count : 2 * (count + 1);
    s->nDly = biquad ? 2 * count : count;
    // The offsets, count and nDly must be set before StoreTaps and StoreDly, which find their
    // arrays and lengths through them.
    s->coefOff = static_cast<uint32_t>(l.coef);
    s->dlyOff = static_cast<uint32_t>(l.dly);
    StoreTaps(s, taps);
    StoreDly(s, dly);
    return s;
}

IIRState_32f* Valid(const IppsIIRState_32f* p) {
    auto* s = const_cast<IIRState_32f*>(p);
    return s && s->magic == kIirMagic ? s : nullptr;
}

// The state starts at the first 16-byte boundary in buf, so callers must go on using *pp rather
// than buf. On an error *pp is left untouched.
IppStatus Init(IppsIIRState_32f** pp, const float* taps, bool biquad, int count, const float* dly,
               Ipp8u* buf) {
    IPP_BAD_PTR(pp);
    IPP_BAD_PTR(buf);
    IppStatus st = CheckTaps(taps, biquad, count);
    if (st != ippStsNoErr)
        return st;
    *pp = Build(hxipp::AlignPtr(buf, 16), taps, biquad, count, dly);
    return ippStsNoErr;
}

IppStatus InitAlloc(IppsIIRState_32f** pp, const float* taps, bool biquad, int count,
                    const float* dly) {
    IPP_BAD_PTR(pp);
    IppStatus st = CheckTaps(taps, biquad, count);
    if (st != ippStsNoErr)
        return st;
    // CheckTaps has capped count at kMaxOrder, which keeps the total below 4 MiB and the cast to
    // int exact.
    Ipp8u* mem = ippsMalloc_8u(static_cast<int>(Layout(biquad, count).total));
    if (!mem)
        return ippStsMemAllocErr;
    *pp = Build(mem, taps, biquad, count, dly);
    (*pp)->owned = 1;
    return ippStsNoErr;
}

// Sections [q0, q1) one after the other over the whole block: each pass keeps its five taps and
// two states in registers.
void RunSections(const double* c, double* z, int q0, int q1, const float* in, float* dst, int n) {
    for (int q = q0; q < q1; ++q) {
        const double b0 = c[5 * q], b1 = c[5 * q + 1], b2 = c[5 * q + 2];
        const double a1 = c[5 * q + 3], a2 = c[5 * q + 4];
        double z1 = z[2 * q], z2 = z[2 * q + 1];
        for (int i = 0; i < n; ++i) {
            // The input is read before dst[i] is written, which lets later sections, and in-place
            // callers, use one buffer for both.
            const double x = in[i];
            const double y = b0 * x + z1;
            // z1 takes the old z2, so it has to be updated before z2 is overwritten. Both use the
            // unrounded y; only the sample passed on is rounded to float.
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            dst[i] = static_cast<float>(y);
        }
        z[2 * q] = z1;
        z[2 * q + 1] = z2;
        in = dst;
    }
}

void Run(IIRState_32f* s, const float* src, float* dst, int n) {
    const double* c = s->Coef();
    double* z = s->Dly();
    if (s->biquad) {
#if defined(__x86_64__) || defined(__i386__)
        // Groups of up to eight sections as one wavefront; groups of one or two, and short
        // blocks, gain nothing from it.
        if (n >= 8 && hxipp::UseAvx2()) {
            const float* in = src;
            // With 19 sections the groups are 8, 8 and 3, all run as wavefronts; with 18 the last
            // group of 2 goes to RunSections. The two can be mixed because they give the same bits
            // and keep states in the same layout.
            for (int q = 0; q < s->count; q += 8) {
                const int m = s->count - q < 8 ? s->count - q : 8;
                if (m >= 3)
                    hxipp::iir::BiquadWaveAvx2(c, z, q, m, in, dst, n);
                else
                    RunSections(c, z, q, q + m, in, dst, n);
                in = dst;
            }
            return;
        }
#endif
        RunSections(c, z, 0, s->count, src, dst, n);
        return;
    }
    const int N = s->count;
    const double* b = c;
    // Shifted so that a[1] is c[N + 1], the first feedback tap; a[0] would be b[N].
    const double* a = c + N;  // a[1..N]
    for (int i = 0; i < n; ++i) {
        const double x = src[i];
        const double y = b[0] * x + z[0];
        // Going upwards, each z[k] picks up z[k + 1] from the previous sample before that entry is
        // replaced. For N = 1 the loop does nothing and the line after it sets the only state.
        for (int k = 0; k + 1 < N; ++k)
            z[k] = b[k + 1] * x - a[k + 1] * y + z[k + 1];
        z[N - 1] = b[N] * x - a[N] * y;
        dst[i] = static_cast<float>(y);
    }
}

}  // namespace

extern "C" {

// The extra 16 bytes leave room for Init to move an unaligned buffer up to the next boundary.
IppStatus ippsIIRGetStateSize_BiQuad_32f(int numBq, int* pBufferSize) {
    IPP_BAD_PTR(pBufferSize);
    if (numBq < 1 || numBq > kMaxOrder)
        return ippStsIIROrderErr;
    *pBufferSize = static_cast<int>(Layout(true, numBq).total + 16);
    return ippStsNoErr;
}
IppStatus ippsIIRInit_BiQuad_32f(IppsIIRState_32f** pp, const Ipp32f* taps, int numBq,
                                 const Ipp32f* dly, Ipp8u* buf) {
    return Init(pp, taps, true, numBq, dly, buf);
}
IppStatus ippsIIRInitAlloc_BiQuad_32f(IppsIIRState_32f** pp, const Ipp32f* taps, int numBq,
                                      const Ipp32f* dly) {
    return InitAlloc(pp, taps, true, numBq, dly);
}
IppStatus ippsIIRGetStateSize_32f(int order, int* pBufferSize) {
    IPP_BAD_PTR(pBufferSize);
    if (order < 1 || order > kMaxOrder)
        return ippStsIIROrderErr;
    *pBufferSize = static_cast<int>(Layout(false, order).total + 16);
    return ippStsNoErr;
}
IppStatus ippsIIRInit_32f(IppsIIRState_32f** pp, const Ipp32f* taps, int order, const Ipp32f* dly,
                          Ipp8u* buf) {
    return Init(pp, taps, false, order, dly, buf);
}
IppStatus ippsIIRInitAlloc_32f(IppsIIRState_32f** pp, const Ipp32f* taps, int order,
                               const Ipp32f* dly) {
    return InitAlloc(pp, taps, false, order, dly);
}
IppStatus ippsIIRFree_32f(IppsIIRState_32f* p) {
    IPP_BAD_PTR(p);
    IIRState_32f* s = Valid(p);
    if (!s || !s->owned)
        return ippStsContextMatchErr;
    // Cleared before release, so that the block no longer carries the mark of a valid state.
    s->magic = 0;
    ippsFree(s);
    return ippStsNoErr;
}
IppStatus ippsIIR_32f(const Ipp32f* src, Ipp32f* dst, int len, IppsIIRState_32f* p) {
    IPP_BAD_PTR(src);
    IPP_BAD_PTR(dst);
    IPP_BAD_PTR(p);
    IPP_BAD_SIZE(len);
    IIRState_32f* s = Valid(p);
    if (!s)
        return ippStsContextMatchErr;
    Run(s, src, dst, len);
    return ippStsNoErr;
}
// Source and destination may coincide because every path reads a sample before writing its output.
IppStatus ippsIIR_32f_I(Ipp32f* sd, int len, IppsIIRState_32f* p) {
    return ippsIIR_32f(sd, sd, len, p);
}
// A block of one sample stays below the vector threshold in Run, and it advances the delay line
// like any longer call.
IppStatus ippsIIROne_32f(Ipp32f src, Ipp32f* pDstVal, IppsIIRState_32f* p) {
    IPP_BAD_PTR(pDstVal);
    return ippsIIR_32f(&src, pDstVal, 1, p);
}
IppStatus ippsIIRSetTaps_32f(const Ipp32f* taps, IppsIIRState_32f* p) {
    IPP_BAD_PTR(taps);
    IPP_BAD_PTR(p);
    IIRState_32f* s = Valid(p);
    if (!s)
        return ippStsContextMatchErr;
    // All sections are checked before any tap is stored, so a rejected set leaves the old filter
    // intact. The count stays fixed and the delay line is kept, so filtering goes on from the
    // current state.
    IppStatus st = CheckTaps(taps, s->biquad, s->count);
    if (st != ippStsNoErr)
        return st;
    StoreTaps(s, taps);
    return ippStsNoErr;
}
IppStatus ippsIIRGetDlyLine_32f(const IppsIIRState_32f* p, Ipp32f* dly) {
    IPP_BAD_PTR(p);
    IPP_BAD_PTR(dly);
    IIRState_32f* s = Valid(p);
    if (!s)
        return ippStsContextMatchErr;
    const double* d = s->Dly();
    for (int i = 0; i < s->nDly; ++i)
        dly[i] = static_cast<float>(d[i]);
    return ippStsNoErr;
}
// A null dly is accepted and resets the delay line to zero.
IppStatus ippsIIRSetDlyLine_32f(IppsIIRState_32f* p, const Ipp32f* dly) {
    IPP_BAD_PTR(p);
    IIRState_32f* s = Valid(p);
    if (!s)
        return ippStsContextMatchErr;
    StoreDly(s, dly);
    return ippStsNoErr;
}

}  // extern "C"
