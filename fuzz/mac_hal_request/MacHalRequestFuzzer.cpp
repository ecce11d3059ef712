// The sound server's request decoder and property validation over fuzzed requests, and its
// reader of a headset's descriptors, against a
// model holding a headset with a microphone, a second output-only headset and a test device of
// several streams. Whatever is answered must be well formed for the client's check, a refused
// request must change nothing, and the model must stay consistent.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/mac/coreaudiod/HalObjectModel.h"
#include "platform/mac/coreaudiod/HalRequest.h"
#include "platform/mac/coreaudiod/HalUsbDescriptors.h"

using namespace CoreAudioServer;

namespace {

void Require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

CHalObjectModel MakeModel() {
    CHalObjectModel model;
    HalDeviceConfig headset;
    headset.name = "HX-70 Headset";
    headset.modelUid = "HX70";
    headset.rates = {44100.0, 48000.0};
    headset.output = {2, 1, true, true, -40 * 256, 0};
    headset.input = {1, 1, true, true, -20 * 256, 10 * 256};
    const AudioObjectID first = model.AddDevice(headset);
    model.AddIOProc(first, 0x1000);
    headset.input = {};
    headset.physicalBits = 24;
    model.AddDevice(headset);
    HalDeviceConfig test;
    test.name = "Test";
    test.rates = {44100.0};
    test.output = {4, 2, false, false};
    test.input = {1, 1, false, false};
    const AudioObjectID third = model.AddDevice(test);
    model.AddIOProc(third, 0x2000);
    return model;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Inputs that begin with 0xFF are a headset's descriptors: 18 bytes of device descriptor,
    // then the configuration. What is read must make a device the model takes.
    if (size >= 19 && data[0] == 0xFF) {
        std::vector<uint8_t> device(data + 1, data + 19);
        device[1] = 1;
        HalDeviceConfig config;
        const std::u16string product = u"Fuzz";
        if (HalConfigFromDescriptors(device, std::span<const uint8_t>(data + 19, size - 19),
                                     &product, &config)) {
            CHalObjectModel model;
            const bool usable = config.rates.front() > 0.0 && config.rates.back() <= 768000.0;
            Require(!usable || model.AddDevice(config) != 0, "a read headset is a usable device");
        }
        return 0;
    }
    CHalObjectModel model = MakeModel();
    std::vector<uint8_t> request(data, data + size);
    // Most inputs get a consistent length so that they reach the model.
    if (size >= sizeof(HalRequestHeader) && (data[0] & 0x80) == 0) {
        HalRequestHeader header{};
        std::memcpy(&header, data, sizeof(header));
        header.operation = 1 + header.operation % 5;
        header.object %= 12;
        header.qualifierSize %= 16;
        header.capacity %= 512;
        const size_t rest = size - sizeof(header);
        if (header.qualifierSize > rest)
            header.qualifierSize = uint32_t(rest);
        header.dataSize = uint32_t(rest - header.qualifierSize);
        std::memcpy(request.data(), &header, sizeof(header));
    }
    std::vector<uint8_t> reply;
    HalServeRequest(model, request.data(), request.size(), reply);
    Require(reply.size() >= sizeof(HalReplyHeader), "every request gets an answer");
    HalReplyHeader header{};
    std::memcpy(&header, reply.data(), sizeof(header));
    if (request.size() >= sizeof(HalRequestHeader)) {
        HalRequestHeader sent{};
        std::memcpy(&sent, request.data(), sizeof(sent));
        const uint8_t* payload = nullptr;
        Require(HalParseReply(reply.data(), reply.size(), sent, &header, &payload),
                "the answer passes the client's check");
        if (header.status != kAudioHardwareNoError &&
            sent.operation == uint32_t(EHalOperation::SetPropertyData)) {
            const CHalObjectModel fresh = MakeModel();
            for (AudioObjectID device : fresh.Devices()) {
                Require(model.NominalRate(device) == fresh.NominalRate(device),
                        "a refused write keeps the rate");
                Require(model.FrameSize(device) == fresh.FrameSize(device),
                        "a refused write keeps the frame size");
            }
        }
    }
    for (AudioObjectID device : model.Devices()) {
        uint32_t bytes = 0;
        Require(model.GetPropertyDataSize(
                    device, {kAudioDevicePropertyStreams, kAudioObjectPropertyScopeGlobal, 0}, 0,
                    nullptr, &bytes) == kAudioHardwareNoError,
                "the stream list stays readable");
        Require(bytes == 4 * model.Streams(device, kAudioObjectPropertyScopeGlobal).size(),
                "the list's size");
    }
    return 0;
}
