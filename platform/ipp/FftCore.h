// The FFT engine behind the ippsFFT calls: a split-format (separate real and imaginary arrays)
// complex transform of 2^k points as radix-8 Stockham stages (radix-4 ones last where k is not
// a multiple of 3, first for 32 points; a radix-2 one last for 128 points, alone for 2),
// each stage out of place into the other buffer so that no bit reversal pass is needed. Real
// transforms of n points run through the complex transform of n / 2 points (on eight lanes in
// registers for the forward one of 128 points and the inverse ones of 64, 128 and 256). On
// vectors of eight lanes or more the interleaved complex transform runs as decimation-in-time
// passes of its own (FftDitKernels.inl) from 512 points up (at 4096 points in two halves of two
// passes each, which hand each other groups that stay in the first-level cache), and the one
// of 256 points as two radix-16 passes.
#pragma once

#include "platform/ipp/IppInternal.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace hxipp::fft {

constexpr int kMaxOrder = 20;

enum class Kind : uint32_t { Real = 1, ComplexSplit = 2, ComplexInterleaved = 3 };

struct Stage {
    int radix;    // 8, 4 or 2
    int L;        // sub-transform length the stage splits
    int s;        // stride (m / L)
    uint32_t tw;  // float offset of the stage's twiddles from the plan's twiddle block
};

// A decimation-in-time pass (FftDitKernels.inl): radix R over sub-transforms of ns points.
struct DitStage {
    int radix;    // 8 or 4
    int ns;       // length of the sub-transforms it combines (1 for the first)
    uint32_t tw;  // float offset of its twiddles from Plan::TwDit
};

// One radix stage from (xr, xi) to (yr, yi), m points in all.
using StageFn = void (*)(const Stage& st, const float* tw, const float* xr, const float* xi,
                         float* yr, float* yi, int m);

struct Kernels {
    int lanes;  // vector width; 0: the fused first and last stages are not available
    StageFn radix8;
    StageFn radix4;
    StageFn radix2;
    // Interleaved pairs to split arrays and back (the latter scaled by k).
    void (*deinterleave)(const float* src, float* re, float* im, int m);
    void (*interleave)(const float* re, const float* im, float* dst, int m, float k);
    void (*scale)(float* v, int n, float k);
    // Real transforms: bins 1 .. m - 1 between the half-size spectrum and the packed one, whose
    // pair j sits at 2 j + off.
    void (*realPost)(const float* zr, const float* zi, const float* c, const float* sn, float* y,
                     int m, float k, int off);
    void (*realPre)(const float* y, int off, const float* c, const float* sn, float* ar, float* ai,
                    int m);
    // The first stage (s == 1, radix 8 or 4) reading interleaved pairs, and the last one (L of 8,
    // 4 or 2, no twiddles) writing them scaled by k; swap exchanges the two parts of every pair.
    // Used where the stage has at least `lanes` butterflies per vector loop.
    void (*firstInter)(const Stage& st, const float* tw, const float* x, bool swap, float* yr,
                       float* yi);
    void (*lastInter)(const Stage& st, const float* xr, const float* xi, float* y, bool swap,
                      float k);
    // 64 interleaved points to 64, both radix-8 stages in registers (twLane the first stage's
    // twiddles in kLaneOrder): what firstInter and lastInter give, without the pass through
    // memory. Null where the vectors are not eight lanes wide.
    void (*inter64)(const float* twLane, const float* x, float* y, bool swap, float k);
    // 32 interleaved points to split (zr, zi), the radix-4 stage (tw its twiddles) and the
    // radix-8 one in registers. Null where the vectors are not eight lanes wide.
    void (*inter32)(const float* tw, const float* x, float* zr, float* zi);
    // The eight-lane forms of the radix-8 first stage and of the last stage (null where the
    // vectors are narrower; wider ones take only the first, for the stages that have too few
    // butterflies for their width). The first stage reads each group of eight pairs with
    // two loads and one shuffle per vector, which leaves the lanes in kLaneOrder (its twiddles,
    // twLane, are stored in that order); it writes each group of eight outputs in order or, with
    // lanes, in kLaneOrder, an order every later stage keeps (they never move data within a
    // group of eight), so that lastInterLanes writes the pairs with two full stores per vector.
    void (*firstInterLanes)(const Stage& st, const float* twLane, const float* x, bool swap,
                            bool lanes, float* yr, float* yi);
    void (*lastInterLanes)(const Stage& st, const float* xr, const float* xi, float* y, bool swap,
                           float k);
    // 128 interleaved points to 128 (the plan's stages 8, 8 and 2): the first stage as
    // firstInterLanes, the rest in registers as a twiddled radix-2 step and two radix-8 ones;
    // w16 the second stage's twiddles, s 256 floats of scratch. Null where the vectors are not
    // eight lanes wide.
    void (*inter128)(const float* twLane, const float* w16, const float* x, float* y, bool swap,
                     float k, float* s);
    // 256 interleaved points to 256 as two radix-16 Stockham passes, the first (tw16 its
    // twiddles, see Plan::Tw16) into the split pair (wr, wi), the second from there to the
    // destination. Null where the vectors are not eight lanes wide.
    void (*inter256)(const float* tw16, const float* x, float* y, bool swap, float k, float* wr,
                     float* wi);
    // The decimation-in-time passes of the interleaved transform: the first (radix 8, no
    // twiddles) from the pairs to a split pair, the middle ones of radix 8 and 4, and the last
    // ones of radix 8 and 4 to the pairs, scaled by k; tw is Plan::TwDit. Null where the vectors
    // are narrower than eight lanes (the first is the eight-lane one on wider vectors too).
    void (*ditFirst)(const float* x, bool swap, float* yr, float* yi, int m);
    void (*ditMid8)(const DitStage& st, const float* tw, const float* xr, const float* xi,
                    float* yr, float* yi, int m);
    void (*ditMid4)(const DitStage& st, const float* tw, const float* xr, const float* xi,
                    float* yr, float* yi, int m);
    void (*ditLast8)(const DitStage& st, const float* tw, const float* xr, const float* xi,
                     float* y, bool swap, float k);
    void (*ditLast4)(const DitStage& st, const float* tw, const float* xr, const float* xi,
                     float* y, bool swap, float k);
    // The real inverse of 64 and 128 points whole (realInv32, realInv64: m of 32 and 64), from
    // the packed spectrum y whose pair j sits at 2 j + off, x0 and xm its DC and Nyquist values,
    // to the samples x scaled by k; tw the plan's first-stage twiddles, c and sn as for realPre.
    // And the real forward one's half-size transform of 64 points, from the pairs to split
    // arrays, both stages in registers. Null where the vectors are not eight lanes wide.
    void (*realInv32)(const float* tw, const float* y, int off, float x0, float xm,
                      const float* c, const float* sn, float* x, float k);
    void (*realInv64)(const float* tw, const float* y, int off, float x0, float xm,
                      const float* c, const float* sn, float* x, float k);
    void (*interSplit64)(const float* tw, const float* x, float* zr, float* zi);
    // realPre's bins 0 .. m - 1 as interleaved pairs z[2 j], z[2 j + 1] (x0 and xm as for
    // realInv32), for the interleaved transforms.
    void (*realPreInter)(const float* y, int off, float x0, float xm, const float* c,
                         const float* sn, float* z, int m);
    // The four radix-8 decimation-in-time passes of 4096 points (st the plan's, tw
    // Plan::TwDit) as two halves of two, each half's first pass handing its second one groups
    // that stay in the first-level cache (sr, si: 512 floats each), (wr, wi) between the
    // halves: the passes' results, scaled by k. Null where the vectors are not eight lanes wide.
    void (*ditHalves)(const DitStage* st, const float* tw, const float* x, bool swap, float* y,
                      float k, float* wr, float* wi, float* sr, float* si);
    // The first two decimation-in-time passes (radix 8; tw8 the second one's twiddles) of 8192
    // points from the pairs x into (wr, wi), through the scratch (sr, si: 512 floats each) in
    // groups that stay in the first-level cache, as ditHalves' first half does. Null where the
    // vectors are not eight lanes wide.
    void (*ditFirstTwo)(const float* tw8, const float* x, bool swap, float* wr, float* wi,
                        float* sr, float* si);
};

// Lane l of an eight-lane vector filled by the first stage's loads holds element kLaneOrder[l]
// of its group of eight (the order is its own inverse).
constexpr int kLaneOrder[8] = {0, 1, 4, 5, 2, 3, 6, 7};

const Kernels& ScalarKernels();
const Kernels& Sse2Kernels();
const Kernels& Avx2Kernels();
bool Avx2Available();
// The eight-lane decimation-in-time kernels that GCC schedules better before register allocation
// than after (FftDitAvx2.cpp, compiled with that scheduling): the first pass and the radix-4
// ones, Kernels' ditFirst, ditMid4 and ditLast4.
void DitFirstAvx2(const float* x, bool swap, float* yr, float* yi, int m);
void DitMid4Avx2(const DitStage& st, const float* tw, const float* xr, const float* xi, float* yr,
                 float* yi, int m);
void DitLast4Avx2(const DitStage& st, const float* tw, const float* xr, const float* xi, float* y,
                  bool swap, float k);
// Sixteen lanes where the stages allow, the AVX2 kernels elsewhere: the AVX2 results, faster.
const Kernels& Avx512Kernels();
bool Avx512Available();

// Lives at the (64-byte aligned) start of a specification; every table is found by offset, so
// the memory holds no pointer into itself.
struct Plan {
    uint32_t magic;
    Kind kind;
    int order;
    int flag;
    int n;      // transform length
    int m;      // complex core length (n, or n / 2 for real transforms)
    int owned;  // made by InitAlloc: freed by Free
    float fwdScale;
    float invScale;
    int nStages;
    Stage stages[kMaxOrder];
    uint32_t twBytes;      // byte offset of the stage twiddles
    uint32_t twLaneBytes;  // the radix-8 first stage's twiddles in kLaneOrder; 0: none
    // The 256-point interleaved transform's radix-16 first pass: w^(r p) (w = e^(-j 2 pi / 256))
    // for r = 1 .. 15 and p < 16, real parts at 32 (r - 1) + i, imaginary at 32 (r - 1) + 16 + i,
    // where position i holds p = (i & ~7) + kLaneOrder[i & 7]; 0: none.
    uint32_t tw16Bytes;
    // The interleaved transform's decimation-in-time passes (none: nDit 0) and their twiddles:
    // for each pass after the first, w_L^(j k) (L = radix ns, j = 1 .. radix - 1, k < ns), per
    // run of sixteen k (eight where ns is 8; k in kLaneOrder within each eight) the run's real
    // parts of each j, then its imaginary parts.
    int nDit;
    DitStage dit[kMaxOrder];
    uint32_t twDitBytes;
    uint32_t realTwBytes;  // byte offset of the real-transform twiddles (cos, sin of 2 pi k / n)
    uint32_t workBytes;    // byte offset of the internal work area
    uint32_t workSize;     // its size in bytes
    uint32_t totalSize;

    const float* Tw() const { return At<float>(twBytes); }
    const float* TwLane() const { return At<float>(twLaneBytes); }
    const float* Tw16() const { return At<float>(tw16Bytes); }
    const float* TwDit() const { return At<float>(twDitBytes); }
    const float* RealTw() const { return At<float>(realTwBytes); }
    float* Work() const { return const_cast<float*>(At<float>(workBytes)); }

    template <typename T>
    const T* At(uint32_t off) const {
        return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(this) + off);
    }
};

constexpr uint32_t kMagic = 0x46465431;  // "FFT1"

// Sizes for a plan of the kind and order: the FFT state (with alignment slack) and the
// external work buffer (with alignment slack).
bool Sizes(Kind kind, int order, size_t* specBytes, size_t* workBytes);
// Builds the plan in aligned memory of at least specBytes - kAlign bytes.
Plan* Build(void* aligned, Kind kind, int order, int flag);
// The work area: the caller's buffer (aligned up) or the plan's own.
float* WorkArea(const Plan* p, Ipp8u* buffer);

// Transforms. Sources and destinations may coincide.
void ComplexSplit(const Plan* p, bool inverse, const float* xr, const float* xi, float* yr,
                  float* yi, float* work);
void ComplexInterleaved(const Plan* p, bool inverse, const Ipp32fc* x, Ipp32fc* y, float* work);
// Real transforms between n samples and a packed spectrum (n floats, n + 2 for CCS).
enum class Packing { Perm, Pack, Ccs };
void RealForward(const Plan* p, const float* x, float* y, Packing packing, float* work);
void RealInverse(const Plan* p, const float* y, Packing packing, float* x, float* work);

}  // namespace hxipp::fft
