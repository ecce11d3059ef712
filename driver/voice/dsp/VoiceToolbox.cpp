/*
 * Supplies the voice modules with shared working memory, cached transforms and vector operations.
 * Scratch arrays grow on demand and are reused, so one user's contents last only until the next
 * user writes there. Transforms go through LookupFft, which builds an object at the first use of
 * its size and keeps it; RealFft and InverseFft get their sign and direction from that single
 * forward transform. The vector helpers are mostly thin layers over IPP that fix one argument
 * order for the callers.
 */
#include "driver/voice/dsp/VoiceToolbox.h"

#include <cmath>

#include "driver/voice/dsp/VoicePool.h"

namespace {
constexpr int kMaxScratch = 1 << 24;  // floats per array; far above any module's need
constexpr int kMoveToFrontFrom = 5;   // the five most recent sizes keep their places
}  // namespace

CVoiceToolbox::CVoiceToolbox() {
    for (int i = 0; i < kFftSlots; ++i) {
        m_FftSize[i] = kMinFftSize << i;
        m_pFft[i] = nullptr;
    }
}

CVoiceToolbox::~CVoiceToolbox() {
    FreeScratch();
    FreeFftCache();
}

float* CVoiceToolbox::GetScratch(int n) {
    if (n <= 0 || n > kMaxScratch) {
        return nullptr;
    }
    if (n > m_ScratchCapacity) {
        // Three arrays lie end to end in one block; at the largest n, 3 x 2^24 = 50331648 still
        // fits an int.
        Ipp32f* scratch = ippsMalloc_32f(3 * n);
        int* index = static_cast<int*>(VoicePoolAlloc(3 * SIZE_T(n), sizeof(int), kVoiceTagIndex));
        if (!scratch || !index) {
            if (scratch) {
                ippsFree(scratch);
            }
            VoicePoolFree(index);
            return nullptr;
        }
        // The old arrays go only after both new ones exist, so a failed growth loses nothing.
        // Contents are not carried over, and pointers from earlier calls end here.
        FreeScratch();
        m_pScratch = scratch;
        m_pScratchIndex = index;
        m_ScratchCapacity = n;
    }
    return m_pScratch;
}

float* CVoiceToolbox::GetScratchSecond() const {
    // The offset is the capacity, not the last n asked for: after a growth to 512, a request for
    // 256 still leaves the second array at 512.
    return m_pScratch ? m_pScratch + m_ScratchCapacity : nullptr;
}

void CVoiceToolbox::FreeScratch() {
    if (m_pScratch) {
        ippsFree(m_pScratch);
    }
    VoicePoolFree(m_pScratchIndex);
    m_pScratch = nullptr;
    m_pScratchIndex = nullptr;
    m_ScratchCapacity = 0;
}

// Finds the slot of size n and builds its object on first use. The object stays owned by the
// cache, so callers must not delete it.
CFftBlock* CVoiceToolbox::LookupFft(int n) {
    int i = 0;
    while (i < kFftSlots && m_FftSize[i] != n) {
        ++i;
    }
    if (i == kFftSlots) {
        return nullptr;
    }
    CFftBlock* fft = m_pFft[i];
    if (!fft) {
        fft = VoicePoolNew<CFftBlock>(kVoiceTagEngine);
        if (!fft) {
            return nullptr;
        }
        fft->SetSize(n);
        if (fft->Prepare() != CFftBlock::kPrepared || !fft->IsReady()) {
            // The slot stays null after a failure, so a later lookup tries to build the object
            // again.
            VoicePoolDelete(fft);
            return nullptr;
        }
        m_pFft[i] = fft;
    }
    // Sizes and objects move together to keep each pair matched. In the initial order 256 is at
    // index 5: its first use puts it at 0 and shifts 8 to 128 down by one, while 512 stays at 6.
    if (i >= kMoveToFrontFrom) {
        const int size = m_FftSize[i];
        for (int j = i; j > 0; --j) {
            m_FftSize[j] = m_FftSize[j - 1];
            m_pFft[j] = m_pFft[j - 1];
        }
        m_FftSize[0] = size;
        m_pFft[0] = fft;
    }
    return fft;
}

bool CVoiceToolbox::PrepareFft(int n) {
    return LookupFft(n) != nullptr;
}

bool CVoiceToolbox::FftTransform(float* re, float* im, int n) {
    if (!re || !im) {
        return false;
    }
    CFftBlock* fft = LookupFft(n);
    return fft && fft->ProcessInPlace(re, im, n) == n;
}

bool CVoiceToolbox::RealFft(float* signal, float* im, int n) {
    // The lookup comes before im is cleared, so an unlisted size or a failed build leaves both
    // arrays as they were.
    if (!signal || !im || !LookupFft(n)) {
        return false;
    }
    ippsZero_32f(im, n);
    if (!FftTransform(signal, im, n)) {
        return false;
    }
    // For a real signal, negating the imaginary part conjugates the spectrum, which turns the
    // forward transform's e^(-j) into the e^(+j) convention used here.
    ippsMulC_32f_I(-1.0f, im, n);
    return true;
}

bool CVoiceToolbox::InverseFft(float* re, float* im, int n) {
    // The forward transform of (Im Z, Re Z) is the time-reversed signal times n in its second
    // array; scale and undo the reversal.
    if (!re || !im || !FftTransform(im, re, n)) {
        return false;
    }
    ippsMulC_32f_I(1.0f / float(n), re, n);
    ippsMulC_32f_I(-1.0f / float(n), im, n);
    // Index 0 is its own mirror and stays. For n = 8 the pairs are 1-7, 2-6 and 3-5, and 4 stays
    // too.
    for (int i = 1, j = n - 1; i < j; ++i, --j) {
        const float t = re[i];
        re[i] = re[j];
        re[j] = t;
    }
    return true;
}

// The size order is kept, and later lookups rebuild the objects. Pointers from CachedFft are dead
// afterwards.
void CVoiceToolbox::FreeFftCache() {
    for (int i = 0; i < kFftSlots; ++i) {
        VoicePoolDelete(m_pFft[i]);
        m_pFft[i] = nullptr;
    }
}

int CVoiceToolbox::FftSizeAt(int index) const {
    return index >= 0 && index < kFftSlots ? m_FftSize[index] : 0;
}

const CFftBlock* CVoiceToolbox::CachedFft(int n) const {
    for (int i = 0; i < kFftSlots; ++i) {
        if (m_FftSize[i] == n) {
            return m_pFft[i];
        }
    }
    return nullptr;
}

// --- element-wise helpers -----------------------------------------------------------------------

void voice_dsp::DivideFloored(const float* numerator, const float* denominator, float* destination,
                              float floor, int n) {
    for (int i = 0; i < n; ++i) {
        // A NaN denominator fails the comparison and so is replaced by the floor as well.
        const float d = denominator[i] > floor ? denominator[i] : floor;
        destination[i] = numerator[i] / d;
    }
}

void FloorAt(float* values, float floor, int n) {
    for (int i = 0; i < n; ++i) {
        if (values[i] < floor) {
            values[i] = floor;
        }
    }
}

void CeilAt(float* values, float ceiling, int n) {
    for (int i = 0; i < n; ++i) {
        if (values[i] > ceiling) {
            values[i] = ceiling;
        }
    }
}

void HannWindow(float* w, int n) {
    for (int i = 0; i < n; ++i) {
        // For n = 3 this gives 0.5, 1, 0.5.
        w[i] = float(0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 1) / (n + 1)));
    }
}

void SqrtHannEdges(float* w, int edge, int length) {
    if (!w || edge <= 0 || length <= 0) {
        return;
    }
    // Writes stay inside [0, length) whatever the edge.
    for (int i = 0; i < edge && i < length; ++i) {
        w[i] = float(std::sqrt((1.0 - std::cos(M_PI * (i + 1) / edge)) / 2.0));
    }
    for (int i = edge; i < length - edge; ++i) {
        w[i] = 1.0f;
    }
    // At equal distance into the edges, the squares of the rising and falling values add to 1, so
    // a window applied before and after a transform overlap-adds to unity. For edge 4 the rise is
    // 0.383, 0.707, 0.924, 1 and the fall 0.924, 0.707, 0.383, 0.
    for (int d = edge - 1; d >= 0; --d) {
        const int i = length - 1 - d;
        if (i >= 0) {
            w[i] = float(std::sqrt((1.0 - std::cos(M_PI * d / edge)) / 2.0));
        }
    }
}

IppStatus VecAdd(const float* a, const float* b, float* dst, int n) {
    return ippsAdd_32f(a, b, dst, n);
}

IppStatus VecSub(const float* a, const float* b, float* dst, int n) {
    // IPP subtracts its first source from its second, hence b - a.
    return ippsSub_32f(a, b, dst, n);
}

IppStatus VecMul(const float* a, const float* b, float* dst, int n) {
    return ippsMul_32f(a, b, dst, n);
}

IppStatus VecMulInPlace(const float* a, float* srcdst, int n) {
    return ippsMul_32f_I(a, srcdst, n);
}

IppStatus VecCopy(float* dst, const float* src, int n) {
    return ippsCopy_32f(src, dst, n);
}

IppStatus VecZero(float* dst, int n) {
    return ippsZero_32f(dst, n);
}

IppStatus VecScale(float* v, float x, int n) {
    return ippsMulC_32f_I(x, v, n);
}

IppStatus VecScaleTo(float* dst, const float* src, float x, int n) {
    return ippsMulC_32f(src, x, dst, n);
}

IppStatus VecDivide(const float* num, const float* den, float* dst, int n) {
    // IPP divides its second source by its first, so the denominator is passed first.
    return ippsDiv_32f(den, num, dst, n);
}

IppStatus VecMax(float* v, const float* w, int n) {
    return ippsMaxEvery_32f_I(w, v, n);
}

float VecMean(const float* v, int n) {
    Ipp32f mean = 0.0f;
    ippsMean_32f(v, n, &mean, ippAlgHintNone);
    return mean;
}

float VecSum(const float* v, int n) {
    Ipp32f sum = 0.0f;
    ippsSum_32f(v, n, &sum, ippAlgHintNone);
    return sum;
}

float VecEnergy(const float* v, int n) {
    Ipp32f e = 0.0f;
    ippsDotProd_32f(v, v, n, &e);
    return e;
}

IppStatus VecPower(const float* re, const float* im, float* dst, int n) {
    // dst is overwritten before im is read, so dst must not be im.
    const IppStatus s = ippsSqr_32f(re, dst, n);
    if (s != ippStsNoErr) {
        return s;
    }
    return ippsAddProduct_32f(im, im, dst, n);
}

IppStatus VecExp(float* v, int n) {
    return ippsExp_32f_I(v, n);
}

IppStatus VecLog10(float* v, int n) {
    const IppStatus s = ippsLn_32f_I(v, n);
    if (s != ippStsNoErr) {
        return s;
    }
    // The factor is 1 / ln 10: for 100, ln gives 4.605 and the product 2.
    return ippsMulC_32f_I(0.4342945f, v, n);
}

IppStatus VecSqrt(float* v, int n) {
    return ippsSqrt_32f_I(v, n);
}

IppStatus VecPowBase(float x, float* v, int n) {
    // Uses x^v = e^(v ln x), so x must be positive: 2^3 becomes e^(3 x 0.693) = 8.
    const IppStatus s = ippsMulC_32f_I(logf(x), v, n);
    if (s != ippStsNoErr) {
        return s;
    }
    return ippsExp_32f_I(v, n);
}

void VecPow(float* base, const float* exponent, int n) {
    for (int i = 0; i < n; ++i) {
        // A negative base has no real logarithm, but powf handles whole exponents, as in (-2)^3 =
        // -8.
        if (base[i] < 0.0f) {
            for (int k = 0; k < n; ++k) {
                base[k] = powf(base[k], exponent[k]);
            }
            return;
        }
        if (base[i] < 1.0e-5f) {
            // Keeps the logarithm below finite for a base of 0; ln(1e-5) is about -11.5.
            base[i] = 1.0e-5f;
        }
    }
    ippsLn_32f_I(base, n);
    ippsMul_32f_I(exponent, base, n);
    ippsExp_32f_I(base, n);
}
