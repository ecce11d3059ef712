// Signal primitives: vector arithmetic and statistics, sample conversion, FIR and IIR filters,
// FFTs and their packed-spectrum helpers, under the library's own names and argument orders.
//
// Conventions shared by every function:
// - A length below 1 is ippStsSizeErr and a null pointer is ippStsNullPtrErr; nothing is written
//   then. Arguments are checked before any output is touched.
// - Out-of-place functions may be called with the destination equal to a source (element by
//   element operations only); the _I forms work in place.
// - Scale factors follow the library's rule: an integer result is value * 2^-scaleFactor, a float
//   result of an integer source is source * 2^-scaleFactor.
// - No processing call allocates: specifications, states and work areas come from the Init or
//   InitAlloc calls. A null work buffer passed to an FFT uses the area kept in its specification.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t Ipp8u;
typedef int8_t Ipp8s;
typedef uint16_t Ipp16u;
typedef int16_t Ipp16s;
typedef uint32_t Ipp32u;
typedef int32_t Ipp32s;
typedef uint64_t Ipp64u;
typedef int64_t Ipp64s;
typedef float Ipp32f;
typedef double Ipp64f;

typedef struct {
    Ipp16s re;
    Ipp16s im;
} Ipp16sc;
typedef struct {
    Ipp32s re;
    Ipp32s im;
} Ipp32sc;
typedef struct {
    Ipp32f re;
    Ipp32f im;
} Ipp32fc;
typedef struct {
    Ipp64f re;
    Ipp64f im;
} Ipp64fc;

typedef enum {
    // warnings (the operation completed)
    ippStsNonIntelCpu = 20,
    ippStsNanArg = 9,
    ippStsLnNegArg = 8,
    ippStsLnZeroArg = 7,
    ippStsDivByZero = 6,
    ippStsSqrtNegArg = 3,
    ippStsNoOperation = 1,
    ippStsNoErr = 0,
    // errors (nothing was done)
    ippStsErr = -2,
    ippStsBadArgErr = -5,
    ippStsSizeErr = -6,
    ippStsNullPtrErr = -8,
    ippStsMemAllocErr = -9,
    ippStsNoMemErr = -9,
    ippStsDivByZeroErr = -10,
    ippStsOutOfRangeErr = -11,
    ippStsFftOrderErr = -15,
    ippStsFftFlagErr = -16,
    ippStsContextMatchErr = -17,
    ippStsNotSupportedModeErr = -14,
    ippStsIIROrderErr = -25,
    ippStsFIRLenErr = -26,
    ippStsFIRMRPhaseErr = -27,
    ippStsFIRMRFactorErr = -28,
    ippStsChannelErr = -47,
    ippStsHugeWinErr = -48,
} IppStatus;

typedef enum {
    ippAlgHintNone = 0,
    ippAlgHintFast = 1,
    ippAlgHintAccurate = 2,
} IppHintAlgorithm;

typedef enum {
    ippRndZero = 0,       // toward zero
    ippRndNear = 1,       // to nearest, halves to even
    ippRndFinancial = 2,  // to nearest, halves away from zero
    ippRndHintAccurate = 0x10,
} IppRoundMode;

typedef enum {
    ippCmpLess = 0,
    ippCmpLessEq = 1,
    ippCmpEq = 2,
    ippCmpGreaterEq = 3,
    ippCmpGreater = 4,
} IppCmpOp;

// FFT normalisation flags (exactly one of them).
#define IPP_FFT_DIV_FWD_BY_N 1
#define IPP_FFT_DIV_INV_BY_N 2
#define IPP_FFT_DIV_BY_SQRTN 4
#define IPP_FFT_NODIV_BY_ANY 8

// Processor features for ippGetCpuFeatures / ippSetCpuFeatures.
#define ippCPUID_SSE2 0x4ULL
#define ippCPUID_SSE3 0x8ULL
#define ippCPUID_SSSE3 0x10ULL
#define ippCPUID_SSE41 0x40ULL
#define ippCPUID_SSE42 0x80ULL
#define ippCPUID_AVX 0x100ULL
#define ippCPUID_AVX2 0x8000ULL
#define ippCPUID_AVX512F 0x100000ULL

// Opaque specifications and states.
typedef struct FFTSpec_R_32f IppsFFTSpec_R_32f;
typedef struct FFTSpec_C_32f IppsFFTSpec_C_32f;
typedef struct FFTSpec_C_32fc IppsFFTSpec_C_32fc;
typedef struct FIRState_32f IppsFIRState_32f;
typedef struct IIRState_32f IppsIIRState_32f;
typedef struct HilbertSpec_32f32fc IppsHilbertSpec_32f32fc;

// ---------------------------------------------------------------------------------------------
// Start-up, processor state and memory

// Selects the code path for the processor (AVX2 where present, else SSE2). Returns ippStsNoErr.
IppStatus ippStaticInit(void);
IppStatus ippInit(void);
// pFeaturesMask receives the ippCPUID_ bits of this processor; pCpuidInfoRegs (4 words) may be
// null.
IppStatus ippGetCpuFeatures(Ipp64u* pFeaturesMask, Ipp32u* pCpuidInfoRegs);
// Restricts the code paths to the given features (those the processor lacks are ignored); lets a
// program or a test run the baseline path on a machine that has more.
IppStatus ippSetCpuFeatures(Ipp64u features);
// The features in use now.
Ipp64u ippGetEnabledCpuFeatures(void);
const char* ippGetStatusString(IppStatus status);

// Flush-to-zero (control bit 0x8000) and denormals-are-zero (bit 0x40) of the calling thread's
// floating-point unit. pUMask, when not null, receives the control word as it was before.
IppStatus ippSetFlushToZero(int value, unsigned int* pUMask);
IppStatus ippSetDenormAreZeros(int value);

// The allocation hooks through which every library allocation goes (ippsMalloc_*, InitAlloc).
// A host may point them at its own allocator before the first allocation; by default they are
// the C library's. The library itself only calls i_malloc and i_free.
typedef void* (*IppMallocFunc)(size_t size);
typedef void* (*IppCallocFunc)(size_t count, size_t size);
typedef void* (*IppReallocFunc)(void* ptr, size_t size);
typedef void (*IppFreeFunc)(void* ptr);
extern IppMallocFunc i_malloc;
extern IppCallocFunc i_calloc;
extern IppReallocFunc i_realloc;
extern IppFreeFunc i_free;
// Installs a malloc/free pair as the hooks in one call (a kernel host installs its pool
// functions this way); i_calloc becomes pMalloc followed by zeroing, i_realloc is left unset
// (null) because a pool has no resize. Null arguments restore the C library's functions.
IppStatus ippSetMemoryFunctions(IppMallocFunc pMalloc, IppFreeFunc pFree);

// 64-byte aligned blocks of len elements from i_malloc; null when len < 1 or memory is short.
Ipp8u* ippsMalloc_8u(int len);
Ipp16s* ippsMalloc_16s(int len);
Ipp32s* ippsMalloc_32s(int len);
Ipp32f* ippsMalloc_32f(int len);
Ipp64f* ippsMalloc_64f(int len);
Ipp32fc* ippsMalloc_32fc(int len);
// Frees a block of any ippsMalloc_*; null is ignored.
void ippsFree(void* ptr);

// ---------------------------------------------------------------------------------------------
// Initialisation and copies

IppStatus ippsCopy_8u(const Ipp8u* pSrc, Ipp8u* pDst, int len);
IppStatus ippsCopy_16s(const Ipp16s* pSrc, Ipp16s* pDst, int len);
IppStatus ippsCopy_32s(const Ipp32s* pSrc, Ipp32s* pDst, int len);
IppStatus ippsCopy_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len);
IppStatus ippsCopy_64f(const Ipp64f* pSrc, Ipp64f* pDst, int len);
IppStatus ippsCopy_32fc(const Ipp32fc* pSrc, Ipp32fc* pDst, int len);
// Move allows overlapping source and destination.
IppStatus ippsMove_8u(const Ipp8u* pSrc, Ipp8u* pDst, int len);
IppStatus ippsMove_16s(const Ipp16s* pSrc, Ipp16s* pDst, int len);
IppStatus ippsMove_32s(const Ipp32s* pSrc, Ipp32s* pDst, int len);
IppStatus ippsMove_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len);
IppStatus ippsSet_8u(Ipp8u val, Ipp8u* pDst, int len);
IppStatus ippsSet_16s(Ipp16s val, Ipp16s* pDst, int len);
IppStatus ippsSet_32s(Ipp32s val, Ipp32s* pDst, int len);
IppStatus ippsSet_32f(Ipp32f val, Ipp32f* pDst, int len);
IppStatus ippsZero_8u(Ipp8u* pDst, int len);
IppStatus ippsZero_16s(Ipp16s* pDst, int len);
IppStatus ippsZero_32s(Ipp32s* pDst, int len);
IppStatus ippsZero_32f(Ipp32f* pDst, int len);
IppStatus ippsZero_64f(Ipp64f* pDst, int len);
IppStatus ippsZero_32fc(Ipp32fc* pDst, int len);

// ---------------------------------------------------------------------------------------------
// Arithmetic. Note the library's operand order: Sub gives src2 - src1, Div gives src2 / src1,
// and the in-place forms give srcDst - src and srcDst / src.

IppStatus ippsAdd_32f(const Ipp32f* pSrc1, const Ipp32f* pSrc2, Ipp32f* pDst, int len);
IppStatus ippsAdd_32f_I(const Ipp32f* pSrc, Ipp32f* pSrcDst, int len);
IppStatus ippsSub_32f(const Ipp32f* pSrc1, const Ipp32f* pSrc2, Ipp32f* pDst, int len);
IppStatus ippsSub_32f_I(const Ipp32f* pSrc, Ipp32f* pSrcDst, int len);
IppStatus ippsMul_32f(const Ipp32f* pSrc1, const Ipp32f* pSrc2, Ipp32f* pDst, int len);
IppStatus ippsMul_32f_I(const Ipp32f* pSrc, Ipp32f* pSrcDst, int len);
// A zero divisor gives the IEEE result (inf or NaN) and the warning ippStsDivByZero.
IppStatus ippsDiv_32f(const Ipp32f* pSrc1, const Ipp32f* pSrc2, Ipp32f* pDst, int len);
IppStatus ippsDiv_32f_I(const Ipp32f* pSrc, Ipp32f* pSrcDst, int len);

IppStatus ippsAddC_32f(const Ipp32f* pSrc, Ipp32f val, Ipp32f* pDst, int len);
IppStatus ippsAddC_32f_I(Ipp32f val, Ipp32f* pSrcDst, int len);
IppStatus ippsSubC_32f(const Ipp32f* pSrc, Ipp32f val, Ipp32f* pDst, int len);  // src - val
IppStatus ippsSubC_32f_I(Ipp32f val, Ipp32f* pSrcDst, int len);
IppStatus ippsSubCRev_32f(const Ipp32f* pSrc, Ipp32f val, Ipp32f* pDst, int len);  // val - src
IppStatus ippsSubCRev_32f_I(Ipp32f val, Ipp32f* pSrcDst, int len);
IppStatus ippsMulC_32f(const Ipp32f* pSrc, Ipp32f val, Ipp32f* pDst, int len);
IppStatus ippsMulC_32f_I(Ipp32f val, Ipp32f* pSrcDst, int len);
// val == 0 is ippStsDivByZeroErr.
IppStatus ippsDivC_32f(const Ipp32f* pSrc, Ipp32f val, Ipp32f* pDst, int len);
IppStatus ippsDivC_32f_I(Ipp32f val, Ipp32f* pSrcDst, int len);

// srcDst += src1 * src2; srcDst += src * val.
IppStatus ippsAddProduct_32f(const Ipp32f* pSrc1, const Ipp32f* pSrc2, Ipp32f* pSrcDst, int len);
IppStatus ippsAddProductC_32f(const Ipp32f* pSrc, const Ipp32f val, Ipp32f* pSrcDst, int len);

IppStatus ippsAbs_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len);
IppStatus ippsAbs_32f_I(Ipp32f* pSrcDst, int len);
IppStatus ippsSqr_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len);
IppStatus ippsSqr_32f_I(Ipp32f* pSrcDst, int len);
// Negative arguments give NaN and the warning ippStsSqrtNegArg.
IppStatus ippsSqrt_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len);
IppStatus ippsSqrt_32f_I(Ipp32f* pSrcDst, int len);
IppStatus ippsExp_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len);
IppStatus ippsExp_32f_I(Ipp32f* pSrcDst, int len);
// Natural logarithm. Zero gives -inf (warning ippStsLnZeroArg), a negative value NaN
// (warning ippStsLnNegArg).
IppStatus ippsLn_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len);
IppStatus ippsLn_32f_I(Ipp32f* pSrcDst, int len);
IppStatus ippsLog10_32f_A21(const Ipp32f* pSrc, Ipp32f* pDst, Ipp32s len);
// dst = src1 ^ ConstValue (C pow semantics), about 21 correct bits.
IppStatus ippsPowx_32f_A21(const Ipp32f* pSrc1, const Ipp32f ConstValue, Ipp32f* pDst, Ipp32s len);
// dst = src1 ^ src2.
IppStatus ippsPow_32f_A21(const Ipp32f* pSrc1, const Ipp32f* pSrc2, Ipp32f* pDst, Ipp32s len);

// ---------------------------------------------------------------------------------------------
// Statistics

// ippAlgHintAccurate sums in double precision; the other hints sum in float lanes.
IppStatus ippsSum_32f(const Ipp32f* pSrc, int len, Ipp32f* pSum, IppHintAlgorithm hint);
IppStatus ippsMean_32f(const Ipp32f* pSrc, int len, Ipp32f* pMean, IppHintAlgorithm hint);
IppStatus ippsDotProd_32f(const Ipp32f* pSrc1, const Ipp32f* pSrc2, int len, Ipp32f* pDp);
IppStatus ippsMin_32f(const Ipp32f* pSrc, int len, Ipp32f* pMin);
IppStatus ippsMax_32f(const Ipp32f* pSrc, int len, Ipp32f* pMax);
IppStatus ippsMinMax_32f(const Ipp32f* pSrc, int len, Ipp32f* pMin, Ipp32f* pMax);
// The index is that of the first occurrence.
IppStatus ippsMinIndx_32f(const Ipp32f* pSrc, int len, Ipp32f* pMin, int* pIndx);
IppStatus ippsMaxIndx_32f(const Ipp32f* pSrc, int len, Ipp32f* pMax, int* pIndx);
IppStatus ippsMaxAbs_32f(const Ipp32f* pSrc, int len, Ipp32f* pMaxAbs);
// srcDst = min(src, srcDst), max(src, srcDst), element by element.
IppStatus ippsMinEvery_32f_I(const Ipp32f* pSrc, Ipp32f* pSrcDst, int len);
IppStatus ippsMaxEvery_32f_I(const Ipp32f* pSrc, Ipp32f* pSrcDst, int len);

// ---------------------------------------------------------------------------------------------
// Thresholds and sorting

// relOp ippCmpLess: values below level become level; ippCmpGreater: values above level become
// level. Any other relOp is ippStsNotSupportedModeErr.
IppStatus ippsThreshold_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len, Ipp32f level,
                            IppCmpOp relOp);
IppStatus ippsThreshold_32f_I(Ipp32f* pSrcDst, int len, Ipp32f level, IppCmpOp relOp);
IppStatus ippsThreshold_LT_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len, Ipp32f level);
IppStatus ippsThreshold_LT_32f_I(Ipp32f* pSrcDst, int len, Ipp32f level);
IppStatus ippsThreshold_GT_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len, Ipp32f level);
IppStatus ippsThreshold_GT_32f_I(Ipp32f* pSrcDst, int len, Ipp32f level);
// Values below (above) level become value.
IppStatus ippsThreshold_LTVal_32f_I(Ipp32f* pSrcDst, int len, Ipp32f level, Ipp32f value);
IppStatus ippsThreshold_GTVal_32f_I(Ipp32f* pSrcDst, int len, Ipp32f level, Ipp32f value);

IppStatus ippsSortAscend_32f_I(Ipp32f* pSrcDst, int len);
IppStatus ippsSortDescend_32f_I(Ipp32f* pSrcDst, int len);
// Sorts in place and writes each element's original index; equal values keep their order.
IppStatus ippsSortIndexAscend_32f_I(Ipp32f* pSrcDst, int* pDstIdx, int len);
IppStatus ippsSortIndexDescend_32f_I(Ipp32f* pSrcDst, int* pDstIdx, int len);

// ---------------------------------------------------------------------------------------------
// Sample conversion. 24-bit samples are packed little-endian, 3 bytes each. Float-to-integer
// conversions saturate to the destination's range; NaN becomes 0.

IppStatus ippsConvert_8u32f(const Ipp8u* pSrc, Ipp32f* pDst, int len);
IppStatus ippsConvert_8s32f(const Ipp8s* pSrc, Ipp32f* pDst, int len);
IppStatus ippsConvert_16s32f(const Ipp16s* pSrc, Ipp32f* pDst, int len);
IppStatus ippsConvert_16s32f_Sfs(const Ipp16s* pSrc, Ipp32f* pDst, int len, int scaleFactor);
IppStatus ippsConvert_24s32f(const Ipp8u* pSrc, Ipp32f* pDst, int len);
IppStatus ippsConvert_24s32f_Sfs(const Ipp8u* pSrc, Ipp32f* pDst, int len, int scaleFactor);
IppStatus ippsConvert_32s32f(const Ipp32s* pSrc, Ipp32f* pDst, int len);
IppStatus ippsConvert_32s32f_Sfs(const Ipp32s* pSrc, Ipp32f* pDst, int len, int scaleFactor);
IppStatus ippsConvert_32f8s_Sfs(const Ipp32f* pSrc, Ipp8s* pDst, int len, IppRoundMode rndMode,
                                int scaleFactor);
IppStatus ippsConvert_32f8u_Sfs(const Ipp32f* pSrc, Ipp8u* pDst, int len, IppRoundMode rndMode,
                                int scaleFactor);
IppStatus ippsConvert_32f16s_Sfs(const Ipp32f* pSrc, Ipp16s* pDst, int len, IppRoundMode rndMode,
                                 int scaleFactor);
// Rounds to nearest (halves to even).
IppStatus ippsConvert_32f24s_Sfs(const Ipp32f* pSrc, Ipp8u* pDst, int len, int scaleFactor);
IppStatus ippsConvert_32f32s_Sfs(const Ipp32f* pSrc, Ipp32s* pDst, int len, IppRoundMode rndMode,
                                 int scaleFactor);
IppStatus ippsConvert_32f64f(const Ipp32f* pSrc, Ipp64f* pDst, int len);
IppStatus ippsConvert_64f32f(const Ipp64f* pSrc, Ipp32f* pDst, int len);

// Interleaving of ch_num channels of len frames each: pDst[frame * ch_num + ch] =
// pSrc[ch][frame], and back. ch_num < 1 is ippStsChannelErr.
IppStatus ippsInterleave_32f(const Ipp32f* const* pSrc, int ch_num, int len, Ipp32f* pDst);
IppStatus ippsDeinterleave_32f(const Ipp32f* pSrc, int ch_num, int len, Ipp32f** pDst);
IppStatus ippsInterleave_16s(const Ipp16s* const* pSrc, int ch_num, int len, Ipp16s* pDst);
IppStatus ippsDeinterleave_16s(const Ipp16s* pSrc, int ch_num, int len, Ipp16s** pDst);

// ---------------------------------------------------------------------------------------------
// Complex vectors

IppStatus ippsRealToCplx_32f(const Ipp32f* pSrcRe, const Ipp32f* pSrcIm, Ipp32fc* pDst, int len);
IppStatus ippsCplxToReal_32fc(const Ipp32fc* pSrc, Ipp32f* pDstRe, Ipp32f* pDstIm, int len);
IppStatus ippsConj_32fc(const Ipp32fc* pSrc, Ipp32fc* pDst, int len);
IppStatus ippsConj_32fc_I(Ipp32fc* pSrcDst, int len);
IppStatus ippsMul_32fc(const Ipp32fc* pSrc1, const Ipp32fc* pSrc2, Ipp32fc* pDst, int len);
IppStatus ippsMul_32fc_I(const Ipp32fc* pSrc, Ipp32fc* pSrcDst, int len);
IppStatus ippsMagnitude_32fc(const Ipp32fc* pSrc, Ipp32f* pDst, int len);
IppStatus ippsMagnitude_32f(const Ipp32f* pSrcRe, const Ipp32f* pSrcIm, Ipp32f* pDst, int len);
// dst = re^2 + im^2.
IppStatus ippsPowerSpectr_32fc(const Ipp32fc* pSrc, Ipp32f* pDst, int len);
IppStatus ippsPowerSpectr_32f(const Ipp32f* pSrcRe, const Ipp32f* pSrcIm, Ipp32f* pDst, int len);
// Magnitude and phase (atan2, -pi to pi) and back.
IppStatus ippsCartToPolar_32f(const Ipp32f* pSrcRe, const Ipp32f* pSrcIm, Ipp32f* pDstMagn,
                              Ipp32f* pDstPhase, int len);
IppStatus ippsCartToPolar_32fc(const Ipp32fc* pSrc, Ipp32f* pDstMagn, Ipp32f* pDstPhase, int len);
IppStatus ippsPolarToCart_32f(const Ipp32f* pSrcMagn, const Ipp32f* pSrcPhase, Ipp32f* pDstRe,
                              Ipp32f* pDstIm, int len);
IppStatus ippsPolarToCart_32fc(const Ipp32f* pSrcMagn, const Ipp32f* pSrcPhase, Ipp32fc* pDst,
                               int len);

// ---------------------------------------------------------------------------------------------
// Packed real spectra. For a real transform of even length N:
//   Perm: R0, R(N/2), R1, I1, R2, I2, ..., R(N/2-1), I(N/2-1)      (N floats)
//   Pack: R0, R1, I1, ..., R(N/2-1), I(N/2-1), R(N/2)                (N floats)
//   CCS:  R0, 0, R1, I1, ..., R(N/2-1), I(N/2-1), R(N/2), 0          (N + 2 floats)
// For odd N, Perm and Pack are both R0, R1, I1, ..., R((N-1)/2), I((N-1)/2).

// Element-wise complex product of two packed spectra of len floats (the purely real bins as real
// products).
IppStatus ippsMulPerm_32f(const Ipp32f* pSrc1, const Ipp32f* pSrc2, Ipp32f* pDst, int len);
IppStatus ippsMulPerm_32f_I(const Ipp32f* pSrc, Ipp32f* pSrcDst, int len);
IppStatus ippsMulPack_32f(const Ipp32f* pSrc1, const Ipp32f* pSrc2, Ipp32f* pDst, int len);
IppStatus ippsMulPack_32f_I(const Ipp32f* pSrc, Ipp32f* pSrcDst, int len);
// Expands a packed spectrum of a length-lenDst real signal to its lenDst complex bins, the upper
// half as conjugates of the lower.
IppStatus ippsConjPerm_32fc(const Ipp32f* pSrc, Ipp32fc* pDst, int lenDst);
IppStatus ippsConjPack_32fc(const Ipp32f* pSrc, Ipp32fc* pDst, int lenDst);
IppStatus ippsConjCcs_32fc(const Ipp32f* pSrc, Ipp32fc* pDst, int lenDst);

// ---------------------------------------------------------------------------------------------
// FFT of length 2^order, order 0 to 20 (1 to 20 for the real transforms).
// Forward: X[k] = sum x[t] e^(-j 2 pi k t / N); inverse: x[t] = sum X[k] e^(+j 2 pi k t / N),
// each divided as the flag says. hint is accepted and does not change the result.
//
// Two ways to make a specification:
// - InitAlloc / Free: the library allocates it (through i_malloc).
// - GetSize / Init: the caller gives pSpec of pSpecSize bytes (any alignment) and, optionally, an
//   initialisation buffer of pSpecBufferSize bytes; nothing is allocated and nothing needs freeing.
// The transforms take a work buffer of pBufferSize bytes (any alignment) or null, in which case
// the FFT state's own work area is used (then one state serves one thread at a time).

IppStatus ippsFFTGetSize_R_32f(int order, int flag, IppHintAlgorithm hint, int* pSpecSize,
                               int* pSpecBufferSize, int* pBufferSize);
IppStatus ippsFFTGetSize_C_32f(int order, int flag, IppHintAlgorithm hint, int* pSpecSize,
                               int* pSpecBufferSize, int* pBufferSize);
IppStatus ippsFFTGetSize_C_32fc(int order, int flag, IppHintAlgorithm hint, int* pSpecSize,
                                int* pSpecBufferSize, int* pBufferSize);
IppStatus ippsFFTInit_R_32f(IppsFFTSpec_R_32f** ppFFTSpec, int order, int flag,
                            IppHintAlgorithm hint, Ipp8u* pSpec, Ipp8u* pSpecBuffer);
IppStatus ippsFFTInit_C_32f(IppsFFTSpec_C_32f** ppFFTSpec, int order, int flag,
                            IppHintAlgorithm hint, Ipp8u* pSpec, Ipp8u* pSpecBuffer);
IppStatus ippsFFTInit_C_32fc(IppsFFTSpec_C_32fc** ppFFTSpec, int order, int flag,
                             IppHintAlgorithm hint, Ipp8u* pSpec, Ipp8u* pSpecBuffer);
IppStatus ippsFFTInitAlloc_R_32f(IppsFFTSpec_R_32f** ppFFTSpec, int order, int flag,
                                 IppHintAlgorithm hint);
IppStatus ippsFFTInitAlloc_C_32f(IppsFFTSpec_C_32f** ppFFTSpec, int order, int flag,
                                 IppHintAlgorithm hint);
IppStatus ippsFFTInitAlloc_C_32fc(IppsFFTSpec_C_32fc** ppFFTSpec, int order, int flag,
                                  IppHintAlgorithm hint);
// Frees an InitAlloc specification; a specification made by Init is left alone (its memory is
// the caller's) and gives ippStsContextMatchErr.
IppStatus ippsFFTFree_R_32f(IppsFFTSpec_R_32f* pFFTSpec);
IppStatus ippsFFTFree_C_32f(IppsFFTSpec_C_32f* pFFTSpec);
IppStatus ippsFFTFree_C_32fc(IppsFFTSpec_C_32fc* pFFTSpec);
IppStatus ippsFFTGetBufSize_R_32f(const IppsFFTSpec_R_32f* pFFTSpec, int* pBufferSize);
IppStatus ippsFFTGetBufSize_C_32f(const IppsFFTSpec_C_32f* pFFTSpec, int* pBufferSize);
IppStatus ippsFFTGetBufSize_C_32fc(const IppsFFTSpec_C_32fc* pFFTSpec, int* pBufferSize);

IppStatus ippsFFTFwd_RToPerm_32f(const Ipp32f* pSrc, Ipp32f* pDst,
                                 const IppsFFTSpec_R_32f* pFFTSpec, Ipp8u* pBuffer);
IppStatus ippsFFTFwd_RToPerm_32f_I(Ipp32f* pSrcDst, const IppsFFTSpec_R_32f* pFFTSpec,
                                   Ipp8u* pBuffer);
IppStatus ippsFFTInv_PermToR_32f(const Ipp32f* pSrc, Ipp32f* pDst,
                                 const IppsFFTSpec_R_32f* pFFTSpec, Ipp8u* pBuffer);
IppStatus ippsFFTInv_PermToR_32f_I(Ipp32f* pSrcDst, const IppsFFTSpec_R_32f* pFFTSpec,
                                   Ipp8u* pBuffer);
IppStatus ippsFFTFwd_RToPack_32f(const Ipp32f* pSrc, Ipp32f* pDst,
                                 const IppsFFTSpec_R_32f* pFFTSpec, Ipp8u* pBuffer);
IppStatus ippsFFTFwd_RToPack_32f_I(Ipp32f* pSrcDst, const IppsFFTSpec_R_32f* pFFTSpec,
                                   Ipp8u* pBuffer);
IppStatus ippsFFTInv_PackToR_32f(const Ipp32f* pSrc, Ipp32f* pDst,
                                 const IppsFFTSpec_R_32f* pFFTSpec, Ipp8u* pBuffer);
IppStatus ippsFFTInv_PackToR_32f_I(Ipp32f* pSrcDst, const IppsFFTSpec_R_32f* pFFTSpec,
                                   Ipp8u* pBuffer);
// CCS spectra take N + 2 floats.
IppStatus ippsFFTFwd_RToCCS_32f(const Ipp32f* pSrc, Ipp32f* pDst, const IppsFFTSpec_R_32f* pFFTSpec,
                                Ipp8u* pBuffer);
IppStatus ippsFFTInv_CCSToR_32f(const Ipp32f* pSrc, Ipp32f* pDst, const IppsFFTSpec_R_32f* pFFTSpec,
                                Ipp8u* pBuffer);

IppStatus ippsFFTFwd_CToC_32f(const Ipp32f* pSrcRe, const Ipp32f* pSrcIm, Ipp32f* pDstRe,
                              Ipp32f* pDstIm, const IppsFFTSpec_C_32f* pFFTSpec, Ipp8u* pBuffer);
IppStatus ippsFFTFwd_CToC_32f_I(Ipp32f* pSrcDstRe, Ipp32f* pSrcDstIm,
                                const IppsFFTSpec_C_32f* pFFTSpec, Ipp8u* pBuffer);
IppStatus ippsFFTInv_CToC_32f(const Ipp32f* pSrcRe, const Ipp32f* pSrcIm, Ipp32f* pDstRe,
                              Ipp32f* pDstIm, const IppsFFTSpec_C_32f* pFFTSpec, Ipp8u* pBuffer);
IppStatus ippsFFTInv_CToC_32f_I(Ipp32f* pSrcDstRe, Ipp32f* pSrcDstIm,
                                const IppsFFTSpec_C_32f* pFFTSpec, Ipp8u* pBuffer);
IppStatus ippsFFTFwd_CToC_32fc(const Ipp32fc* pSrc, Ipp32fc* pDst,
                               const IppsFFTSpec_C_32fc* pFFTSpec, Ipp8u* pBuffer);
IppStatus ippsFFTFwd_CToC_32fc_I(Ipp32fc* pSrcDst, const IppsFFTSpec_C_32fc* pFFTSpec,
                                 Ipp8u* pBuffer);
IppStatus ippsFFTInv_CToC_32fc(const Ipp32fc* pSrc, Ipp32fc* pDst,
                               const IppsFFTSpec_C_32fc* pFFTSpec, Ipp8u* pBuffer);
IppStatus ippsFFTInv_CToC_32fc_I(Ipp32fc* pSrcDst, const IppsFFTSpec_C_32fc* pFFTSpec,
                                 Ipp8u* pBuffer);

// ---------------------------------------------------------------------------------------------
// Hilbert transform: the analytic signal of length `length` (any length >= 1). dst.re is the
// source; dst.im its Hilbert transform, computed through a DFT of that length: bin 0 (and bin
// length/2 for even lengths) kept, the positive frequencies doubled, the negative ones cleared.

IppStatus ippsHilbertInitAlloc_32f32fc(IppsHilbertSpec_32f32fc** pSpec, int length,
                                       IppHintAlgorithm hint);
IppStatus ippsHilbertFree_32f32fc(IppsHilbertSpec_32f32fc* pSpec);
IppStatus ippsHilbert_32f32fc(const Ipp32f* pSrc, Ipp32fc* pDst, IppsHilbertSpec_32f32fc* pSpec);

// ---------------------------------------------------------------------------------------------
// FIR filters: y[n] = sum over k < tapsLen of taps[k] * x[n - k].
//
// Single-rate delay lines hold the last tapsLen inputs in time order (pDlyLine[tapsLen - 1] is
// the newest); null means silence. Multirate filters upsample by upFactor (input j at upsampled
// position j * upFactor + upPhase, zeros between), filter, and keep every downFactor-th sample
// from downPhase; numIters iterations take numIters * downFactor inputs and give numIters *
// upFactor outputs. Their delay line holds (tapsLen + upFactor - 1) / upFactor inputs.

IppStatus ippsFIRGetStateSize_32f(int tapsLen, int* pStateSize);
IppStatus ippsFIRInit_32f(IppsFIRState_32f** ppState, const Ipp32f* pTaps, int tapsLen,
                          const Ipp32f* pDlyLine, Ipp8u* pBuffer);
IppStatus ippsFIRInitAlloc_32f(IppsFIRState_32f** ppState, const Ipp32f* pTaps, int tapsLen,
                               const Ipp32f* pDlyLine);
IppStatus ippsFIRMRGetStateSize_32f(int tapsLen, int upFactor, int downFactor, int* pStateSize);
IppStatus ippsFIRMRInit_32f(IppsFIRState_32f** ppState, const Ipp32f* pTaps, int tapsLen,
                            int upFactor, int upPhase, int downFactor, int downPhase,
                            const Ipp32f* pDlyLine, Ipp8u* pBuffer);
IppStatus ippsFIRMRInitAlloc_32f(IppsFIRState_32f** ppState, const Ipp32f* pTaps, int tapsLen,
                                 int upFactor, int upPhase, int downFactor, int downPhase,
                                 const Ipp32f* pDlyLine);
// Frees an InitAlloc state; a state made by Init gives ippStsContextMatchErr and is left alone.
IppStatus ippsFIRFree_32f(IppsFIRState_32f* pState);
IppStatus ippsFIR_32f(const Ipp32f* pSrc, Ipp32f* pDst, int numIters, IppsFIRState_32f* pState);
IppStatus ippsFIR_32f_I(Ipp32f* pSrcDst, int numIters, IppsFIRState_32f* pState);
// One input sample, one output sample (single-rate states only).
IppStatus ippsFIROne_32f(Ipp32f src, Ipp32f* pDstVal, IppsFIRState_32f* pState);
IppStatus ippsFIRGetTaps_32f(const IppsFIRState_32f* pState, Ipp32f* pTaps);
// Replaces the taps (same length) and keeps the delay line.
IppStatus ippsFIRSetTaps_32f(const Ipp32f* pTaps, IppsFIRState_32f* pState);
IppStatus ippsFIRGetDlyLine_32f(const IppsFIRState_32f* pState, Ipp32f* pDlyLine);
IppStatus ippsFIRSetDlyLine_32f(IppsFIRState_32f* pState, const Ipp32f* pDlyLine);

// Stateless forms over a caller-kept delay line of 2 * tapsLen floats and its index
// (0 <= index < tapsLen, start with zeros and 0): each input is written at dly[index] and
// dly[index + tapsLen], the index advances modulo tapsLen, and dly[index .. index + tapsLen - 1]
// is then the window, oldest first.
IppStatus ippsFIR_Direct_32f(const Ipp32f* pSrc, Ipp32f* pDst, int numIters, const Ipp32f* pTaps,
                             int tapsLen, Ipp32f* pDlyLine, int* pDlyLineIndex);
IppStatus ippsFIR_Direct_32f_I(Ipp32f* pSrcDst, int numIters, const Ipp32f* pTaps, int tapsLen,
                               Ipp32f* pDlyLine, int* pDlyLineIndex);
IppStatus ippsFIROne_Direct_32f(Ipp32f src, Ipp32f* pDstVal, const Ipp32f* pTaps, int tapsLen,
                                Ipp32f* pDlyLine, int* pDlyLineIndex);

// ---------------------------------------------------------------------------------------------
// IIR filters.
// Biquad cascades: numBq sections of six taps b0 b1 b2 a0 a1 a2 each (normalised by a0, which
// must not be 0: ippStsDivByZeroErr), y = (b0 x + b1 x[-1] + b2 x[-2] - a1 y[-1] - a2 y[-2]) / a0
// before the normalisation. The delay line is 2 * numBq values (transposed direct form II
// state, two per section); null means silence.
// Arbitrary order: taps b0..b(order), a0..a(order); delay line of order values.
// The state may sit at any alignment inside pBuf.

IppStatus ippsIIRGetStateSize_BiQuad_32f(int numBq, int* pBufferSize);
IppStatus ippsIIRInit_BiQuad_32f(IppsIIRState_32f** ppState, const Ipp32f* pTaps, int numBq,
                                 const Ipp32f* pDlyLine, Ipp8u* pBuf);
IppStatus ippsIIRInitAlloc_BiQuad_32f(IppsIIRState_32f** ppState, const Ipp32f* pTaps, int numBq,
                                      const Ipp32f* pDlyLine);
IppStatus ippsIIRGetStateSize_32f(int order, int* pBufferSize);
IppStatus ippsIIRInit_32f(IppsIIRState_32f** ppState, const Ipp32f* pTaps, int order,
                          const Ipp32f* pDlyLine, Ipp8u* pBuf);
IppStatus ippsIIRInitAlloc_32f(IppsIIRState_32f** ppState, const Ipp32f* pTaps, int order,
                               const Ipp32f* pDlyLine);
// Frees an InitAlloc state; a state made by Init gives ippStsContextMatchErr and is left alone.
IppStatus ippsIIRFree_32f(IppsIIRState_32f* pState);
IppStatus ippsIIR_32f(const Ipp32f* pSrc, Ipp32f* pDst, int len, IppsIIRState_32f* pState);
IppStatus ippsIIR_32f_I(Ipp32f* pSrcDst, int len, IppsIIRState_32f* pState);
IppStatus ippsIIROne_32f(Ipp32f src, Ipp32f* pDstVal, IppsIIRState_32f* pState);
// Replaces the taps (same layout) and keeps the delay line.
IppStatus ippsIIRSetTaps_32f(const Ipp32f* pTaps, IppsIIRState_32f* pState);
IppStatus ippsIIRGetDlyLine_32f(const IppsIIRState_32f* pState, Ipp32f* pDlyLine);
// Null clears the delay line.
IppStatus ippsIIRSetDlyLine_32f(IppsIIRState_32f* pState, const Ipp32f* pDlyLine);

#ifdef __cplusplus
}
#endif
