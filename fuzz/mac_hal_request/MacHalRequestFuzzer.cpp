// The sound server's request decoder and property validation over fuzzed requests, its reader
// of a headset's descriptors, the framing of its socket (the stream cut into messages, the IO
// link's layout) and its WAV reader, against a
// model holding a headset with a microphone, a second output-only headset and a test device of
// several streams. Whatever is answered must be well formed for the client's check, a refused
// request must change nothing, and the model must stay consistent.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/mac/coreaudiod/HalObjectModel.h"
#include "platform/mac/coreaudiod/HalRequest.h"
#include "platform/mac/coreaudiod/HalUsbDescriptors.h"
#include "platform/mac/coreaudiod/HalWire.h"
#include "platform/mac/coreaudiod/server/HalWav.h"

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
            // A 2.0 headset's rates come from its clock later, so the list may be empty here.
            const bool usable = !config.rates.empty() && config.rates.front() > 0.0 &&
                                config.rates.back() <= 768000.0;
            Require(!usable || model.AddDevice(config) != 0, "a read headset is a usable device");
        }
        return 0;
    }
    // 0xFE: a byte stream from a client, cut into messages, and an IO link's layout.
    if (size >= 1 && data[0] == 0xFE) {
        CHalFrameReader reader;
        EHalWire type{};
        std::vector<uint8_t> body;
        for (size_t at = 1; at < size; at += 7) {
            reader.Append(data + at, std::min<size_t>(7, size - at));
            while (reader.Next(&type, &body))
                Require(body.size() <= kHalWireMaxBody, "a message within the limit");
        }
        if (size >= 1 + sizeof(HalIOReady)) {
            HalIOReady ready{};
            std::memcpy(&ready, data + 1, sizeof(ready));
            uint32_t in = 0, out = 0;
            if (HalCheckIOReady(ready, &in, &out))
                Require(ready.blockBytes >= HalIOBlockBytes(ready.maxFrames, in, out) &&
                            ready.maxFrames <= CHalObjectModel::kMaxFrameSize,
                        "an accepted layout fits its block");
        }
        return 0;
    }
    // 0xFD: a WAV file.
    if (size >= 1 && data[0] == 0xFD) {
        HalWavData wav;
        std::string why;
        if (HalParseWav(data + 1, size - 1, &wav, &why))
            Require(wav.channels > 0 && wav.samples.size() % wav.channels == 0,
                    "whole frames of a known channel count");
        return 0;
    }
    CHalObjectModel model = MakeModel();
    std::vector<uint8_t> request(data, data + size);
    // Most inputs get a consistent length so that they reach the model.
    if (size >= sizeof(HalRequestHeader) && (data[0] & 0x80) == 0) {
        HalRequestHeader header{};
        std::memcpy(&header, data, sizeof(header));
        header.operation = 1 + header.operation % 8;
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
