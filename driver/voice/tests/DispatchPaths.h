// The dispatch paths a voice test runs its comparison on: the plain one and, where the processor
// has it, the widest (the AVX2 routines); the guard puts the widest path back when it goes.
#pragma once

#include <vector>

#include <ipp.h>

namespace voicetest {

inline std::vector<Ipp64u> PlainAndWidestPaths() {
    Ipp64u all = 0;
    ippGetCpuFeatures(&all, nullptr);
    std::vector<Ipp64u> paths = {Ipp64u(ippCPUID_SSE2)};
    if (all & ippCPUID_AVX2) {
        paths.push_back(all);
    }
    return paths;
}

struct CRestoreDispatch {
    ~CRestoreDispatch() { ippSetCpuFeatures(~0ULL); }
};

}  // namespace voicetest
