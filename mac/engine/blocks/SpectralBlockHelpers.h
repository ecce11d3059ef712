// What the frequency-domain blocks share: their settings record, the layout refusal and the
// "product into the output, overwrite or add, scaled by g" step over packed spectra.
#pragma once

#include <ipp.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "mac/engine/core/SignalBlockProcessor.h"

namespace HalvionQRT2::SBP::SpectralHelpers {

// The unit's user settings as T, or null when there are none (or too few bytes).
template <typename T>
T* SettingsOf(const SBPStateData& state) {
    const CUserSettingsHandler* h = state.pUserSettingsHandler;
    if (h == nullptr || h->GetRWPtr() == nullptr || h->GetNumBytes() < sizeof(T)) {
        return nullptr;
    }
    return static_cast<T*>(h->GetRWPtr());
}

// True once per settings change; the flag is cleared.
inline bool TakeChanged(const SBPStateData& state) {
    CUserSettingsHandler* h = state.pUserSettingsHandler;
    if (h != nullptr && h->IsChanged()) {
        h->ClearChanged();
        return true;
    }
    return false;
}

inline EErrorHolder LayoutError(const char* block) {
    return Common::NewError("ValidateSpecs", eResult_InvalidParameter,
                            "Signal layout incompatible with %s block processor", block);
}

inline EErrorHolder MemberError(const char* member) {
    return Common::NewError("Validate", eResult_OutOfBounds, "Invalid setting member %s", member);
}

inline size_t Align32(size_t bytes) {
    return bytes > ~size_t(0) - 31 ? ~size_t(0) : (bytes + 31) & ~size_t(31);
}

inline uint8_t* Align32(uint8_t* p) {
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 31) & ~uintptr_t(31));
}

// output = input × factor (a packed spectrum with Perm products, or element by element), scaled
// by g; written over the output or added to it through `work`.
inline void MultiplyInto(const float* input, const float* factor, float* output, float* work,
                         size_t n, float g, bool overwrite, bool packed) {
    float* product = overwrite ? output : work;
    if (packed) {
        ippsMulPerm_32f(input, factor, product, int(n));
    } else {
        ippsMul_32f(input, factor, product, int(n));
    }
    if (overwrite) {
        if (g != 1.0f) {
            ippsMulC_32f_I(g, output, int(n));
        }
    } else {
        WriteChannel(output, work, n, g, false);
    }
}

}  // namespace HalvionQRT2::SBP::SpectralHelpers
