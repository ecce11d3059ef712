// A chain of signal blocks, one test unit each, run over a whole file's channels block by block:
// "fft:W,ifft:W,gain:G,delay:D,mix:M,dispatch:N".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mac/engine/blocks/tests/TestUnit.h"

namespace MacRender {

struct ChainStage {
    std::string text;
    HalvionQRT2::ESignalBlockProcessor kind;
    float gain = 1.0f;
    std::vector<uint8_t> staticSettings;
    size_t outChannels = 0;  // 0: as many as in
    size_t outWidth = 0;     // 0: as the input's
};

// Parses the chain; false with a message for a stage it does not know.
bool ParseChain(const std::string& text, unsigned long rate, std::vector<ChainStage>* stages,
                std::string* error);

// Runs `in` (interleaved, `channels` channels) through the chain at `blockFrames` frames per block;
// `out` gets the last stage's channels, as many frames as the input.
bool RunChain(const std::vector<ChainStage>& stages, const std::vector<float>& in, size_t channels,
              unsigned long rate, size_t blockFrames, std::vector<float>* out, size_t* outChannels,
              std::string* error);

}  // namespace MacRender
