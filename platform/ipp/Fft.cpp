// The ippsFFT entry points: argument checks, specification life cycle, dispatch to the engine.
#include "platform/ipp/FftCore.h"

#include <climits>

using hxipp::fft::Kind;
using hxipp::fft::Packing;
using hxipp::fft::Plan;

// The three specification types each hold just a Plan, so a pointer to one converts to a Plan
// pointer and back. Keeping them distinct lets the compiler reject a specification passed to the
// wrong family of functions.
struct FFTSpec_R_32f {
    Plan plan;
};
struct FFTSpec_C_32f {
    Plan plan;
};
struct FFTSpec_C_32fc {
    Plan plan;
};

namespace {

// Compares whole values instead of testing bits, so the caller must name exactly one of the four
// scaling modes.
bool ValidFlag(int flag) {
    return flag == IPP_FFT_DIV_FWD_BY_N || flag == IPP_FFT_DIV_INV_BY_N ||
           flag == IPP_FFT_DIV_BY_SQRTN || flag == IPP_FFT_NODIV_BY_ANY;
}

// The flag is judged first, so a call with both a bad flag and a bad order reports the flag. Sizes
// serves here as the test of the order, and the two sizes it yields are discarded.
IppStatus CheckArgs(Kind kind, int order, int flag) {
    if (!ValidFlag(flag))
        return ippStsFftFlagErr;
    size_t a, b;
    if (!hxipp::fft::Sizes(kind, order, &a, &b))
        return ippStsFftOrderErr;
    return ippStsNoErr;
}

// Writes the three results only after every check has passed; on an error the caller's variables
// keep their old values.
IppStatus GetSize(Kind kind, int order, int flag, int* pSpecSize, int* pSpecBufferSize,
                  int* pBufferSize) {
    IPP_BAD_PTR(pSpecSize);
    IPP_BAD_PTR(pSpecBufferSize);
    IPP_BAD_PTR(pBufferSize);
    IppStatus st = CheckArgs(kind, order, flag);
    if (st != ippStsNoErr)
        return st;
    size_t spec, work;
    // The result needs no test, because CheckArgs has just accepted the same kind and order.
    hxipp::fft::Sizes(kind, order, &spec, &work);
    // Sizes works in size_t but the interface returns int. A size of 2147483648 bytes would not
    // fit, so it is reported as an order that is too large.
    if (spec > INT_MAX || work > INT_MAX)
        return ippStsFftOrderErr;
    *pSpecSize = static_cast<int>(spec);
    // The tables are computed straight into the FFT state; callers that allocate the
    // initialisation buffer anyway get a small one.
    *pSpecBufferSize = static_cast<int>(hxipp::kAlign);
    *pBufferSize = static_cast<int>(work);
    return ippStsNoErr;
}

// Builds the plan in memory the caller supplies. Since that address is aligned first, *ppSpec may
// lie a little above pSpec; the caller must keep pSpec alive as long as the specification is used,
// and release it through pSpec. Nothing here sets owned, which Free requires.
template <typename Spec>
IppStatus Init(Kind kind, Spec** ppSpec, int order, int flag, Ipp8u* pSpec) {
    IPP_BAD_PTR(ppSpec);
    IPP_BAD_PTR(pSpec);
    IppStatus st = CheckArgs(kind, order, flag);
    if (st != ippStsNoErr)
        return st;
    Plan* p = hxipp::fft::Build(hxipp::AlignPtr(pSpec), kind, order, flag);
    *ppSpec = reinterpret_cast<Spec*>(p);
    return ippStsNoErr;
}

// Same checks as Init, but the plan gets its own block from ippsMalloc_8u. Init may lose bytes at
// the start of its buffer to alignment; here none are lost, so kAlign bytes fewer are requested.
template <typename Spec>
IppStatus InitAlloc(Kind kind, Spec** ppSpec, int order, int flag) {
    IPP_BAD_PTR(ppSpec);
    IppStatus st = CheckArgs(kind, order, flag);
    if (st != ippStsNoErr)
        return st;
    size_t spec, work;
    hxipp::fft::Sizes(kind, order, &spec, &work);
    // ippsMalloc_8u is already aligned, so the plan starts at the block itself.
    Ipp8u* mem = spec <= INT_MAX ? ippsMalloc_8u(static_cast<int>(spec - hxipp::kAlign)) : nullptr;
    // Covers both a specification too large for an int length and a failed allocation.
    if (!mem)
        return ippStsMemAllocErr;
    Plan* p = hxipp::fft::Build(mem, kind, order, flag);
    // Marks the plan as sitting at the start of an ippsMalloc block, which is what allows Free to
    // pass it to ippsFree.
    p->owned = 1;
    *ppSpec = reinterpret_cast<Spec*>(p);
    return ippStsNoErr;
}

// Turns an opaque specification into a plan, or null if it is null, lacks the magic value or was
// built for another kind. A real-transform plan given to a split-complex call is thus refused
// before its tables are used.
const Plan* Valid(const void* spec, Kind kind) {
    const Plan* p = static_cast<const Plan*>(spec);
    if (!p || p->magic != hxipp::fft::kMagic || p->kind != kind)
        return nullptr;
    return p;
}

// Releases specifications made by InitAlloc. One without owned set gives ippStsContextMatchErr and
// is left as it was, since its address need not be the start of a block.
template <typename Spec>
IppStatus Free(Kind kind, Spec* spec) {
    IPP_BAD_PTR(spec);
    Plan* p = const_cast<Plan*>(Valid(spec, kind));
    if (!p || !p->owned)
        return ippStsContextMatchErr;
    // Has to come before ippsFree, as the plan's memory may not be touched after that.
    p->magic = 0;
    ippsFree(p);
    return ippStsNoErr;
}

// Computes the size again from the order stored in the plan, by the same Sizes call that GetSize
// uses, so both report the same work size.
IppStatus BufSize(const void* spec, Kind kind, int* pSize) {
    IPP_BAD_PTR(spec);
    IPP_BAD_PTR(pSize);
    const Plan* p = Valid(spec, kind);
    if (!p)
        return ippStsContextMatchErr;
    size_t a, work;
    hxipp::fft::Sizes(kind, p->order, &a, &work);
    *pSize = static_cast<int>(work);
    return ippStsNoErr;
}

// Shared by all forward real transforms; pk selects the layout of the spectrum written to d. s and
// d are the same pointer in the in-place variants. buf is not checked here but goes to WorkArea
// together with the plan.
IppStatus RealFwd(const Ipp32f* s, Ipp32f* d, const IppsFFTSpec_R_32f* spec, Ipp8u* buf,
                  Packing pk) {
    IPP_BAD_PTR(s);
    IPP_BAD_PTR(d);
    IPP_BAD_PTR(spec);
    const Plan* p = Valid(spec, Kind::Real);
    if (!p)
        return ippStsContextMatchErr;
    hxipp::fft::RealForward(p, s, d, pk, hxipp::fft::WorkArea(p, buf));
    return ippStsNoErr;
}

// Mirror of RealFwd, except that pk now describes the input s; hence it follows s in the engine
// call, where the forward call has it after d.
IppStatus RealInv(const Ipp32f* s, Ipp32f* d, const IppsFFTSpec_R_32f* spec, Ipp8u* buf,
                  Packing pk) {
    IPP_BAD_PTR(s);
    IPP_BAD_PTR(d);
    IPP_BAD_PTR(spec);
    const Plan* p = Valid(spec, Kind::Real);
    if (!p)
        return ippStsContextMatchErr;
    hxipp::fft::RealInverse(p, s, pk, d, hxipp::fft::WorkArea(p, buf));
    return ippStsNoErr;
}

// Real and imaginary parts live in separate arrays, and all four pointers are checked, so purely
// real input still needs an array of zeros for si. inv chooses the direction; one plan serves
// both.
IppStatus Split(bool inv, const Ipp32f* sr, const Ipp32f* si, Ipp32f* dr, Ipp32f* di,
                const IppsFFTSpec_C_32f* spec, Ipp8u* buf) {
    IPP_BAD_PTR(sr);
    IPP_BAD_PTR(si);
    IPP_BAD_PTR(dr);
    IPP_BAD_PTR(di);
    IPP_BAD_PTR(spec);
    const Plan* p = Valid(spec, Kind::ComplexSplit);
    if (!p)
        return ippStsContextMatchErr;
    hxipp::fft::ComplexSplit(p, inv, sr, si, dr, di, hxipp::fft::WorkArea(p, buf));
    return ippStsNoErr;
}

// Counterpart of Split for samples stored as (re, im) pairs, needing one source and one
// destination.
IppStatus Inter(bool inv, const Ipp32fc* s, Ipp32fc* d, const IppsFFTSpec_C_32fc* spec,
                Ipp8u* buf) {
    IPP_BAD_PTR(s);
    IPP_BAD_PTR(d);
    IPP_BAD_PTR(spec);
    const Plan* p = Valid(spec, Kind::ComplexInterleaved);
    if (!p)
        return ippStsContextMatchErr;
    hxipp::fft::ComplexInterleaved(p, inv, s, d, hxipp::fft::WorkArea(p, buf));
    return ippStsNoErr;
}

}  // namespace

extern "C" {

// The algorithm hint is ignored. a, b and c receive the specification, initialisation buffer and
// work buffer sizes, in that order.
IppStatus ippsFFTGetSize_R_32f(int order, int flag, IppHintAlgorithm, int* a, int* b, int* c) {
    return GetSize(Kind::Real, order, flag, a, b, c);
}
IppStatus ippsFFTGetSize_C_32f(int order, int flag, IppHintAlgorithm, int* a, int* b, int* c) {
    return GetSize(Kind::ComplexSplit, order, flag, a, b, c);
}
IppStatus ippsFFTGetSize_C_32fc(int order, int flag, IppHintAlgorithm, int* a, int* b, int* c) {
    return GetSize(Kind::ComplexInterleaved, order, flag, a, b, c);
}
// Neither the hint nor the last pointer, the initialisation buffer, is used, so that pointer may
// be null.
IppStatus ippsFFTInit_R_32f(IppsFFTSpec_R_32f** pp, int order, int flag, IppHintAlgorithm,
                            Ipp8u* pSpec, Ipp8u*) {
    return Init(Kind::Real, pp, order, flag, pSpec);
}
IppStatus ippsFFTInit_C_32f(IppsFFTSpec_C_32f** pp, int order, int flag, IppHintAlgorithm,
                            Ipp8u* pSpec, Ipp8u*) {
    return Init(Kind::ComplexSplit, pp, order, flag, pSpec);
}
IppStatus ippsFFTInit_C_32fc(IppsFFTSpec_C_32fc** pp, int order, int flag, IppHintAlgorithm,
                             Ipp8u* pSpec, Ipp8u*) {
    return Init(Kind::ComplexInterleaved, pp, order, flag, pSpec);
}
IppStatus ippsFFTInitAlloc_R_32f(IppsFFTSpec_R_32f** pp, int order, int flag, IppHintAlgorithm) {
    return InitAlloc(Kind::Real, pp, order, flag);
}
IppStatus ippsFFTInitAlloc_C_32f(IppsFFTSpec_C_32f** pp, int order, int flag, IppHintAlgorithm) {
    return InitAlloc(Kind::ComplexSplit, pp, order, flag);
}
IppStatus ippsFFTInitAlloc_C_32fc(IppsFFTSpec_C_32fc** pp, int order, int flag, IppHintAlgorithm) {
    return InitAlloc(Kind::ComplexInterleaved, pp, order, flag);
}
// The Free and GetBufSize wrappers supply the kind that Valid compares with the one in the plan.
IppStatus ippsFFTFree_R_32f(IppsFFTSpec_R_32f* s) {
    return Free(Kind::Real, s);
}
IppStatus ippsFFTFree_C_32f(IppsFFTSpec_C_32f* s) {
    return Free(Kind::ComplexSplit, s);
}
IppStatus ippsFFTFree_C_32fc(IppsFFTSpec_C_32fc* s) {
    return Free(Kind::ComplexInterleaved, s);
}
IppStatus ippsFFTGetBufSize_R_32f(const IppsFFTSpec_R_32f* s, int* n) {
    return BufSize(s, Kind::Real, n);
}
IppStatus ippsFFTGetBufSize_C_32f(const IppsFFTSpec_C_32f* s, int* n) {
    return BufSize(s, Kind::ComplexSplit, n);
}
IppStatus ippsFFTGetBufSize_C_32fc(const IppsFFTSpec_C_32fc* s, int* n) {
    return BufSize(s, Kind::ComplexInterleaved, n);
}

// Perm keeps N real samples in N floats by placing the purely real last bin second. For order 3, N
// is 8 and d holds R0 R4 R1 I1 R2 I2 R3 I3.
IppStatus ippsFFTFwd_RToPerm_32f(const Ipp32f* s, Ipp32f* d, const IppsFFTSpec_R_32f* sp,
                                 Ipp8u* b) {
    return RealFwd(s, d, sp, b, Packing::Perm);
}
// In place: one array is both source and destination, so the input is overwritten.
IppStatus ippsFFTFwd_RToPerm_32f_I(Ipp32f* sd, const IppsFFTSpec_R_32f* sp, Ipp8u* b) {
    return RealFwd(sd, sd, sp, b, Packing::Perm);
}
IppStatus ippsFFTInv_PermToR_32f(const Ipp32f* s, Ipp32f* d, const IppsFFTSpec_R_32f* sp,
                                 Ipp8u* b) {
    return RealInv(s, d, sp, b, Packing::Perm);
}
IppStatus ippsFFTInv_PermToR_32f_I(Ipp32f* sd, const IppsFFTSpec_R_32f* sp, Ipp8u* b) {
    return RealInv(sd, sd, sp, b, Packing::Perm);
}
// Pack also needs N floats but leaves the last bin at the end: for N = 8, R0 R1 I1 R2 I2 R3 I3 R4.
IppStatus ippsFFTFwd_RToPack_32f(const Ipp32f* s, Ipp32f* d, const IppsFFTSpec_R_32f* sp,
                                 Ipp8u* b) {
    return RealFwd(s, d, sp, b, Packing::Pack);
}
IppStatus ippsFFTFwd_RToPack_32f_I(Ipp32f* sd, const IppsFFTSpec_R_32f* sp, Ipp8u* b) {
    return RealFwd(sd, sd, sp, b, Packing::Pack);
}
IppStatus ippsFFTInv_PackToR_32f(const Ipp32f* s, Ipp32f* d, const IppsFFTSpec_R_32f* sp,
                                 Ipp8u* b) {
    return RealInv(s, d, sp, b, Packing::Pack);
}
IppStatus ippsFFTInv_PackToR_32f_I(Ipp32f* sd, const IppsFFTSpec_R_32f* sp, Ipp8u* b) {
    return RealInv(sd, sd, sp, b, Packing::Pack);
}
// CCS stores the zero imaginary parts too, so d needs N + 2 floats: for N = 8 that is ten, R0 0 R1
// I1 R2 I2 R3 I3 R4 0.
IppStatus ippsFFTFwd_RToCCS_32f(const Ipp32f* s, Ipp32f* d, const IppsFFTSpec_R_32f* sp, Ipp8u* b) {
    return RealFwd(s, d, sp, b, Packing::Ccs);
}
IppStatus ippsFFTInv_CCSToR_32f(const Ipp32f* s, Ipp32f* d, const IppsFFTSpec_R_32f* sp, Ipp8u* b) {
    return RealInv(s, d, sp, b, Packing::Ccs);
}

IppStatus ippsFFTFwd_CToC_32f(const Ipp32f* sr, const Ipp32f* si, Ipp32f* dr, Ipp32f* di,
                              const IppsFFTSpec_C_32f* sp, Ipp8u* b) {
    return Split(false, sr, si, dr, di, sp, b);
}
// Each array is replaced by its own result: r serves as sr and dr, i as si and di.
IppStatus ippsFFTFwd_CToC_32f_I(Ipp32f* r, Ipp32f* i, const IppsFFTSpec_C_32f* sp, Ipp8u* b) {
    return Split(false, r, i, r, i, sp, b);
}
IppStatus ippsFFTInv_CToC_32f(const Ipp32f* sr, const Ipp32f* si, Ipp32f* dr, Ipp32f* di,
                              const IppsFFTSpec_C_32f* sp, Ipp8u* b) {
    return Split(true, sr, si, dr, di, sp, b);
}
IppStatus ippsFFTInv_CToC_32f_I(Ipp32f* r, Ipp32f* i, const IppsFFTSpec_C_32f* sp, Ipp8u* b) {
    return Split(true, r, i, r, i, sp, b);
}
IppStatus ippsFFTFwd_CToC_32fc(const Ipp32fc* s, Ipp32fc* d, const IppsFFTSpec_C_32fc* sp,
                               Ipp8u* b) {
    return Inter(false, s, d, sp, b);
}
IppStatus ippsFFTFwd_CToC_32fc_I(Ipp32fc* sd, const IppsFFTSpec_C_32fc* sp, Ipp8u* b) {
    return Inter(false, sd, sd, sp, b);
}
IppStatus ippsFFTInv_CToC_32fc(const Ipp32fc* s, Ipp32fc* d, const IppsFFTSpec_C_32fc* sp,
                               Ipp8u* b) {
    return Inter(true, s, d, sp, b);
}
IppStatus ippsFFTInv_CToC_32fc_I(Ipp32fc* sd, const IppsFFTSpec_C_32fc* sp, Ipp8u* b) {
    return Inter(true, sd, sd, sp, b);
}

}  // extern "C"
