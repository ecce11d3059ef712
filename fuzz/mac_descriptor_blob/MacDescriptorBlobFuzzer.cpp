// The sound server's headset blobs (plug blob FILE): the fuzzed bytes are framed into a device
// descriptor, a configuration of its total length and a product string, then read as the
// server's USB audio driver reads them. A framed blob is cut exactly at its lengths, and what
// the reader takes is a device the object model can add.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "platform/mac/coreaudiod/HalObjectModel.h"
#include "platform/mac/coreaudiod/HalUsbDescriptors.h"

using namespace CoreAudioServer;

namespace {

void Require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> device, configuration;
    std::u16string product;
    std::string why;
    const std::span<const uint8_t> blob(data, size);
    if (!HalSplitDescriptorBlob(blob, "blob", &device, &configuration, &product, &why)) {
        Require(!why.empty(), "a refused blob says why");
        return 0;
    }
    Require(device.size() == 18 && configuration.size() >= 9 && product.size() <= 255 &&
                device.size() + configuration.size() + product.size() == size,
            "a blob cut at its own lengths");
    Require(size_t(configuration[2] | configuration[3] << 8) == configuration.size(),
            "the configuration as long as it says");
    HalDeviceConfig config;
    HalUsbTopology topology;
    if (HalConfigFromDescriptors(device, configuration, &product, &config, &topology)) {
        CHalObjectModel model;
        const bool usable = !config.rates.empty() && config.rates.front() > 0.0 &&
                            config.rates.back() <= 768000.0;
        Require(!usable || model.AddDevice(config) != 0, "a read headset is a usable device");
    }
    return 0;
}
