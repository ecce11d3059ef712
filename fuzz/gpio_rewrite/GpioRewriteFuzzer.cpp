// Random configuration blobs and switch settings through the GPIO family's rewrite: the layout
// check must refuse anything that is not the family's layout without reading past the blob,
// and a rewrite must never grow the configuration or leave its lengths inconsistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "driver/core/GpioDescriptorRewrite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    UCHAR switches[GpioSwitchCount] = {};
    const unsigned bits = unsigned(data[0]) | unsigned(data[1]) << 8;
    for (ULONG i = 0; i < GpioSwitchCount; ++i)
        switches[i] = (bits >> i) & 1;
    DeriveGpioSwitches(switches);
    // The blob in a buffer of exactly its length, as the device object holds it.
    std::vector<UCHAR> configuration(data + 2, data + size);
    const ULONG length = ULONG(configuration.size());
    IsGpioLayout(configuration.empty() ? nullptr : configuration.data(), length);
    std::vector<UCHAR> out(4096, 0);
    ULONG written = 0;
    const NTSTATUS status = RewriteGpioConfiguration(
        configuration.empty() ? nullptr : configuration.data(), length, switches, out.data(),
        ULONG(out.size()), &written);
    if (NT_SUCCESS(status)) {
        if (written > length || (ULONG(out[2]) | ULONG(out[3]) << 8) != written)
            abort();
    }
    return 0;
}
