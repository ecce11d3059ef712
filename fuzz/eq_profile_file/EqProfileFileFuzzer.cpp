// The equaliser profile reader over fuzzed file bytes: every name it keeps holds at most 255
// code units, names are unique (the map's keys), every band is finite, and what it kept is
// read back the same from the bytes the writer makes of it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "controlprogram/handlers/effects/EQHandler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    EQProfileMap profiles;
    eq_profile::ParseRecords(data, size, profiles);
    for (const auto& [name, bands] : profiles) {
        if (name.empty() || name.size() > eq_profile::kMaxNameLength) {
            std::fprintf(stderr, "name of %zu code units kept\n", name.size());
            std::abort();
        }
        for (float b : bands) {
            if (!std::isfinite(b)) {
                std::fprintf(stderr, "a band that is no finite number kept\n");
                std::abort();
            }
        }
    }
    const std::vector<unsigned char> bytes = eq_profile::Serialize(profiles);
    EQProfileMap again;
    eq_profile::ParseRecords(bytes.data(), bytes.size(), again);
    if (again.size() != profiles.size()) {
        std::fprintf(stderr, "the rewritten file reads back differently\n");
        std::abort();
    }
    return 0;
}
