// The spherical 3D base reader: images from the input, each read with CreateFromBinBuffer; an
// accepted image is turned into its frequency-window base at B 64 and 48 kHz, formatted, and
// looked up at directions taken from the input. Two images per input: the bytes as they are,
// and a small well-formed image with the input laid over it (so that most runs get past the
// root header and reach the level sets, points and channel map).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mac/common/SysMem.h"
#include "mac/engine/primitives/SignalPrimitives.h"
#include "mac/engine/spatial/FilterFormatter.h"
#include "mac/engine/spatial/FreqWin3DBase.h"
#include "mac/engine/spatial/IR3DBase.h"

using namespace HalvionQRT2;

namespace {

void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) {
        v.push_back(uint8_t(x >> (8 * i)));
    }
}

// Root, channel map {0, 1}, one ring at elevation 0 with 3 points of 2 responses of 4 samples.
std::vector<uint8_t> Template() {
    std::vector<uint8_t> v;
    const uint32_t irBytes = 20 + 16;
    const uint32_t pointBytes = 16 + 2 * irBytes;
    const uint32_t levelBytes = 20 + 3 * pointBytes;
    const uint32_t mapBytes = 24;
    const uint32_t total = 56 + mapBytes + levelBytes;
    Put32(v, 1), Put32(v, 0), Put32(v, total), Put32(v, 56);
    v.resize(40, 0);
    Put32(v, 3), Put32(v, 0), Put32(v, 48000), Put32(v, 2);
    Put32(v, 0x21), Put32(v, 0), Put32(v, mapBytes), Put32(v, 0), Put32(v, 0), Put32(v, 1);
    Put32(v, 0x31), Put32(v, 0), Put32(v, 0), Put32(v, 20), Put32(v, 0);
    for (uint32_t p = 0; p < 3; ++p) {
        Put32(v, 0x131), Put32(v, 0), Put32(v, p < 2 ? pointBytes : 0), Put32(v, 16);
        for (uint32_t c = 0; c < 2; ++c) {
            Put32(v, 0x1131), Put32(v, 0), Put32(v, c == 0 ? irBytes : 0), Put32(v, 0), Put32(v, 4);
            for (uint32_t t = 0; t < 4; ++t) {
                const float f = 0.25f * float(t + p + c);
                uint32_t bits;
                std::memcpy(&bits, &f, 4);
                Put32(v, bits);
            }
        }
    }
    return v;
}

float FloatAt(const uint8_t* data, size_t size, size_t at) {
    uint32_t bits = 0;
    for (size_t i = 0; i < 4 && size != 0; ++i) {
        bits |= uint32_t(data[(at + i) % size]) << (8 * i);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

void Exercise(const std::vector<uint8_t>& image, const uint8_t* data, size_t size) {
    CIRSphericalBase* base = nullptr;
    if (CIRSphericalBase::CreateFromBinBuffer(image.data(), image.size(), base) !=
        eResult_NoError) {
        return;
    }
    FormatterPreliminarySpecs specs;
    specs.pRawData = base;
    specs.nRawBytes = sizeof(CIRSphericalBase);
    specs.nSourceFrequency = base->GetSamplingFrequency();
    specs.nBlockFrames = 64;
    specs.nBlockFramesLog2 = 6;
    specs.nProcessingFrequency = 48000;
    FreqWin3DBase::AFreqWin3DBase* win = nullptr;
    // Resampling an image's rate other than 48 kHz costs time for nothing the reader checks.
    if (specs.nSourceFrequency >= 8000 && specs.nSourceFrequency <= 192000 &&
        base->GetIRNumSamples() <= 4096 && base->CreateFreqWinBase(specs, win) == eResult_NoError) {
        const uint64_t bytes = win->GetFormattedBytes();
        const uint64_t work = win->GetWorkBufferBytes();
        if (bytes <= (uint64_t(64) << 20) && work <= (uint64_t(16) << 20)) {
            void* out = SysMem::AlignedAlloc(bytes ? bytes : 32, 32);
            void* scratch = SysMem::AlignedAlloc(work ? work : 32, 32);
            if (out != nullptr && scratch != nullptr) {
                win->Format({out, bytes, {scratch, work}});
            }
            SysMem::AlignedFree(out);
            SysMem::AlignedFree(scratch);
        }
        uint64_t mapping[4];
        const uint64_t stream = size != 0 ? data[0] : 3;
        win->GetOutputMapping(&stream, 4, mapping);
        alignas(32) uint8_t memory[4][FreqWin3DBase::CPointWindowLC::kHeaderBytes + 16 * 4];
        FreqWin3DBase::CPointWindowLC* lcs[4];
        for (int o = 0; o < 4; ++o) {
            lcs[o] = FreqWin3DBase::CPointWindowLC::Init(memory[o], 4);
        }
        for (size_t d = 0; d < 4; ++d) {
            SphericalCoord c{1.0f, FloatAt(data, size, 8 * d), FloatAt(data, size, 8 * d + 4)};
            win->Get3DPointFreqWin(c, 4, mapping, lcs);
            for (int o = 0; o < 4; ++o) {
                if (lcs[o]->GetCount() > lcs[o]->GetCapacity()) {
                    __builtin_trap();
                }
            }
        }
        delete win;
    }
    CIRSphericalBase::Release(base);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = SignalPrimitives::Initialize() == eResult_NoError;
    (void)started;
    Exercise(std::vector<uint8_t>(data, data + size), data, size);
    static const std::vector<uint8_t> templ = Template();
    std::vector<uint8_t> image = templ;
    for (size_t i = 1; i < size; ++i) {
        image[(i - 1) % image.size()] ^= data[i];
    }
    if (size != 0 && data[0] < image.size()) {
        image.resize(image.size() - data[0] % 64);
    }
    Exercise(image, data, size);
    return 0;
}
