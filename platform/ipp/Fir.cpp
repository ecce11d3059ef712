// FIR filters: single-rate and multirate states, and the stateless direct forms.
#include "platform/ipp/IppInternal.h"
#include "platform/ipp/FirKernels.h"

#include <cstring>
#include <new>

namespace {

// Computes FIR outputs from one memory block per filter: a header followed by arrays found by byte
// offset. Layout sizes that block for the size queries and for Build, which fills it through
// SetTaps and SetDly. A run copies each chunk of input behind the saved history, computes the
// outputs from there and moves the newest samples back to the front, so that successive calls
// continue one stream. Every run therefore changes the state, and concurrent runs on one state
// need outside locking. The direct forms work on the caller's taps, delay line and index instead.
constexpr uint32_t kFirMagic = 0x46495231;  // "FIR1"
// Inputs taken per pass: the history buffer holds the delay line followed by one chunk, so that
// every output is a plain dot product over contiguous memory and the delay line moves once per
// chunk.
constexpr int kChunk = 1024;
// An iteration takes down inputs and gives up outputs, so a multirate pass takes at most 256 *
// down inputs, for example 1024 for down = 4.
constexpr int kMrChunkIters = 256;
// Must not exceed the length of polyLen, polyAt and polyX, which SetPoly indexes by phase.
// Interpolation by a larger factor goes through MultirateDirect.
constexpr int kMaxPhases = 16;

}  // namespace

// Header at the start of the block. The accessors add offsets to this, so they give usable
// pointers only after Build has set them.
struct FIRState_32f {
    uint32_t magic;
    // Set to 1 only by the InitAlloc calls; ippsFIRFree_32f refuses a state where it is 0, because
    // that memory is the caller's.
    int owned;
    int tapsLen;
    int up, upPhase, down, downPhase;
    bool multirate;
    int hist;                          // history samples kept in front of the chunk
    int dlyLen;                        // delay-line length of the interface
    int chunk;                         // inputs per pass
    uint32_t tapsOff, revOff, bufOff;  // byte offsets: taps, reversed taps, history + chunk
    uint32_t polyOff, tmpOff;          // multirate: phase taps, one chunk of outputs
    // Interpolation (down == 1, up <= kMaxPhases): per output phase its taps (reversed, at
    // polyAt), their count and where its window starts relative to the iteration's input.
    int polyLen[16], polyAt[16], polyX[16];

    float* Taps() { return At(tapsOff); }
    float* Rev() { return At(revOff); }
    float* Buf() { return At(bufOff); }
    float* Poly() { return At(polyOff); }
    float* Tmp() { return At(tmpOff); }
    const float* Taps() const { return const_cast<FIRState_32f*>(this)->Taps(); }
    const float* Buf() const { return const_cast<FIRState_32f*>(this)->Buf(); }

private:
    float* At(uint32_t off) {
        return reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(this) + off);
    }
};

namespace {

struct FirLayout {
    int hist, dlyLen, chunk;
    size_t taps, rev, buf, poly, tmp, total;
};

// Build and the size queries must get the same numbers, so a new array or a changed length belongs
// here and nowhere else.
FirLayout Layout(int tapsLen, int up, int down, bool multirate) {
    FirLayout l;
    if (multirate) {
        // Rounded up: with 5 taps and up = 2, one output uses at most 3 inputs. The oldest sample
        // a multirate output can reach is x[-dlyLen], which the history covers.
        l.dlyLen = (tapsLen + up - 1) / up;
        l.hist = l.dlyLen + 1;
        l.chunk = kMrChunkIters * down;
    } else {
        l.dlyLen = tapsLen;
        l.hist = tapsLen;
        l.chunk = kChunk;
    }
    l.taps = hxipp::AlignUp(sizeof(FIRState_32f));
    l.rev = hxipp::AlignUp(l.taps + sizeof(float) * tapsLen);
    l.buf = hxipp::AlignUp(l.rev + sizeof(float) * tapsLen);
    l.poly = hxipp::AlignUp(l.buf + sizeof(float) * (l.hist + l.chunk));
    // Multirate only: the phases share out the taps without overlap, so tapsLen floats hold them
    // all. The output scratch must hold a whole chunk, since decimation filters at the full input
    // rate before it drops samples.
    l.tmp = hxipp::AlignUp(l.poly + (multirate ? sizeof(float) * tapsLen : 0));
    l.total = hxipp::AlignUp(l.tmp + (multirate ? sizeof(float) * l.chunk : 0));
    return l;
}

// Shared by both kinds of state; the single-rate callers pass factors of 1 and phases of 0.
// Keeping downPhase below down matters for memory too: it keeps the last output of a pass from
// reading past the chunk just copied in.
IppStatus CheckMr(const Ipp32f* taps, int tapsLen, int up, int upPhase, int down, int downPhase) {
    IPP_BAD_PTR(taps);
    if (tapsLen < 1)
        return ippStsFIRLenErr;
    if (up < 1 || down < 1)
        return ippStsFIRMRFactorErr;
    if (upPhase < 0 || upPhase >= up || downPhase < 0 || downPhase >= down)
        return ippStsFIRMRPhaseErr;
    // Sizes must stay within what an int byte count can describe.
    if (tapsLen > (1 << 24) || up > (1 << 16) || down > (1 << 16))
        return ippStsFIRLenErr;
    return ippStsNoErr;
}

// Division rounding toward minus infinity, for b > 0. FloorDiv(-1, 4) is -((1 + 3) / 4) = -1,
// where plain division gives 0 and would pick an input one sample too new.
inline int FloorDiv(int a, int b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Splits the taps of an interpolating filter into its output phases: output t U + r is the dot
// product of phase r's reversed taps with a contiguous window of the inputs.
void SetPoly(FIRState_32f* s) {
    const int U = s->up, T = s->tapsLen;
    // Must match the condition of the interpolation branch in RunMultirate, which reads the tables
    // filled here.
    if (!s->multirate || s->down != 1 || U > kMaxPhases)
        return;
    const float* h = s->Taps();
    float* poly = s->Poly();
    int at = 0;
    for (int r = 0; r < U; ++r) {
        // First tap of the phase; the extra + U is needed because % keeps the sign of a negative r
        // - upPhase. With 5 taps, up = 2 and upPhase = 1, phase 0 has k0 = 1, jo = -1 and n = 2:
        // it stores h[3], h[1] and starts its window at x[-2], giving h[3] x[-2] + h[1] x[-1].
        const int k0 = ((r - s->upPhase) % U + U) % U;
        const int jo = FloorDiv(r - s->upPhase, U);
        // A phase has no taps when k0 lies past the last one, as can happen with fewer taps than
        // phases; its outputs are then zero.
        const int n = k0 < T ? (T - k0 + U - 1) / U : 0;
        for (int i = 0; i < n; ++i)
            poly[at + n - 1 - i] = h[k0 + U * i];
        s->polyLen[r] = n;
        s->polyAt[r] = at;
        s->polyX[r] = jo - n + 1;
        at += n;
    }
}

// The reversed and per-phase copies derive from the taps, so any change of taps has to go through
// here to keep the three in step. The history is left alone.
void SetTaps(FIRState_32f* s, const float* taps) {
    memcpy(s->Taps(), taps, sizeof(float) * s->tapsLen);
    float* r = s->Rev();
    for (int j = 0; j < s->tapsLen; ++j)
        r[j] = taps[s->tapsLen - 1 - j];
    SetPoly(s);
}

// Stores the delay line oldest sample first, its newest one directly before the place where the
// next chunk goes. A null dly starts the filter from silence.
void SetDly(FIRState_32f* s, const float* dly) {
    float* b = s->Buf();
    // Clears the whole history first, since in a multirate state it is one sample longer than the
    // delay line.
    memset(b, 0, sizeof(float) * s->hist);
    if (dly)
        memcpy(b + (s->hist - s->dlyLen), dly, sizeof(float) * s->dlyLen);
}

// Expects mem to be aligned and at least Layout's total in size, and the arguments to have passed
// CheckMr.
FIRState_32f* Build(void* mem, const float* taps, int tapsLen, int up, int upPhase, int down,
                    int downPhase, bool multirate, const float* dly) {
    FirLayout l = Layout(tapsLen, up, down, multirate);
    // Value initialisation zeroes the header, so owned stays 0 until an InitAlloc call sets it.
    FIRState_32f* s = new (mem) FIRState_32f{};
    s->magic = kFirMagic;
    s->tapsLen = tapsLen;
    s->up = up;
    s->upPhase = upPhase;
    s->down = down;
    s->downPhase = downPhase;
    s->multirate = multirate;
    s->hist = l.hist;
    s->dlyLen = l.dlyLen;
    s->chunk = l.chunk;
    s->tapsOff = static_cast<uint32_t>(l.taps);
    s->revOff = static_cast<uint32_t>(l.rev);
    s->bufOff = static_cast<uint32_t>(l.buf);
    s->polyOff = static_cast<uint32_t>(l.poly);
    s->tmpOff = static_cast<uint32_t>(l.tmp);
    SetTaps(s, taps);
    SetDly(s, dly);
    return s;
}

// Gives null for a null pointer or a wrong magic number; callers turn that into
// ippStsContextMatchErr.
FIRState_32f* Valid(const IppsFIRState_32f* p) {
    auto* s = const_cast<FIRState_32f*>(p);
    return s && s->magic == kFirMagic ? s : nullptr;
}

// y[i] = sum_j rev[j] * x[i + 1 + j - T] for c outputs, x = buf + hist (the new inputs).
void SingleRatePass(const FIRState_32f* s, const float* buf, float* dst, int c) {
    const int T = s->tapsLen;
    const float* rev = const_cast<FIRState_32f*>(s)->Rev();
    // The window of the first output starts T - 1 samples before the first new input and ends on
    // it. With 3 taps, dst[0] = rev[0] x[-2] + rev[1] x[-1] + rev[2] x[0].
    hxipp::fir::SelectDot(hxipp::UseAvx2())(rev, T, buf + s->hist - T + 1, dst, c);
}

IppStatus RunSingle(FIRState_32f* s, const float* src, float* dst, int n) {
    float* buf = s->Buf();
    const int H = s->hist;
    while (n > 0) {
        const int c = n < s->chunk ? n : s->chunk;
        // The chunk is copied before any output is written, so src and dst may be the same array.
        memcpy(buf + H, src, sizeof(float) * c);
        SingleRatePass(s, buf, dst, c);
        // Keeps the last H samples seen, old ones included when c < H. The ranges overlap in that
        // case, hence memmove.
        memmove(buf, buf + c, sizeof(float) * H);
        src += c;
        dst += c;
        n -= c;
    }
    return ippStsNoErr;
}

// Any factors: each output gathers its taps with stride up.
void MultirateDirect(const FIRState_32f* s, const float* x, float* dst, int it) {
    const int U = s->up, D = s->down, T = s->tapsLen;
    const float* h = s->Taps();
    for (int t = 0; t < it; ++t) {
        for (int r = 0; r < U; ++r) {
            // M is the output's position on the upsampled time axis, j the newest input at or
            // before it and k the tap that meets that input. For up = 3, down = 2 and zero phases,
            // the third output has M = 4, so j = 1 and k = 1: h[1] x[1] + h[4] x[0] + h[7] x[-1]
            // and so on.
            const int M = (t * U + r) * D + s->downPhase;
            int j = FloorDiv(M - s->upPhase, U);
            int k = M - s->upPhase - j * U;
            float acc = 0.0f;
            // Between inputs the upsampled signal is zero, so a step of one input back is a step
            // of up taps.
            for (; k < T; k += U, --j)
                acc += h[k] * x[j];
            *dst++ = acc;
        }
    }
}

// Each pass handles whole iterations and takes the cheapest of three routes: one filter per phase,
// full-rate filtering with samples dropped, or the general strided sum. All three read the same
// history layout.
IppStatus RunMultirate(FIRState_32f* s, const float* src, float* dst, int iters) {
    float* buf = s->Buf();
    const int H = s->hist, U = s->up, D = s->down, T = s->tapsLen;
    while (iters > 0) {
        const int it = iters < kMrChunkIters ? iters : kMrChunkIters;
        const int c = it * D;
        memcpy(buf + H, src, sizeof(float) * c);
        const float* x = buf + H;  // x[j], j >= -H
        const hxipp::fir::DotFn dot = hxipp::fir::SelectDot(hxipp::UseAvx2());
        if (D == 1 && U <= kMaxPhases) {
            // Interpolation: one contiguous FIR per output phase, interleaved into the output.
            float* tmp = s->Tmp();
            // The scratch holds one phase at a time, which is then spread out: output t of phase r
            // lands at t * U + r.
            for (int r = 0; r < U; ++r) {
                const int n = s->polyLen[r];
                if (n > 0)
                    dot(s->Poly() + s->polyAt[r], n, x + s->polyX[r], tmp, it);
                for (int t = 0; t < it; ++t)
                    dst[t * U + r] = n > 0 ? tmp[t] : 0.0f;
            }
            dst += it * U;
        } else if (U == 1) {
            // Decimation: the full-rate FIR (vectorised), every D-th output kept.
            float* tmp = s->Tmp();
            // With up = 1 the check allows only upPhase = 0, so the plain reversed taps apply. For
            // down = 4 and downPhase = 1 the outputs kept are tmp[1], tmp[5], tmp[9] and so on.
            dot(s->Rev(), T, x - T + 1, tmp, c);
            for (int t = 0; t < it; ++t)
                dst[t] = tmp[t * D + s->downPhase];
            dst += it;
        } else {
            MultirateDirect(s, x, dst, it);
            dst += it * U;
        }
        // Moves by the inputs consumed, not the outputs produced, so the history ends with the
        // newest input whatever the factors.
        memmove(buf, buf + c, sizeof(float) * H);
        src += c;
        iters -= it;
    }
    return ippStsNoErr;
}

// Uses a doubled circular delay line: dly must hold 2 * T floats, and *idx is the slot for the
// next sample. Both carry over to the next call.
IppStatus Direct(const Ipp32f* src, Ipp32f* dst, int n, const Ipp32f* taps, int T, Ipp32f* dly,
                 int* idx) {
    IPP_BAD_PTR(src);
    IPP_BAD_PTR(dst);
    IPP_BAD_PTR(taps);
    IPP_BAD_PTR(dly);
    IPP_BAD_PTR(idx);
    IPP_BAD_SIZE(n);
    if (T < 1)
        return ippStsFIRLenErr;
    if (*idx < 0 || *idx >= T)
        return ippStsOutOfRangeErr;
    int k = *idx;
    for (int i = 0; i < n; ++i) {
        // Read before dst[i] is written, which lets the in-place form pass one array for both.
        const float x = src[i];
        dly[k] = x;
        dly[k + T] = x;
        // Writing each sample twice makes the last T samples contiguous from the advanced k. With
        // T = 3 and k = 0, the sample goes to dly[0] and dly[3], k becomes 1, and the window dly[1
        // .. 3] ends with it.
        k = k + 1 == T ? 0 : k + 1;
        const float* w = dly + k;  // oldest first, newest at w[T - 1]
        float acc = 0.0f;
        for (int j = 0; j < T; ++j)
            acc += taps[j] * w[T - 1 - j];
        dst[i] = acc;
    }
    *idx = k;
    return ippStsNoErr;
}

}  // namespace

extern "C" {

// The result includes kAlign spare bytes, because ippsFIRInit_32f aligns the state within the
// caller's buffer.
IppStatus ippsFIRGetStateSize_32f(int tapsLen, int* pStateSize) {
    IPP_BAD_PTR(pStateSize);
    if (tapsLen < 1 || tapsLen > (1 << 24))
        return ippStsFIRLenErr;
    *pStateSize = static_cast<int>(Layout(tapsLen, 1, 1, false).total + hxipp::kAlign);
    return ippStsNoErr;
}

// *pp may point a little past buf, so the caller has to keep buf for releasing the memory. *pp is
// written only on success.
IppStatus ippsFIRInit_32f(IppsFIRState_32f** pp, const Ipp32f* taps, int tapsLen, const Ipp32f* dly,
                          Ipp8u* buf) {
    IPP_BAD_PTR(pp);
    IPP_BAD_PTR(buf);
    IppStatus st = CheckMr(taps, tapsLen, 1, 0, 1, 0);
    if (st != ippStsNoErr)
        return st;
    *pp = Build(hxipp::AlignPtr(buf), taps, tapsLen, 1, 0, 1, 0, false, dly);
    return ippStsNoErr;
}

IppStatus ippsFIRInitAlloc_32f(IppsFIRState_32f** pp, const Ipp32f* taps, int tapsLen,
                               const Ipp32f* dly) {
    IPP_BAD_PTR(pp);
    IppStatus st = CheckMr(taps, tapsLen, 1, 0, 1, 0);
    if (st != ippStsNoErr)
        return st;
    // No slack is added here: the block is used just as the allocator returns it.
    Ipp8u* mem = ippsMalloc_8u(static_cast<int>(Layout(tapsLen, 1, 1, false).total));
    if (!mem)
        return ippStsMemAllocErr;
    *pp = Build(mem, taps, tapsLen, 1, 0, 1, 0, false, dly);
    (*pp)->owned = 1;
    return ippStsNoErr;
}

IppStatus ippsFIRMRGetStateSize_32f(int tapsLen, int up, int down, int* pStateSize) {
    IPP_BAD_PTR(pStateSize);
    if (tapsLen < 1 || tapsLen > (1 << 24))
        return ippStsFIRLenErr;
    if (up < 1 || down < 1 || up > (1 << 16) || down > (1 << 16))
        return ippStsFIRMRFactorErr;
    *pStateSize = static_cast<int>(Layout(tapsLen, up, down, true).total + hxipp::kAlign);
    return ippStsNoErr;
}

// buf must be sized by ippsFIRMRGetStateSize_32f with the same tapsLen, up and down, since the
// chunk length depends on down and the delay line on up.
IppStatus ippsFIRMRInit_32f(IppsFIRState_32f** pp, const Ipp32f* taps, int tapsLen, int up,
                            int upPhase, int down, int downPhase, const Ipp32f* dly, Ipp8u* buf) {
    IPP_BAD_PTR(pp);
    IPP_BAD_PTR(buf);
    IppStatus st = CheckMr(taps, tapsLen, up, upPhase, down, downPhase);
    if (st != ippStsNoErr)
        return st;
    *pp = Build(hxipp::AlignPtr(buf), taps, tapsLen, up, upPhase, down, downPhase, true, dly);
    return ippStsNoErr;
}

IppStatus ippsFIRMRInitAlloc_32f(IppsFIRState_32f** pp, const Ipp32f* taps, int tapsLen, int up,
                                 int upPhase, int down, int downPhase, const Ipp32f* dly) {
    IPP_BAD_PTR(pp);
    IppStatus st = CheckMr(taps, tapsLen, up, upPhase, down, downPhase);
    if (st != ippStsNoErr)
        return st;
    Ipp8u* mem = ippsMalloc_8u(static_cast<int>(Layout(tapsLen, up, down, true).total));
    if (!mem)
        return ippStsMemAllocErr;
    *pp = Build(mem, taps, tapsLen, up, upPhase, down, downPhase, true, dly);
    (*pp)->owned = 1;
    return ippStsNoErr;
}

IppStatus ippsFIRFree_32f(IppsFIRState_32f* p) {
    IPP_BAD_PTR(p);
    FIRState_32f* s = Valid(p);
    if (!s || !s->owned)
        return ippStsContextMatchErr;
    // Cleared before the release so that the block no longer carries the mark Valid looks for.
    s->magic = 0;
    ippsFree(s);
    return ippStsNoErr;
}

IppStatus ippsFIR_32f(const Ipp32f* src, Ipp32f* dst, int numIters, IppsFIRState_32f* p) {
    IPP_BAD_PTR(src);
    IPP_BAD_PTR(dst);
    IPP_BAD_PTR(p);
    IPP_BAD_SIZE(numIters);
    FIRState_32f* s = Valid(p);
    if (!s)
        return ippStsContextMatchErr;
    if (s->multirate) {
        // In place only where the output does not outrun the input.
        return RunMultirate(s, src, dst, numIters);
    }
    return RunSingle(s, src, dst, numIters);
}

IppStatus ippsFIR_32f_I(Ipp32f* sd, int numIters, IppsFIRState_32f* p) {
    IPP_BAD_PTR(sd);
    IPP_BAD_PTR(p);
    IPP_BAD_SIZE(numIters);
    FIRState_32f* s = Valid(p);
    if (!s)
        return ippStsContextMatchErr;
    // Each pass writes up samples for every down samples read; with up above down it would
    // overwrite input that later passes still need.
    if (s->multirate && s->up > s->down)
        return ippStsBadArgErr;  // output outgrows the input
    return ippsFIR_32f(sd, sd, numIters, p);
}

// Single-rate only, since one multirate iteration may take several inputs and give several
// outputs. src is a by-value copy, so its address serves as a one-sample array.
IppStatus ippsFIROne_32f(Ipp32f src, Ipp32f* pDstVal, IppsFIRState_32f* p) {
    IPP_BAD_PTR(pDstVal);
    IPP_BAD_PTR(p);
    FIRState_32f* s = Valid(p);
    if (!s)
        return ippStsContextMatchErr;
    if (s->multirate)
        return ippStsBadArgErr;
    return RunSingle(s, &src, pDstVal, 1);
}

IppStatus ippsFIRGetTaps_32f(const IppsFIRState_32f* p, Ipp32f* taps) {
    IPP_BAD_PTR(p);
    IPP_BAD_PTR(taps);
    const FIRState_32f* s = Valid(p);
    if (!s)
        return ippStsContextMatchErr;
    memcpy(taps, s->Taps(), sizeof(float) * s->tapsLen);
    return ippStsNoErr;
}

// Takes as many taps as the state was built with; the length cannot change here. Later outputs
// apply the new taps to the existing history.
IppStatus ippsFIRSetTaps_32f(const Ipp32f* taps, IppsFIRState_32f* p) {
    IPP_BAD_PTR(taps);
    IPP_BAD_PTR(p);
    FIRState_32f* s = Valid(p);
    if (!s)
        return ippStsContextMatchErr;
    SetTaps(s, taps);
    return ippStsNoErr;
}

// Writes dlyLen samples, oldest first, in the form ippsFIRSetDlyLine_32f takes back. For a
// multirate state that is tapsLen / up rounded up, not tapsLen.
IppStatus ippsFIRGetDlyLine_32f(const IppsFIRState_32f* p, Ipp32f* dly) {
    IPP_BAD_PTR(p);
    IPP_BAD_PTR(dly);
    const FIRState_32f* s = Valid(p);
    if (!s)
        return ippStsContextMatchErr;
    memcpy(dly, s->Buf() + (s->hist - s->dlyLen), sizeof(float) * s->dlyLen);
    return ippStsNoErr;
}

// A null dly is accepted and resets the history to zeros.
IppStatus ippsFIRSetDlyLine_32f(IppsFIRState_32f* p, const Ipp32f* dly) {
    IPP_BAD_PTR(p);
    FIRState_32f* s = Valid(p);
    if (!s)
        return ippStsContextMatchErr;
    SetDly(s, dly);
    return ippStsNoErr;
}

IppStatus ippsFIR_Direct_32f(const Ipp32f* src, Ipp32f* dst, int numIters, const Ipp32f* taps,
                             int tapsLen, Ipp32f* dly, int* idx) {
    return Direct(src, dst, numIters, taps, tapsLen, dly, idx);
}

IppStatus ippsFIR_Direct_32f_I(Ipp32f* sd, int numIters, const Ipp32f* taps, int tapsLen,
                               Ipp32f* dly, int* idx) {
    return Direct(sd, sd, numIters, taps, tapsLen, dly, idx);
}

IppStatus ippsFIROne_Direct_32f(Ipp32f src, Ipp32f* pDstVal, const Ipp32f* taps, int tapsLen,
                                Ipp32f* dly, int* idx) {
    return Direct(&src, pDstVal, 1, taps, tapsLen, dly, idx);
}

}  // extern "C"
